// CSampleRateConverter: the stream filter that turns stereo PCM at 8000,
// 44100, 48000, 96000 or 192000 Hz into another of those rates (or another
// sample width at the same rate) and writes it straight into a host's ring.
// The capture, monitor and format-converting streams of the driver core
// create one each, configure it once with Set and call Process per block.
#pragma once
#include <atomic>

#include <mmreg.h>

#include "driver/effects/stream_filters/src_stage.h"
#include "driver/effects/stream_filters/stream_filter.h"

#define SRC_CONVERTER_POOL_TAG '1CRS'  // "SRC1"
#define SRC_PLANES_POOL_TAG '2CRS'     // "SRC2"

// The host's output ring, read on every Process; Process advances the write
// offset. Only the first 16 bytes of the format are read (hosts that keep a
// 16-byte format record are served alike).
struct PcmRingDescriptor {
  PUCHAR Base;
  LONG Size;          // bytes, a whole number of frames
  ULONG WriteOffset;  // bytes from Base
  WAVEFORMATEX Format;  // stereo; 16, 24 (packed) or 32 bits
};
static_assert(offsetof(PcmRingDescriptor, Size) == 8, "ring size at 8");
static_assert(offsetof(PcmRingDescriptor, WriteOffset) == 12, "write offset at 12");
static_assert(offsetof(PcmRingDescriptor, Format) + offsetof(WAVEFORMATEX, nSamplesPerSec) == 20, "ring rate at 20");
static_assert(offsetof(PcmRingDescriptor, Format) + offsetof(WAVEFORMATEX, wBitsPerSample) == 30, "ring bits at 30");

// The record Set takes: the ring (kept by the converter, owned by the host)
// and the input format. Further bytes are ignored.
struct SrcConfig {
  PcmRingDescriptor* Ring;
  PCMWAVEFORMAT InputFormat;
};
static_assert(sizeof(SrcConfig) == 24, "the configuration record is 24 bytes");
static_assert(offsetof(SrcConfig, InputFormat) == 8, "input format at 8");

class CSampleRateConverter : public CStreamFilter {
 public:
  static NTSTATUS Create(IParameterBlock** Out, PUNKNOWN OuterUnknown);

  // Builds the conversion once. Refused: a record under 24 bytes or an input
  // rate not among the five (STATUS_INSUFFICIENT_RESOURCES), a missing or
  // malformed ring, a ring rate, width or channel count the converter does not
  // handle, a pair of rates it has no chain for, and a second set-up that asks
  // for anything else than the first (these would otherwise be taken and then
  // produce nothing); the same set-up again succeeds and changes nothing.
  STDMETHODIMP_(NTSTATUS) Set(PVOID Buffer, ULONG Size) override;
  // Converts Frames frames of interleaved stereo input (null: silence) into
  // the ring at its write offset and advances it. More input than one call
  // can take keeps the newest frames.
  STDMETHODIMP_(NTSTATUS) Process(PVOID Buffer, ULONG Frames) override;
  // Clears every stage's history, position and phase. Not while Process runs.
  STDMETHODIMP_(NTSTATUS) Reset() override;

  // Input frames (per channel) dropped so far because a call brought more
  // than the converter could take.
  ULONG GetDroppedFrames() const { return m_DroppedFrames.load(std::memory_order_relaxed); }
  // Input frames the first stage takes per call (0 at equal rates).
  LONG GetInputCapacity() const { return m_InputCapacity; }

 private:
  explicit CSampleRateConverter(PUNKNOWN OuterUnknown);
  ~CSampleRateConverter() override;

  NTSTATUS BuildChain(ULONG InputRate, ULONG RingRate);
  void FreeChain();
  void CopyAtEqualRate(const UCHAR* Input, ULONG Frames, PUCHAR Base, ULONG Size, ULONG Offset);
  ULONG WritePlanes(LONG Frames, PUCHAR Base, ULONG Size, ULONG Offset);
  void NoteDropped(ULONG Frames);

  PcmRingDescriptor* m_pRing;
  SrcStage* m_pStages[SrcStageKindCount];  // one per kind, null until built
  PCMWAVEFORMAT m_InputFormat;
  KMUTEX m_Mutex;  // configuration and destruction
  float* m_pInputLeft;
  float* m_pInputRight;
  float* m_pOutputPlanes;  // 2 x ring frames, left plane first
  LONG m_InputCapacity;

  SrcStage* m_pChain[2];  // the stages in the order they run
  LONG m_ChainLength;
  LONG m_RingFrames;      // at set-up
  ULONG m_RingBits;
  ULONG m_RingRate;
  ULONG m_InputBits;
  BOOLEAN m_EqualRates;
  std::atomic<LONG> m_Configured;
  std::atomic<ULONG> m_DroppedFrames;
};
