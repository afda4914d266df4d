// CEchoReference: the 60 ms frame-stamped ring between the render pipe and
// the capture side. Writer and reader run in different DPCs and share one
// spin lock; every ring access wraps at the ring size in use, which never
// exceeds the buffer, whatever the formats say.
#include "driver/core/echo_reference.h"

namespace {

constexpr LONG kWindowMs = 60;
constexpr LONG kReadDelayMs = 10;

// One sample of a frame as a 16-bit value: the upper 16 bits of wider samples.
SHORT SampleAt(const UCHAR* frame, ULONG index, ULONG sampleBytes) {
  const UCHAR* s = frame + index * sampleBytes;
  const ULONG top = sampleBytes >= 2 ? sampleBytes - 2 : 0;
  return static_cast<SHORT>(s[top] | (s[top + 1] << 8));
}

SHORT Saturate16(LONG v) {
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return static_cast<SHORT>(v);
}

ULONG Modulo(LONGLONG value, ULONG size) {
  const LONGLONG m = value % static_cast<LONGLONG>(size);
  return static_cast<ULONG>(m < 0 ? m + size : m);
}

// The ring lock from whichever IRQL the caller runs at.
class RingLock {
 public:
  explicit RingLock(PKSPIN_LOCK lock) : m_Lock(lock), m_AtDpc(KeGetCurrentIrql() >= DISPATCH_LEVEL) {
    if (m_AtDpc) {
      KeAcquireSpinLockAtDpcLevel(m_Lock);
    } else {
      KeAcquireSpinLock(m_Lock, &m_Old);
    }
  }
  ~RingLock() {
    if (m_AtDpc) {
      KeReleaseSpinLockFromDpcLevel(m_Lock);
    } else {
      KeReleaseSpinLock(m_Lock, m_Old);
    }
  }
  RingLock(const RingLock&) = delete;
  RingLock& operator=(const RingLock&) = delete;

 private:
  PKSPIN_LOCK m_Lock;
  bool m_AtDpc;
  KIRQL m_Old = PASSIVE_LEVEL;
};

}  // namespace

NTSTATUS CreateEchoReference(PUNKNOWN OuterUnknown, PNONDELEGATINGUNKNOWN* Object) {
  if (Object == nullptr) return STATUS_INVALID_PARAMETER;
  *Object = nullptr;
  auto* echo = new (NonPagedPool, ECHO_REFERENCE_POOL_TAG) CEchoReference(OuterUnknown);
  if (echo == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  echo->NonDelegatingAddRef();
  *Object = echo;
  return STATUS_SUCCESS;
}

CEchoReference::CEchoReference(PUNKNOWN OuterUnknown)
    : CUnknown(OuterUnknown),
      m_Writer(this),
      m_Reader(this),
      m_Lock(0),
      m_Ring(nullptr),
      m_Allocated(0),
      m_WriterFormat{},
      m_WriterBlockAlign(0),
      m_BytesPerMs(0),
      m_BytesPer10Ms(0),
      m_RingSize(0),
      m_StartFrame(0),
      m_WrittenMs(0),
      m_ReadBase(0),
      m_WriterStarted(FALSE),
      m_ReaderFormat{},
      m_ReaderBlockAlign(0),
      m_ReaderStarted(FALSE),
      m_ReadPosition(0) {
  KeInitializeSpinLock(&m_Lock);
}

CEchoReference::~CEchoReference() {
  if (m_Ring != nullptr) ExFreePoolWithTag(m_Ring, ECHO_REFERENCE_POOL_TAG);
  m_Ring = nullptr;
}

STDMETHODIMP_(NTSTATUS) CEchoReference::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (object == nullptr) return STATUS_INVALID_PARAMETER;
  if (IsEqualGUID(iid, IID_IEchoReferenceWriter)) {
    *object = &m_Writer;
  } else if (IsEqualGUID(iid, IID_IEchoReferenceReader)) {
    *object = &m_Reader;
  } else {
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }
  // Through the outer object, as every aggregated interface counts.
  static_cast<IUnknown*>(*object)->AddRef();
  return STATUS_SUCCESS;
}

// ---- Writer ---------------------------------------------------------------------------------

NTSTATUS CEchoReference::Init(ULONG Count) {
  if (Count == 0 || Count > 0xFFFFFFFFu / 6) return STATUS_INVALID_PARAMETER;
  const ULONG bytes = Count * 6;
  auto* ring = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, bytes, ECHO_REFERENCE_POOL_TAG));
  if (ring == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  RtlZeroMemory(ring, bytes);
  PUCHAR old = nullptr;
  {
    RingLock lock(&m_Lock);
    old = m_Ring;
    m_Ring = ring;
    m_Allocated = bytes;
    m_RingSize = m_BytesPer10Ms != 0 ? (6 * m_BytesPer10Ms <= bytes ? 6 * m_BytesPer10Ms : bytes) : bytes;
    m_WriterStarted = FALSE;
    m_ReaderStarted = FALSE;
  }
  if (old != nullptr) ExFreePoolWithTag(old, ECHO_REFERENCE_POOL_TAG);
  return STATUS_SUCCESS;
}

