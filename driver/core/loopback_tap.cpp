// CLoopbackTap: readers over the render host's device ring.
#include "driver/core/loopback_tap.h"

#include <new>

namespace {

constexpr USHORT kAc3OverSpdifTag = 0x92;
constexpr ULONG kDestinationFrameBytes = 4;

LONG SampleAt(const UCHAR* p, ULONG sampleBytes) {
  // The high 16 bits of a wider sample; 24-bit samples are packed in three bytes.
  // 8-bit samples are unsigned, centred on 128: read as 16 bits they would be
  // two samples taken for one. (Mono, below, is copied to both sides: a second
  // sample would be read from the next frame.)
  switch (sampleBytes) {
    case 1:
      return (static_cast<LONG>(p[0]) - 128) << 8;
    case 3:
      return static_cast<SHORT>(p[1] | (p[2] << 8));
    case 4:
      return static_cast<SHORT>(p[2] | (p[3] << 8));
    default:
      return static_cast<SHORT>(p[0] | (p[1] << 8));
  }
}

SHORT Saturate(LONG value) {
  if (value > 32767) return 32767;
  if (value < -32767) return -32767;
  return static_cast<SHORT>(value);
}

}  // namespace

CLoopbackTap::CLoopbackTap()
    : m_pSource(nullptr),
      m_pData(nullptr),
      m_BufferSize(0),
      m_ReadOffset{0, 0},
      m_Channels(2),
      m_Routine(nullptr),
      m_Context(nullptr),
      m_Format{WAVE_FORMAT_PCM, 2, 48000, 48000 * 4, 4, 16, 0},
      m_Active(FALSE),
      m_Synchronised(FALSE) {}

CLoopbackTap* CLoopbackTap::Create() {
  PVOID block = ExAllocatePoolWithTag(NonPagedPool, sizeof(CLoopbackTap), LOOPBACK_TAP_TAG);
  if (block == nullptr) return nullptr;
  return new (block) CLoopbackTap();
}

void CLoopbackTap::Destroy(CLoopbackTap* Tap) {
  if (Tap == nullptr) return;
  Tap->~CLoopbackTap();
  ExFreePoolWithTag(Tap, LOOPBACK_TAP_TAG);
}

void CLoopbackTap::Notify() {
  if (m_Routine == nullptr || m_Context == nullptr) return;
  m_Synchronised = FALSE;
  m_Routine(m_Context, &m_Format);
}

NTSTATUS CLoopbackTap::Attach(IRenderBuffer* Source, BOOLEAN AttachFlag) {
  if (!AttachFlag || Source == nullptr) {
    if (m_pSource == nullptr) return STATUS_UNSUCCESSFUL;
    DetachRenderSource();
    return STATUS_SUCCESS;
  }
  if (m_pSource != nullptr) return STATUS_UNSUCCESSFUL;
  PVOID data = nullptr;
  ULONG size = 0;
  WAVEFORMATEX format = m_Format;
  NTSTATUS status = Source->GetBuffer(&data, &size, &format);
  if (!NT_SUCCESS(status)) return status;
  m_pData = static_cast<PUCHAR>(data);
  m_BufferSize = size;
  m_Format = format;
  m_Channels = format.nChannels;
  m_Format.nBlockAlign = static_cast<WORD>(format.nChannels * (format.wBitsPerSample / 8));
  m_Format.nAvgBytesPerSec = format.nSamplesPerSec * m_Format.nBlockAlign;
  m_pSource = Source;
  if (m_Active) Notify();
  return STATUS_SUCCESS;
}

void CLoopbackTap::AttachRenderSource(IRenderBuffer* Ring, IUsbStream*) { Attach(Ring, TRUE); }

void CLoopbackTap::DetachRenderSource() {
  if (m_pSource == nullptr) return;
  m_pSource = nullptr;
  m_pData = nullptr;
  m_BufferSize = 0;
  m_Synchronised = FALSE;
}

