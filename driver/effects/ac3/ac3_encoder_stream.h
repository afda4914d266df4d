// CAc3EncoderStream: the live AC-3 encoder between the live-encode render
// object (upstream) and the device render host (downstream). It queues the
// mixed 48 kHz PCM in a ring, codes 256-frame blocks with the AC-3 encoder
// core and hands out the frames as IEC 61937 bursts of 6144 bytes in a
// 2-channel 16-bit stream, four output bytes per input frame.
#pragma once
#include <mmreg.h>
#include <wdm.h>

#include "driver/core/unknown.h"
#include "driver/effects/ac3/ac3_encoder_core.h"
#include "driver/effects/encoder_stream_interfaces.h"

// Pool tags: the object itself (allocated by its owner) and its ring and core.
constexpr ULONG kAc3StreamObjectTag = 'DNRV';  // "VRND"
constexpr ULONG kAc3StreamPoolTag = 'wNcP';    // "PcNw"

constexpr ULONG kAc3RingFrames = 2048;
constexpr ULONG kAc3OutputFrameBytes = 4;

// IEC 61937 burst preamble.
constexpr USHORT kIecPa = 0xF872;
constexpr USHORT kIecPb = 0x4E1F;
constexpr USHORT kIecDataTypeAc3 = 1;

class CAc3EncoderStream : public IRenderTarget,
                          public IStreamSource,
                          public IStreamControl,
                          public IRenderBuffer,
                          public IPullSource,
                          public IPullTarget,
                          public CUnknown {
 public:
  // The downstream object gets one reference, held until destruction.
  explicit CAc3EncoderStream(IRenderTarget* downstream);
  ~CAc3EncoderStream() override;

  DECLARE_STD_UNKNOWN();

  // IRenderTarget
  STDMETHODIMP_(NTSTATUS) SetFormat(const WAVEFORMATEX* format) override;
  STDMETHODIMP_(NTSTATUS) Close() override;
  STDMETHODIMP_(NTSTATUS) AttachSource(REFIID iid, IStreamSource* source) override;
  STDMETHODIMP_(NTSTATUS) Notify(ULONG state, ULONG_PTR argument) override;

  // IStreamSource (push mode; every other slot is not implemented)
  STDMETHODIMP_(NTSTATUS) AttachSink(IStreamControl* sink) override;
  STDMETHODIMP_(NTSTATUS) RenderBlock(PVOID buffer, ULONG bufferBytes, PULONG writeOffset) override;

  // IStreamControl (the upstream source's sink)
  STDMETHODIMP_(NTSTATUS) Play() override;
  STDMETHODIMP_(NTSTATUS) Stop() override;
  STDMETHODIMP_(NTSTATUS) EndBlock() override;
  STDMETHODIMP_(NTSTATUS) GetPosition(PULONG frames) override;
  STDMETHODIMP_(NTSTATUS) SetLead(ULONG frames) override;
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

 private:
  ULONG QueuedBytes() const;
  void FreeBuffers();
  // Copies PCM into the ring at the write offset, no more than the free room
  // and whole frames only; returns the bytes taken.
  ULONG TakeIn(const UCHAR* data, ULONG bytes);
  // Codes every complete block queued, except that a new frame waits while
  // its burst buffer still holds bytes not yet handed out.
  NTSTATUS EncodeQueuedBlocks();
  void EncodeOneBlock();
  // Adds four output bytes per input frame taken to what is owed downstream and
  // returns how many may go out now: no further than the last finished burst.
  ULONG OutputBytesDue(ULONG consumedBytes);

  IRenderTarget* m_Downstream = nullptr;
  IStreamSource* m_UpstreamSource = nullptr;
  IStreamControl* m_SinkControl = nullptr;
  IPullSource* m_PullSource = nullptr;
  UCHAR* m_Ring = nullptr;
  ULONG m_RingBytes = 0;
  ULONG m_WriteOffset = 0;
  ULONG m_InFrameBytes = 0;
  ULONG m_OutFrameBytes = 0;
  WAVEFORMATEX m_InputFormat = {};
  WAVEFORMATEX m_OutputFormat = {};
  CAc3EncoderCore* m_Core = nullptr;
  UCHAR m_Block[kAc3BlockFrames * 6 * 4];
  ULONG m_BurstReadOffset = 0;
  USHORT m_BlockInFrame = 0;
  ULONG m_ReadOffset = 0;
  UCHAR m_RingEmpty = 0;
  ULONG m_DroppedFrames = 0;
  // Output bookkeeping: bytes handed out so far, frames finished so far and
  // bytes owed for frames taken in but not handed out yet.
  ULONG64 m_OutputHanded = 0;
  ULONG64 m_FramesDone = 0;
  ULONG m_OutputOwed = 0;
};
