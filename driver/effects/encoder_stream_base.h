// CEncoderStreamBase: what the live AC-3 and DTS-format encoder streams share
// between the live-encode render object (upstream) and the device render host
// (downstream): the six interfaces, the PCM ring, attach and control
// pass-through, the output format and pull registration, and the frame clock
// that hands out IEC 61937 bursts four bytes per input frame, one frame behind.
#pragma once
#include <mmreg.h>
#include <wdm.h>

#include "driver/core/unknown.h"
#include "driver/effects/encoder_stream_interfaces.h"

// IEC 61937 burst preamble.
constexpr USHORT kIecPa = 0xF872;
constexpr USHORT kIecPb = 0x4E1F;
// Ring length of both streams, in input frames.
constexpr ULONG kEncoderRingFrames = 2048;
constexpr ULONG kEncoderOutputFrameBytes = 4;

// How a stream cuts its input: blockFrames per coded block, blocksPerFrame
// blocks per coded frame, one burst of burstBytes per frame.
struct EncoderFraming {
  ULONG blockFrames;
  ULONG blocksPerFrame;
  ULONG burstBytes;
};

class CEncoderStreamBase : public IRenderTarget,
                           public IStreamSource,
                           public IStreamControl,
                           public IRenderBuffer,
                           public IPullSource,
                           public IPullTarget,
                           public CUnknown {
 public:
  // The downstream object gets one reference, held until destruction.
  CEncoderStreamBase(IRenderTarget* downstream, const EncoderFraming& framing);
  ~CEncoderStreamBase() override;

  DECLARE_STD_UNKNOWN();

  // IRenderTarget (SetFormat and Close belong to each encoder)
  STDMETHODIMP_(NTSTATUS) AttachSource(REFIID iid, IStreamSource* source) override;
  STDMETHODIMP_(NTSTATUS) Notify(ULONG state, ULONG_PTR argument) override;

  // IStreamSource
  STDMETHODIMP_(NTSTATUS) AttachSink(IStreamControl* sink) override;

  // IStreamControl (the upstream source's sink; SetLead belongs to each encoder)
  STDMETHODIMP_(NTSTATUS) Play() override;
  STDMETHODIMP_(NTSTATUS) Stop() override;
  STDMETHODIMP_(NTSTATUS) EndBlock() override;
  STDMETHODIMP_(NTSTATUS) GetPosition(PULONG frames) override;
  STDMETHODIMP_(BOOL) IsConnected(ULONG frames) override;

  // IRenderBuffer
  STDMETHODIMP_(NTSTATUS) GetBuffer(PVOID* data, PULONG bytes, PWAVEFORMATEX format) override;
  STDMETHODIMP_(NTSTATUS) GetWritePosition(PULONG offset) override;

  // IPullSource (pull mode, called by the downstream object every pass)
  STDMETHODIMP_(NTSTATUS) GetRegions(PVOID* region0, PULONG bytes0, PVOID* region1, PULONG bytes1) override;

  // IPullTarget
  STDMETHODIMP_(NTSTATUS) SetPullSource(IPullSource* source) override;

  // Input frames dropped because the upstream brought more than the ring had room for.
  ULONG DroppedFrames() const { return m_DroppedFrames; }

 protected:
  // ---- What each encoder supplies.
  // True while the encoder can code (its core exists).
  virtual bool CanEncode() const = 0;
  // Codes one block of blockFrames interleaved input frames.
  virtual void EncodeOneBlock(const UCHAR* block, ULONG blockInFrame) = 0;
  // The two burst buffers back to back, read circularly downstream.
  virtual UCHAR* OutputArea() = 0;
  // Scratch for one block copied out of the ring.
  virtual UCHAR* BlockBuffer() = 0;

  // ---- Shared steps.
  // Detaches from the downstream object, closes and releases it and drops a
  // sink left attached; safe to call more than once. Each encoder calls it in
  // its destructor before it frees its buffers.
  void ReleaseDownstream();
  // Resets the ring and output clock for a new format.
  void ResetStreamState();
  // Sets the 2-channel 16-bit 48 kHz burst format on the downstream object
  // and registers for pulls; *opened tells whether the downstream format was set.
  NTSTATUS OpenDownstream(bool* opened);
  void FreeRing();
  ULONG QueuedBytes() const;
  // Copies PCM into the ring at the write offset, no more than the free room
  // and whole frames only; returns the bytes taken.
  ULONG TakeIn(const UCHAR* data, ULONG bytes);
  // Codes every complete block queued, except that a new frame waits while
  // its burst buffer still holds bytes not yet handed out.
  void EncodeQueuedBlocks();
  // Adds four output bytes per input frame taken to what is owed downstream and
  // returns how many may go out now: no further than the last finished burst.
  ULONG OutputBytesDue(ULONG consumedBytes);
  ULONG OutputAreaBytes() const { return 2 * m_Framing.burstBytes; }

  const EncoderFraming m_Framing;
  IRenderTarget* m_Downstream = nullptr;
  IStreamSource* m_UpstreamSource = nullptr;
  IStreamControl* m_SinkControl = nullptr;
  IPullSource* m_PullSource = nullptr;
  UCHAR* m_Ring = nullptr;
  ULONG m_RingBytes = 0;
  ULONG m_WriteOffset = 0;
  ULONG m_ReadOffset = 0;
  UCHAR m_RingEmpty = 0;
  ULONG m_InFrameBytes = 0;
  ULONG m_OutFrameBytes = 0;
  WAVEFORMATEX m_InputFormat = {};
  WAVEFORMATEX m_OutputFormat = {};
  ULONG m_BurstReadOffset = 0;
  ULONG m_BlockInFrame = 0;
  ULONG m_DroppedFrames = 0;
  // Output bookkeeping: bytes handed out so far, frames finished so far and
  // bytes owed for frames taken in but not handed out yet.
  ULONG64 m_OutputHanded = 0;
  ULONG64 m_FramesDone = 0;
  ULONG m_OutputOwed = 0;
};

// Writes a 16-bit word little-endian, the byte order of the burst stream.
inline void WriteIecWord(UCHAR* p, USHORT v) {
  p[0] = static_cast<UCHAR>(v & 0xFF);
  p[1] = static_cast<UCHAR>(v >> 8);
}
