// CUsbStream: opening on a pipe, copies into and out of the pipe ring, the
// stream position from the pipe's, and the optional shadow buffer.
#include "driver/usb/usb_stream.h"

CUsbStream::CUsbStream(PUNKNOWN Adapter, IIsochPipe* Pipe, UCHAR StreamIndex)
    : CDmaBuffer(nullptr),
      m_pAdapter(Adapter),
      m_pPipe(Pipe),
      m_StreamIndex(StreamIndex),
      m_Capture(StreamIndex == USB_STREAM_CAPTURE ? TRUE : FALSE),
      m_SecondRender(FALSE),
      m_OpenGuard(0),
      m_RunState(0),
      m_Armed(0),
      m_Format{},
      m_FrameBytes(0),
      m_RingOffset(0),
      m_LastPipePosition(0),
      m_StreamPosition(0),
      m_Callback{},
      m_ShadowBuffer(nullptr),
      m_ShadowSize(0) {}

CUsbStream::~CUsbStream() {
  PVOID shadow = InterlockedExchangePointer(&m_ShadowBuffer, nullptr);
  if (shadow != nullptr) ExFreePoolWithTag(shadow, USB_STREAM_SHADOW_TAG);
}

STDMETHODIMP_(NTSTATUS) CUsbStream::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (object == nullptr) return STATUS_INVALID_PARAMETER;
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IUsbStream)) {
    *object = static_cast<IUsbStream*>(this);
  } else if (IsEqualGUID(iid, IID_IDmaChannel)) {
    *object = static_cast<IDmaChannel*>(this);
  } else if (IsEqualGUID(iid, IID_IStreamShadowBuffer) && PipeHasShadow()) {
    *object = static_cast<IStreamShadowBuffer*>(this);
  } else {
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  static_cast<IUnknown*>(*object)->AddRef();
  return STATUS_SUCCESS;
}

bool CUsbStream::PipeHasShadow() { return m_pPipe != nullptr && m_pPipe->GetShadowRing() != nullptr; }

STDMETHODIMP_(NTSTATUS) CUsbStream::Init() {
  InterlockedExchange(&m_Armed, 1);
  return CDmaBuffer::Init();
}

STDMETHODIMP_(NTSTATUS) CUsbStream::Open(PWAVEFORMATEX Format, BOOLEAN AllowCorrection, BOOLEAN SecondFlag,
                                         UsbStreamCallback* Callback) {
  PAGED_CODE();
  // The pipe's check reads the format.
  if (Format == nullptr || m_pPipe == nullptr) return STATUS_INVALID_PARAMETER;
  NTSTATUS status = m_pPipe->CheckFormat(Format, m_StreamIndex, AllowCorrection);
  if (!NT_SUCCESS(status)) return status;
  if (InterlockedExchange(&m_OpenGuard, 1) != 0) return status;  // already open
  const NTSTATUS opened = m_pPipe->Open(Format, m_StreamIndex, Callback);
  if (!NT_SUCCESS(opened)) {
    InterlockedExchange(&m_OpenGuard, 0);
    return opened;
  }
  // Held until Close.
  AddRef();
  RtlCopyMemory(&m_Format, Format, sizeof(WAVEFORMATEX));
  m_FrameBytes = m_Format.nChannels * m_Format.wBitsPerSample / 8;
  InterlockedExchange(&m_RunState, 0);
  // The opener passes its capture flag where the check takes its correction flag.
  m_Capture = AllowCorrection;
  m_SecondRender = SecondFlag;
  if (Callback != nullptr) m_Callback = *Callback;
  return status;
}

