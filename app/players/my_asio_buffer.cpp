// CMyAsioBuffer: the wrapping reads and spans and the silent fill.
#include "app/players/my_asio_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

// m_Data comes from new[] in SetSize, or is still null if SetSize never succeeded.
CMyAsioBuffer::~CMyAsioBuffer() { delete[] m_Data; }

// Every IID gets the same IAsioBuffer pointer, and a reference is added for the caller.
HRESULT CMyAsioBuffer::QueryInterface(REFIID, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = static_cast<IAsioBuffer*>(this);
  AddRef();
  return S_OK;
}

ULONG CMyAsioBuffer::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_Refs)); }

// m_Refs starts at 1, so the creator's single Release deletes the object.
ULONG CMyAsioBuffer::Release() {
  const LONG left = InterlockedDecrement(&m_Refs);
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

DWORD CMyAsioBuffer::Read(void* dst, DWORD size, DWORD position) {
  // An empty buffer (m_Size 0) fails the position test, so the modulo below never divides by zero.
  if (dst == nullptr || size == 0 || position >= m_Size) return 0;
  auto* out = static_cast<BYTE*>(dst);
  DWORD done = 0, at = position;
  while (done < size) {
    // Each run stops at the data's end, then continues from the start. Example: with m_Size 100,
    // position 90 and size 30, the first run copies 10 bytes from 90, at wraps to 0, and the
    // second run copies 20.
    const DWORD run = std::min(size - done, m_Size - at);
    std::memcpy(out + done, m_Data + at, run);
    done += run;
    at = (at + run) % m_Size;
  }
  // Every call that gets past the first test reports the full size requested.
  return size;
}

BOOL CMyAsioBuffer::SetSize(DWORD size, DWORD bitsPerSample) {
  if (size == 0) size = 32768;
  // Asking for the current size keeps the existing data; it is neither reallocated nor refilled.
  if (size == m_Size && m_Data != nullptr) return TRUE;
  BYTE* data = new (std::nothrow) BYTE[size];
  if (data == nullptr) return FALSE;
  // 0x80 is the midpoint of unsigned 8-bit PCM; every other depth is silent at 0.
  std::memset(data, bitsPerSample == 8 ? 0x80 : 0, size);
  // The old block is freed only after the new one exists, so a failed allocation leaves the buffer
  // unchanged.
  delete[] m_Data;
  m_Data = data;
  m_Size = size;
  return TRUE;
}

BOOL CMyAsioBuffer::Lock(DWORD position, DWORD size, void** first, DWORD* firstBytes, void** second,
                         DWORD* secondBytes) {
  if (first == nullptr || firstBytes == nullptr) return FALSE;
  *first = nullptr;
  *firstBytes = 0;
  if (second != nullptr) *second = nullptr;
  if (secondBytes != nullptr) *secondBytes = 0;
  if (position >= m_Size) return FALSE;
  size = std::min(size, m_Size);  // a larger size would give a second span running past the data
  *first = m_Data + position;
  *firstBytes = std::min(size, m_Size - position);
  // Example: with m_Size 100, position 80 and size 50, first gets 20 bytes at 80 and second gets
  // 30 bytes at the start. A size of 150 is first cut to 100, giving 20 and 80.
  if (*firstBytes < size && second != nullptr && secondBytes != nullptr) {
    *second = m_Data;
    *secondBytes = size - *firstBytes;
  }
  return TRUE;
}