BOOLEAN CLoopbackTap::SetActiveFlag(BOOLEAN Active) {
  Active = Active ? TRUE : FALSE;
  if (Active != m_Active) {
    m_Active = Active;
    Notify();
  }
  return m_Active;
}

void CLoopbackTap::InstallCallback(PLOOPBACK_CALLBACK Routine, PVOID Context) {
  m_Routine = Routine;
  m_Context = Context;
}

void CLoopbackTap::RemoveCallback() {
  m_Routine = nullptr;
  m_Context = nullptr;
  m_Synchronised = FALSE;
}

ULONG CLoopbackTap::ConvertFrames(PUCHAR Destination, ULONG SourceOffset, ULONG Frames, ULONG Reader) {
  const ULONG sampleBytes = m_Format.wBitsPerSample / 8;
  const ULONG frameBytes = m_Format.nBlockAlign;
  auto* out = reinterpret_cast<SHORT*>(Destination);
  if (m_Format.wFormatTag == kAc3OverSpdifTag) {
    // Bursts are not audio: loopback records silence, the mix leaves the microphone alone.
    if (Reader == LOOPBACK_READER_COPY) RtlZeroMemory(Destination, Frames * kDestinationFrameBytes);
    return Frames * frameBytes;
  }
  const UCHAR* source = m_pData + SourceOffset;
  for (ULONG f = 0; f < Frames; ++f, source += frameBytes, out += 2) {
    const LONG left = SampleAt(source, sampleBytes);
    const LONG right = m_Channels > 1 ? SampleAt(source + sampleBytes, sampleBytes) : left;
    if (Reader == LOOPBACK_READER_COPY) {
      out[0] = static_cast<SHORT>(left);
      out[1] = static_cast<SHORT>(right);
    } else {
      out[0] = Saturate(out[0] + left);
      out[1] = Saturate(out[1] + right);
    }
  }
  return Frames * frameBytes;
}

NTSTATUS CLoopbackTap::Read(PVOID Destination, PULONG Bytes, ULONG Reader) {
  if (Bytes == nullptr || Destination == nullptr || Reader > LOOPBACK_READER_MIX) return STATUS_INVALID_PARAMETER;
  if (m_pSource == nullptr || m_pData == nullptr || m_BufferSize == 0 || m_Format.nBlockAlign == 0) {
    *Bytes = 0;
    return STATUS_UNSUCCESSFUL;
  }
  ULONG write = 0;
  NTSTATUS status = m_pSource->GetWritePosition(&write);
  if (!NT_SUCCESS(status)) {
    m_Synchronised = FALSE;
    *Bytes = 0;
    return status;
  }
  const ULONG frameBytes = m_Format.nBlockAlign;
  write %= m_BufferSize;
  if (!m_Synchronised) {
    m_ReadOffset[Reader] = write;
    m_Synchronised = TRUE;
    *Bytes = 0;
    return STATUS_UNSUCCESSFUL;
  }
  ULONG& offset = m_ReadOffset[Reader];
  if (offset >= m_BufferSize) offset = 0;
  const ULONG region1 = write < offset ? m_BufferSize - offset : write - offset;
  const ULONG region2 = write < offset ? write : 0;
  const ULONG wanted = *Bytes / kDestinationFrameBytes;
  auto* out = static_cast<PUCHAR>(Destination);
  const ULONG first = region1 / frameBytes < wanted ? region1 / frameBytes : wanted;
  offset += ConvertFrames(out, offset, first, Reader);
  if (offset >= m_BufferSize) offset = 0;
  ULONG second = 0;
  if (offset == 0 && region2 != 0) {
    second = region2 / frameBytes < wanted - first ? region2 / frameBytes : wanted - first;
    offset += ConvertFrames(out + first * kDestinationFrameBytes, 0, second, Reader);
    if (offset >= m_BufferSize) offset = 0;
  }
  // Whole frames only: what was delivered, never a stray remainder of the request.
  *Bytes = kDestinationFrameBytes * (first + second);
  return STATUS_SUCCESS;
}