NTSTATUS CEchoReference::WriterSetFormat(PWAVEFORMATEX Format) {
  if (Format == nullptr || Format->nChannels == 0 || Format->wBitsPerSample < 16 || Format->wBitsPerSample > 32 ||
      Format->wBitsPerSample % 8 != 0 || Format->nSamplesPerSec == 0) {
    return STATUS_INVALID_PARAMETER;
  }
  const ULONG blockAlign = ULONG{Format->wBitsPerSample} * Format->nChannels / 8;
  const ULONG perMs = Format->nSamplesPerSec * blockAlign / 1000;
  const ULONG per10Ms = Format->nSamplesPerSec * blockAlign / 100;
  if (perMs == 0) return STATUS_INVALID_PARAMETER;
  RingLock lock(&m_Lock);
  m_WriterFormat = *Format;
  m_WriterFormat.cbSize = 0;
  m_WriterBlockAlign = blockAlign;
  m_BytesPerMs = perMs;
  m_BytesPer10Ms = per10Ms;
  // 60 ms of the format, or what the buffer holds when the format is wider than Init was told.
  m_RingSize = 6 * per10Ms;
  if (m_Allocated != 0 && m_RingSize > m_Allocated) m_RingSize = m_Allocated;
  m_WriterStarted = FALSE;
  m_ReaderStarted = FALSE;
  m_WrittenMs = 0;
  m_ReadBase = 0;
  return STATUS_SUCCESS;
}

NTSTATUS CEchoReference::WriterReset() {
  RingLock lock(&m_Lock);
  m_WriterStarted = FALSE;
  m_ReaderStarted = FALSE;
  m_StartFrame = 0;
  m_WrittenMs = 0;
  m_ReadBase = 0;
  m_ReadPosition = 0;
  if (m_Ring != nullptr) RtlZeroMemory(m_Ring, m_Allocated);
  return STATUS_SUCCESS;
}

void CEchoReference::CopyIn(ULONG at, const UCHAR* data, ULONG bytes) {
  if (bytes > m_RingSize) bytes = m_RingSize;
  const ULONG first = bytes < m_RingSize - at ? bytes : m_RingSize - at;
  RtlCopyMemory(m_Ring + at, data, first);
  if (bytes > first) RtlCopyMemory(m_Ring, data + first, bytes - first);
}

void CEchoReference::CopyOut(ULONG at, UCHAR* data, ULONG bytes) const {
  const ULONG first = bytes < m_RingSize - at ? bytes : m_RingSize - at;
  RtlCopyMemory(data, m_Ring + at, first);
  if (bytes > first) RtlCopyMemory(data + first, m_Ring, bytes - first);
}

NTSTATUS CEchoReference::Write(ULONG Frame, ULONG Bytes, PVOID Data) {
  if (Data == nullptr) return STATUS_INVALID_PARAMETER;
  RingLock lock(&m_Lock);
  if (m_Ring == nullptr || m_BytesPerMs == 0 || m_RingSize == 0) return STATUS_UNSUCCESSFUL;
  const auto* data = static_cast<const UCHAR*>(Data);
  const LONG n = static_cast<LONG>(Bytes / m_BytesPerMs);
  if (!m_WriterStarted) {
    m_StartFrame = Frame;
    m_WrittenMs = n;
    CopyIn(0, data, Bytes);
    m_WriterStarted = TRUE;
    return STATUS_SUCCESS;
  }
  LONG elapsed = static_cast<LONG>(Frame - m_StartFrame);
  if (elapsed + n > kWindowMs) {
    // The window slides by 10 ms, once per write.
    m_StartFrame += 10;
    m_WrittenMs -= 10;
    m_ReadBase = Modulo(static_cast<LONGLONG>(m_ReadBase) + m_BytesPer10Ms, m_RingSize);
    elapsed -= 10;
  }
  const LONG overlap = m_WrittenMs - elapsed;
  if (overlap >= 0 && overlap < n) {
    ULONG bytes = static_cast<ULONG>(n - overlap) * m_BytesPerMs;
    if (bytes > Bytes) bytes = Bytes;
    const ULONG at = Modulo(static_cast<LONGLONG>(m_ReadBase) + static_cast<LONGLONG>(m_WrittenMs) * m_BytesPerMs,
                            m_RingSize);
    CopyIn(at, data, bytes);
  }
  m_WrittenMs = elapsed + n;
  return STATUS_SUCCESS;
}

