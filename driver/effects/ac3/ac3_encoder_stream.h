// CAc3EncoderStream: the live AC-3 encoder between the live-encode render
// object (upstream) and the device render host (downstream). It queues the
// mixed 48 kHz PCM in a ring, codes 256-frame blocks with the AC-3 encoder
// core and hands out the frames as IEC 61937 bursts of 6144 bytes in a
// 2-channel 16-bit stream, four output bytes per input frame. The ring,
// interfaces and burst clock are the encoder-stream base it shares with the
// DTS-format stream.
#pragma once
#include <mmreg.h>
#include <wdm.h>

#include "driver/effects/ac3/ac3_encoder_core.h"
#include "driver/effects/encoder_stream_base.h"

// Pool tags: the object itself (allocated by its owner) and its ring and core.
constexpr ULONG kAc3StreamObjectTag = 'DNRV';  // "VRND"
constexpr ULONG kAc3StreamPoolTag = 'wNcP';    // "PcNw"

constexpr ULONG kAc3RingFrames = kEncoderRingFrames;
constexpr ULONG kAc3OutputFrameBytes = kEncoderOutputFrameBytes;
constexpr USHORT kIecDataTypeAc3 = 1;

class CAc3EncoderStream : public CEncoderStreamBase {
 public:
  explicit CAc3EncoderStream(IRenderTarget* downstream);
  ~CAc3EncoderStream() override;

  // IRenderTarget
  STDMETHODIMP_(NTSTATUS) SetFormat(const WAVEFORMATEX* format) override;
  STDMETHODIMP_(NTSTATUS) Close() override;

  // IStreamSource (push mode)
  STDMETHODIMP_(NTSTATUS) RenderBlock(PVOID buffer, ULONG bufferBytes, PULONG writeOffset) override;

  // IStreamControl
  STDMETHODIMP_(NTSTATUS) SetLead(ULONG frames) override;

 protected:
  bool CanEncode() const override { return m_Core != nullptr; }
  void EncodeOneBlock(const UCHAR* block, ULONG blockInFrame) override;
  UCHAR* OutputArea() override { return m_Core->output[0]; }
  UCHAR* BlockBuffer() override { return m_Block; }

 private:
  void FreeBuffers();

  CAc3EncoderCore* m_Core = nullptr;
  UCHAR m_Block[kAc3BlockFrames * 6 * 4];
};
