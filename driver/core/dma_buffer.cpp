// CDmaBuffer: an IDmaChannel over a buffer in non-paged pool.
#include "driver/core/dma_buffer.h"

namespace {
constexpr ULONG kDmaBufferTag = 'AMDC';  // "CDMA"

// Returns a zero-filled block from cache-aligned non-paged pool, or null if the allocation fails.
PUCHAR AllocateZeroed(ULONG size) {
  auto* p = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPoolCacheAligned, size, kDmaBufferTag));
  if (p != nullptr) RtlZeroMemory(p, size);
  return p;
}
}  // namespace

CDmaBuffer::CDmaBuffer(PUNKNOWN outerUnknown)
    : CUnknown(outerUnknown), m_AllocatedSize(0), m_RequestedSize(0), m_Buffer(nullptr) {}

CDmaBuffer::~CDmaBuffer() {
  if (m_Buffer != nullptr) ExFreePoolWithTag(m_Buffer, kDmaBufferTag);
  m_Buffer = nullptr;
}

STDMETHODIMP_(NTSTATUS) CDmaBuffer::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (object == nullptr) return STATUS_INVALID_PARAMETER;
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IDmaChannel)) {
    *object = static_cast<IDmaChannel*>(this);
    AddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

// The new block is allocated before the old one is freed. A failed Init therefore leaves any
// existing buffer and both sizes untouched.
NTSTATUS CDmaBuffer::Init() {
  PUCHAR buffer = AllocateZeroed(DMA_BUFFER_INITIAL_SIZE);
  if (buffer == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  if (m_Buffer != nullptr) ExFreePoolWithTag(m_Buffer, kDmaBufferTag);
  m_Buffer = buffer;
  m_AllocatedSize = DMA_BUFFER_INITIAL_SIZE;
  m_RequestedSize = DMA_BUFFER_INITIAL_SIZE;
  return STATUS_SUCCESS;
}

// Follows the same order as Init. The physical-address constraint is ignored because the block is
// plain pool memory.
STDMETHODIMP_(NTSTATUS) CDmaBuffer::AllocateBuffer(ULONG BufferSize, PPHYSICAL_ADDRESS) {
  PUCHAR buffer = AllocateZeroed(BufferSize);
  if (buffer == nullptr) return STATUS_INSUFFICIENT_RESOURCES;  // the old buffer stays
  if (m_Buffer != nullptr) ExFreePoolWithTag(m_Buffer, kDmaBufferTag);
  m_Buffer = buffer;
  m_AllocatedSize = BufferSize;
  m_RequestedSize = BufferSize;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(void) CDmaBuffer::FreeBuffer() {
  if (m_Buffer != nullptr) ExFreePoolWithTag(m_Buffer, kDmaBufferTag);
  m_Buffer = nullptr;
  m_AllocatedSize = 0;
  m_RequestedSize = 0;
}

STDMETHODIMP_(ULONG) CDmaBuffer::TransferCount() { return m_AllocatedSize; }

STDMETHODIMP_(ULONG) CDmaBuffer::MaximumBufferSize() { return DMA_BUFFER_MAXIMUM_SIZE; }

STDMETHODIMP_(ULONG) CDmaBuffer::AllocatedBufferSize() { return m_AllocatedSize; }

// A nonzero requested size takes precedence. After FreeBuffer both sizes are zero, so the result
// is 0.
STDMETHODIMP_(ULONG) CDmaBuffer::BufferSize() { return m_RequestedSize != 0 ? m_RequestedSize : m_AllocatedSize; }

STDMETHODIMP_(void) CDmaBuffer::SetBufferSize(ULONG BufferSize) { m_RequestedSize = BufferSize; }

// After FreeBuffer the address reads as null even though m_Buffer is also null.
STDMETHODIMP_(PVOID) CDmaBuffer::SystemAddress() { return m_AllocatedSize == 0 ? nullptr : m_Buffer; }

STDMETHODIMP_(PHYSICAL_ADDRESS) CDmaBuffer::PhysicalAddress() {
  PHYSICAL_ADDRESS zero;
  zero.QuadPart = 0;
  return zero;
}

STDMETHODIMP_(PADAPTER_OBJECT) CDmaBuffer::GetAdapterObject() { return nullptr; }

// Checks that the range from Address for Bytes bytes lies inside the range from Base for Size
// bytes, without ever computing Address+Bytes. For example, with Size 100 and an offset of 90, a
// Bytes of 10 passes and 11 fails. An offset of 101 fails before Size-offset is computed.
bool RangeInBuffer(const void* Base, ULONG Size, const void* Address, ULONG Bytes) {
  if (Base == nullptr || Address == nullptr) return false;
  const auto start = reinterpret_cast<ULONG_PTR>(Base);
  const auto at = reinterpret_cast<ULONG_PTR>(Address);
  if (at < start) return false;
  const ULONG_PTR offset = at - start;
  return offset <= Size && Bytes <= Size - offset;
}

bool CDmaBuffer::InBuffer(const void* p, ULONG bytes) const {
  return RangeInBuffer(m_Buffer, m_AllocatedSize, p, bytes);
}

// CopyTo requires the destination range to lie inside this buffer, and CopyFrom requires the
// source range to. A null pointer on the other side or an out-of-range request copies nothing and
// reports no status.
STDMETHODIMP_(void) CDmaBuffer::CopyTo(PVOID Destination, PVOID Source, ULONG ByteCount) {
  if (Source == nullptr || !InBuffer(Destination, ByteCount)) return;
  RtlCopyMemory(Destination, Source, ByteCount);
}

STDMETHODIMP_(void) CDmaBuffer::CopyFrom(PVOID Destination, PVOID Source, ULONG ByteCount) {
  if (Destination == nullptr || !InBuffer(Source, ByteCount)) return;
  RtlCopyMemory(Destination, Source, ByteCount);
}