// ---- Reader ---------------------------------------------------------------------------------

NTSTATUS CEchoReference::ReaderSetFormat(PWAVEFORMATEX Format) {
  if (Format == nullptr || Format->nChannels == 0 || Format->wBitsPerSample != 16) return STATUS_INVALID_PARAMETER;
  RingLock lock(&m_Lock);
  m_ReaderFormat = *Format;
  m_ReaderFormat.cbSize = 0;
  m_ReaderBlockAlign = Format->nChannels * 2;
  m_ReaderStarted = FALSE;
  return STATUS_SUCCESS;
}

NTSTATUS CEchoReference::Rewind() {
  RingLock lock(&m_Lock);
  m_ReaderStarted = FALSE;
  return STATUS_SUCCESS;
}

NTSTATUS CEchoReference::ReaderReset() {
  RingLock lock(&m_Lock);
  m_ReaderStarted = FALSE;
  m_ReadPosition = 0;
  return STATUS_SUCCESS;
}

NTSTATUS CEchoReference::Read(ULONG Frame, ULONG Mode, ULONG Bytes, PVOID Output, const SHORT* GainLeft,
                              const SHORT* GainRight) {
  if (Output == nullptr) return STATUS_INVALID_PARAMETER;
  RingLock lock(&m_Lock);
  const ULONG readerAlign = m_ReaderBlockAlign;
  if (readerAlign == 0) return STATUS_UNSUCCESSFUL;
  const ULONG readerChannels = readerAlign / 2;
  ULONG frames = Bytes / readerAlign;
  auto* out = static_cast<SHORT*>(Output);
  const bool writerReady = m_WriterStarted && m_Ring != nullptr && m_RingSize != 0 && m_WriterBlockAlign != 0;
  if (!writerReady) {
    if (Mode == ECHO_READ_STEREO) {
      RtlZeroMemory(Output, frames * readerAlign);
    } else if (Mode != ECHO_READ_MIX) {
      for (ULONG f = 0; f < frames; ++f) out[f * readerChannels] = 0;
    }
    return STATUS_SUCCESS;
  }
  if (!m_ReaderStarted) {
    const LONG elapsed = static_cast<LONG>(Frame - kReadDelayMs - m_StartFrame);
    if (m_StartFrame == 0 || elapsed <= 0) {
      if (Mode == ECHO_READ_STEREO) RtlZeroMemory(Output, frames * readerAlign);
      return STATUS_SUCCESS;
    }
    // Start at the data stamped 10 ms before this frame.
    m_ReaderStarted = TRUE;
    m_ReadPosition = Modulo(static_cast<LONGLONG>(elapsed / 10) * m_BytesPer10Ms +
                                static_cast<LONGLONG>(elapsed % 10) * m_BytesPerMs + m_ReadBase,
                            m_RingSize);
  }
  const ULONG writerAlign = m_WriterBlockAlign;
  if (frames * writerAlign > m_RingSize) frames = m_RingSize / writerAlign;
  const ULONG sampleBytes = m_WriterFormat.wBitsPerSample / 8;
  const ULONG writerChannels = m_WriterFormat.nChannels;
  const LONG gainL = GainLeft != nullptr ? *GainLeft : 0;
  const LONG gainR = GainRight != nullptr ? *GainRight : 0;
  UCHAR frame[64];
  for (ULONG f = 0; f < frames; ++f) {
    const ULONG take = writerAlign <= sizeof frame ? writerAlign : sizeof frame;
    CopyOut(Modulo(static_cast<LONGLONG>(m_ReadPosition) + static_cast<LONGLONG>(f) * writerAlign, m_RingSize), frame,
            take);
    const SHORT left = SampleAt(frame, 0, sampleBytes);
    const SHORT right = writerChannels > 1 ? SampleAt(frame, 1, sampleBytes) : left;
    SHORT* o = out + f * readerChannels;
    if (Mode == ECHO_READ_MIX) {
      o[0] = Saturate16(o[0] + ((gainL * left) >> 12));
      if (readerChannels > 1) o[1] = Saturate16(o[1] + ((gainR * right) >> 12));
    } else if (Mode == ECHO_READ_STEREO) {
      o[0] = left;
      if (readerChannels > 1) o[1] = right;
    } else {
      o[0] = right;
    }
  }
  m_ReadPosition = Modulo(static_cast<LONGLONG>(m_ReadPosition) + static_cast<LONGLONG>(frames) * writerAlign, m_RingSize);
  return STATUS_SUCCESS;
}