STDMETHODIMP_(NTSTATUS) CUsbStream::Close() {
  PAGED_CODE();
  if (m_OpenGuard == 0) return STATUS_SUCCESS;
  m_pPipe->Close(m_StreamIndex);
  Stop();
  m_Callback = UsbStreamCallback{};
  InterlockedExchange(&m_OpenGuard, 0);
  Release();  // the reference Open took; may be the last
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUsbStream::Start() {
  PAGED_CODE();
  if (m_RunState == 2) return STATUS_SUCCESS;
  if (m_RunState != 0 || m_Armed != 1 || m_pPipe == nullptr) return STATUS_UNSUCCESSFUL;
  m_RingOffset = 0;
  m_LastPipePosition = 0;
  m_StreamPosition = 0;
  // A pipe that cannot start (a refused rate or setting, a removed device) leaves the stream stopped.
  const NTSTATUS status = m_pPipe->Start(m_StreamIndex);
  if (!NT_SUCCESS(status)) return status;
  InterlockedExchange(&m_RunState, 2);
  m_LastPipePosition = m_pPipe->GetPosition(m_StreamIndex);
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUsbStream::Stop() {
  PAGED_CODE();
  if (m_RunState != 0) {
    m_pPipe->Stop(m_StreamIndex);
    InterlockedExchange(&m_RunState, 0);
  }
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUsbStream::SetFormat(PWAVEFORMATEX Format) {
  if (Format == nullptr) return STATUS_INVALID_PARAMETER;  // copied below
  if (m_RunState == 2) return STATUS_UNSUCCESSFUL;
  RtlCopyMemory(&m_Format, Format, sizeof(WAVEFORMATEX));
  m_Format.cbSize = 0;
  m_FrameBytes = m_Format.nChannels * m_Format.wBitsPerSample / 8;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUsbStream::SetState(LONG Value) {
  PAGED_CODE();
  InterlockedExchange(&m_Armed, Value);
  if (m_pPipe != nullptr) m_pPipe->SetPipeState(Value);
  return STATUS_SUCCESS;
}

STDMETHODIMP_(ULONG) CUsbStream::GetPosition() {
  if (m_RunState != 2 || m_Armed != 1) return 0;
  const ULONG bufferSize = BufferSize();
  const ULONG ring = m_pPipe->GetRingSize();
  const ULONG pipeFrameBytes = m_pPipe->GetFrameBytes(m_StreamIndex);
  const ULONG position = m_pPipe->GetPosition(m_StreamIndex);
  if (ring == 0 || bufferSize == 0) return 0;  // both are divisors below
  ULONGLONG advanced = (static_cast<ULONGLONG>(position) + ring - m_LastPipePosition) % ring;
  // Pipe bytes to stream bytes.
  if (pipeFrameBytes != 0) advanced = advanced * m_FrameBytes / pipeFrameBytes;
  m_StreamPosition = static_cast<ULONG>((advanced + m_StreamPosition) % bufferSize);
  m_LastPipePosition = position;
  return m_StreamPosition;
}

STDMETHODIMP_(NTSTATUS) CUsbStream::AdvancePosition(ULONG Bytes) {
  // A stream started before Open has no frame size: dividing by it would trap.
  if (m_pPipe == nullptr || m_FrameBytes == 0) return STATUS_SUCCESS;
  m_pPipe->AdjustWritePosition(m_pPipe->GetFrameBytes(m_StreamIndex) * (Bytes / m_FrameBytes));
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUsbStream::GetShadowBuffer(PVOID* Buffer) {
  if (Buffer == nullptr) return STATUS_UNSUCCESSFUL;
  *Buffer = m_ShadowBuffer;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CUsbStream::AllocateBuffer(ULONG BufferSize, PPHYSICAL_ADDRESS Constraint) {
  const ULONG oldSize = m_AllocatedSize;
  NTSTATUS status = CDmaBuffer::AllocateBuffer(BufferSize, Constraint);
  if (!NT_SUCCESS(status) || !PipeHasShadow()) return status;
  if (BufferSize > oldSize || m_ShadowBuffer == nullptr || BufferSize > m_ShadowSize) {
    PVOID shadow = ExAllocatePoolWithTag(NonPagedPoolCacheAligned, BufferSize, USB_STREAM_SHADOW_TAG);
    if (shadow == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(shadow, BufferSize);
    // A reader sees either buffer, never a freed one mid-copy of a swap.
    PVOID old = InterlockedExchangePointer(&m_ShadowBuffer, shadow);
    m_ShadowSize = BufferSize;
    if (old != nullptr) ExFreePoolWithTag(old, USB_STREAM_SHADOW_TAG);
  }
  RtlZeroMemory(m_ShadowBuffer, m_ShadowSize);
  return STATUS_SUCCESS;
}

STDMETHODIMP_(void) CUsbStream::CopyTo(PVOID Destination, PVOID Source, ULONG ByteCount) {
  if (Source == nullptr || Destination == nullptr || m_Buffer == nullptr || !InBuffer(Destination, ByteCount) ||
      m_RunState != 2) {
    return;
  }
  RtlCopyMemory(Destination, Source, ByteCount);
  const ULONG frameBytes = m_pPipe->GetFrameBytes(m_StreamIndex);
  PUCHAR ring = m_pPipe->GetRing();
  const ULONG ringSize = m_pPipe->GetRingSize();
  if (ringSize == 0 || m_pPipe->GetActiveRingSize() == 0 || ring == nullptr || m_FrameBytes == 0) return;
  const ULONG frames = ByteCount / m_FrameBytes;
  m_pPipe->WriteRing(m_StreamIndex, ring + m_RingOffset, static_cast<PUCHAR>(Source), frames);
  m_RingOffset = static_cast<ULONG>((static_cast<ULONGLONG>(frameBytes) * frames + m_RingOffset) % ringSize);
}

STDMETHODIMP_(void) CUsbStream::CopyFrom(PVOID Destination, PVOID Source, ULONG ByteCount) {
  if (Source == nullptr || Destination == nullptr || m_Buffer == nullptr || !InBuffer(Source, ByteCount) ||
      m_RunState != 2) {
    return;
  }
  const ULONG frameBytes = m_pPipe->GetFrameBytes(m_StreamIndex);
  PUCHAR ring = m_pPipe->GetRing();
  PUCHAR shadowRing = m_pPipe->GetShadowRing();
  const ULONG ringSize = m_pPipe->GetRingSize();
  if (ringSize == 0 || m_pPipe->GetActiveRingSize() == 0 || ring == nullptr || m_FrameBytes == 0) return;
  PUCHAR shadowDestination = nullptr;
  PUCHAR shadowSource = nullptr;
  auto* shadow = static_cast<PUCHAR>(m_ShadowBuffer);
  if (shadow != nullptr && shadowRing != nullptr) {
    const ULONG offset = static_cast<ULONG>(static_cast<PUCHAR>(Source) - m_Buffer);
    // The shadow copy lands only inside the shadow buffer.
    if (offset <= m_ShadowSize && ByteCount <= m_ShadowSize - offset) {
      shadowDestination = shadow + offset;
      shadowSource = shadowRing + m_RingOffset;
    }
  }
  // The pipe copies its own frame size per frame: never more than the caller's buffer holds.
  const ULONG frames = ByteCount / (frameBytes > m_FrameBytes ? frameBytes : m_FrameBytes);
  m_pPipe->ReadRing(m_StreamIndex, static_cast<PUCHAR>(Destination), ring + m_RingOffset, frames, shadowDestination,
                    shadowSource);
  m_RingOffset = static_cast<ULONG>((static_cast<ULONGLONG>(frameBytes) * frames + m_RingOffset) % ringSize);
}
