// CByteRing: single-producer, single-consumer byte ring of a dump file.
#include "driver/voice/byte_ring.h"

CByteRing* CByteRing::Create(ULONG size) {
  CByteRing* ring = new (NonPagedPool, kDumpChunkPoolTag) CByteRing();
  if (ring == nullptr) return nullptr;
  ring->m_pData = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, size, kDumpRingDataPoolTag));
  if (ring->m_pData == nullptr) {
    delete ring;
    return nullptr;
  }
  RtlZeroMemory(ring->m_pData, size);
  ring->m_Size = size;
  ring->m_nFreeSpace = static_cast<LONG>(size);
  return ring;
}

CByteRing::~CByteRing() {
  if (m_pData != nullptr) ExFreePoolWithTag(m_pData, kDumpRingDataPoolTag);
}

ULONG CByteRing::Write(const void* data, ULONG n) {
  const ULONG free = FreeSpace();
  if (free < m_Size / 5) DbgPrint("Warning Buffer will be fullm_nFreeSpace=%d!!!", static_cast<int>(free));
  const ULONG k = n < free ? n : free;
  const UCHAR* source = static_cast<const UCHAR*>(data);
  if (m_WritePosition + k < m_Size) {
    RtlCopyMemory(m_pData + m_WritePosition, source, k);
    m_WritePosition += k;
  } else {
    const ULONG first = m_Size - m_WritePosition;
    RtlCopyMemory(m_pData + m_WritePosition, source, first);
    RtlCopyMemory(m_pData, source + first, k - first);
    m_WritePosition = k - first;
  }
  // The data is in place before the consumer can see it counted.
  InterlockedExchangeAdd(&m_nFreeSpace, -static_cast<LONG>(k));
  return k;
}

ULONG CByteRing::Read(void* out, ULONG n) {
  const ULONG pending = Pending();
  if (n > pending) n = pending;
  const PUCHAR target = static_cast<PUCHAR>(out);
  if (m_ReadPosition + n < m_Size) {
    RtlCopyMemory(target, m_pData + m_ReadPosition, n);
    m_ReadPosition += n;
  } else {
    const ULONG first = m_Size - m_ReadPosition;
    RtlCopyMemory(target, m_pData + m_ReadPosition, first);
    RtlCopyMemory(target + first, m_pData, n - first);
    m_ReadPosition = n - first;
  }
  InterlockedExchangeAdd(&m_nFreeSpace, static_cast<LONG>(n));
  return n;
}
