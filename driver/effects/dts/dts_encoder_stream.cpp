// CDtsEncoderStream: format checks, core lifetime, de-interleaving into the
// core's planes and the IEC 61937 type-11 bursts.
#include "driver/effects/dts/dts_encoder_stream.h"

#include <cstring>
#include <new>

namespace {

constexpr EncoderFraming kDtsFraming = {kDtsFrameSamples, 1, kDtsBurstBytes};

}  // namespace

CDtsEncoderStream::CDtsEncoderStream(IRenderTarget* downstream) : CEncoderStreamBase(downstream, kDtsFraming) {}

CDtsEncoderStream::~CDtsEncoderStream() {
  ReleaseDownstream();
  FreeCore();
  FreeRing();
}

void CDtsEncoderStream::FreeCore() {
  // Null at once: Close frees the core and destruction must not free it again.
  if (m_Core != nullptr) ExFreePool(m_Core);
  m_Core = nullptr;
}

STDMETHODIMP_(NTSTATUS) CDtsEncoderStream::SetFormat(const WAVEFORMATEX* format) {
  if (format == nullptr) return STATUS_INVALID_PARAMETER;
  // The owner makes a new stream for every format; a second call is refused.
  if (m_Core != nullptr || m_Ring != nullptr || m_Downstream == nullptr) return STATUS_UNSUCCESSFUL;
  ResetStreamState();

  void* coreMemory = ExAllocatePoolWithTag(NonPagedPool, kDtsCoreBytes, kDtsCoreTag);
  if (coreMemory == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  RtlZeroMemory(coreMemory, kDtsCoreBytes);
  m_Core = new (coreMemory) CDtsEncoderCore();
  m_Core->Create(format->wBitsPerSample);
  RtlZeroMemory(m_BurstArea, sizeof(m_BurstArea));
  m_CurrentBurst = 1;

  bool downstreamOpen = false;
  NTSTATUS status = STATUS_SUCCESS;
  m_InputFormat = *format;
  const ULONG bits = m_InputFormat.wBitsPerSample;
  if (m_InputFormat.nChannels != 6 || m_InputFormat.nSamplesPerSec != 48000 || (bits != 16 && bits != 32)) {
    // Only 16- and 32-bit words are read: other widths would be coded as noise.
    status = STATUS_INVALID_PARAMETER;
    goto failed;
  }
  m_InFrameBytes = bits / 8 * 6;
  m_RingBytes = bits / 8 * 6 * kEncoderRingFrames;
  m_Ring = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPoolCacheAligned, m_RingBytes, kDtsStreamPoolTag));
  if (m_Ring == nullptr) {
    status = STATUS_INSUFFICIENT_RESOURCES;
    goto failed;
  }
  RtlZeroMemory(m_Ring, m_RingBytes);

  status = OpenDownstream(&downstreamOpen);
  if (NT_SUCCESS(status)) return status;

failed:
  if (downstreamOpen) m_Downstream->Close();
  FreeRing();
  FreeCore();
  m_InFrameBytes = 0;
  m_RingBytes = 0;
  return status;
}

STDMETHODIMP_(NTSTATUS) CDtsEncoderStream::Close() {
  FreeCore();
  return m_Downstream != nullptr ? m_Downstream->Close() : STATUS_UNSUCCESSFUL;
}

STDMETHODIMP_(NTSTATUS) CDtsEncoderStream::SetLead(ULONG frames) {
  if (m_SinkControl == nullptr) return STATUS_UNSUCCESSFUL;
  const NTSTATUS status = m_SinkControl->SetLead(frames);
  if (!NT_SUCCESS(status)) return status;
  m_ReadOffset = m_WriteOffset;
  m_RingEmpty = 1;
  // Output owed for the dropped PCM goes with it; the bursts keep their places.
  m_OutputOwed = 0;
  return status;
}

void CDtsEncoderStream::EncodeOneBlock(const UCHAR* block, ULONG) {
  CDtsEncoderCore& core = *m_Core;
  // Input order L, R, C, LFE, Ls, Rs; the core's planes are C, L, R, Ls, Rs, LFE.
  static const int kInputOfPlane[kDtsPlanes] = {2, 0, 1, 4, 5, 3};
  const bool narrow = m_InputFormat.wBitsPerSample <= 16;
  for (ULONG n = 0; n < kDtsFrameSamples; ++n) {
    for (int plane = 0; plane < kDtsPlanes; ++plane) {
      const ULONG index = n * 6 + kInputOfPlane[plane];
      int32_t v;
      if (narrow) {
        int16_t s;
        std::memcpy(&s, block + 2 * index, sizeof(s));
        v = static_cast<int32_t>(s) * 256;
      } else {
        int32_t s;
        std::memcpy(&s, block + 4 * index, sizeof(s));
        v = s >> 8;
      }
      core.input[plane][n] = v;
    }
    core.input[0][n] += 1;
  }
  core.EncodeFrame();

  UCHAR* burst = m_BurstArea + m_CurrentBurst * kDtsBurstBytes;
  WriteIecWord(burst + 0, kIecPa);
  WriteIecWord(burst + 2, kIecPb);
  WriteIecWord(burst + 4, kIecDataTypeDts1);
  WriteIecWord(burst + 6, kDtsBurstLengthBits);
  for (ULONG w = 0; w < kDtsBurstWords; ++w) {
    WriteIecWord(burst + 8 + 4 * w, static_cast<USHORT>(core.frame[w] >> 16));
    WriteIecWord(burst + 10 + 4 * w, static_cast<USHORT>(core.frame[w] & 0xFFFF));
  }
  m_CurrentBurst ^= 1;
}
