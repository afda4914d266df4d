// CDtsEncoderStream: the live DTS-format encoder between the live-encode
// render object and the device render host. 48 kHz 5.1 PCM only; every 512
// frames make one 2031-byte core frame, handed out in pull mode as a 2048-byte
// IEC 61937 type-11 burst of a 2-channel 16-bit stream. Ring, interfaces and
// burst clock come from the encoder-stream base shared with AC-3.
#pragma once
#include <mmreg.h>
#include <wdm.h>

#include "driver/effects/dts/dts_encoder_core.h"
#include "driver/effects/encoder_stream_base.h"

constexpr ULONG kDtsCoreTag = 'ESTD';        // "DTSE"
constexpr ULONG kDtsStreamPoolTag = 'wNcP';  // "PcNw" (ring)
constexpr ULONG kDtsBurstBytes = 2048;
constexpr USHORT kIecDataTypeDts1 = 11;      // DTS type I, 512 samples
constexpr USHORT kDtsBurstLengthBits = 16248;
constexpr ULONG kDtsBurstWords = 510;        // 32-bit core words carried per burst

class CDtsEncoderStream : public CEncoderStreamBase {
 public:
  explicit CDtsEncoderStream(IRenderTarget* downstream);
  ~CDtsEncoderStream() override;

  // IRenderTarget
  STDMETHODIMP_(NTSTATUS) SetFormat(const WAVEFORMATEX* format) override;
  // Frees the core, then forwards Close downstream.
  STDMETHODIMP_(NTSTATUS) Close() override;

  // IStreamControl: drops the queued PCM without moving the ring offsets.
  STDMETHODIMP_(NTSTATUS) SetLead(ULONG frames) override;

  // Frames re-packed by the core's sync guard (for tests and diagnostics).
  ULONG GuardRepacks() const { return m_Core != nullptr ? m_Core->guardRepacks : 0; }

 protected:
  bool CanEncode() const override { return m_Core != nullptr; }
  void EncodeOneBlock(const UCHAR* block, ULONG blockInFrame) override;
  UCHAR* OutputArea() override { return m_BurstArea; }
  UCHAR* BlockBuffer() override { return m_FrameBlock; }

 private:
  void FreeCore();

  CDtsEncoderCore* m_Core = nullptr;
  UCHAR m_FrameBlock[kDtsFrameSamples * 6 * 4];
  UCHAR m_BurstArea[2 * kDtsBurstBytes];
  ULONG m_CurrentBurst = 1;
};
