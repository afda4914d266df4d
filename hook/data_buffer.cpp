// myDataBuffer: Lock hands out the memory itself; Read copies around the end.
#include "hook/data_buffer.h"

#include <dsound.h>

#include <cstdint>
#include <cstring>
#include <new>

myDataBuffer::myDataBuffer() = default;

myDataBuffer::~myDataBuffer() { delete[] m_Memory; }

HRESULT myDataBuffer::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (iid == IID_IUnknown || iid == IID_IDataBuffer) {
    *out = static_cast<IDataBuffer*>(this);
  } else if (iid == IID_IDataTransfer) {
    *out = static_cast<IDataTransfer*>(this);
  } else {
    return E_INVALIDARG;
  }
  AddRef();
  return S_OK;
}

ULONG myDataBuffer::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_RefCount)); }

ULONG myDataBuffer::Release() {
  const LONG count = InterlockedDecrement(&m_RefCount);
  if (count == 0) delete this;
  return static_cast<ULONG>(count);
}

HRESULT myDataBuffer::Allocate(DWORD size, DWORD bitsPerSample) {
  if (size == 0) size = 0x8000;
  if (size != m_Size || m_Memory == nullptr) {
    delete[] m_Memory;
    m_Memory = new (std::nothrow) BYTE[size];
    m_Size = m_Memory != nullptr ? size : 0;
    if (m_Memory != nullptr) std::memset(m_Memory, bitsPerSample == 8 ? 0x80 : 0, size);
    m_WriteCursor = 0;
  }
  return m_Memory != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT myDataBuffer::Lock(DWORD offset, DWORD bytes, LPVOID* region1, LPDWORD length1, LPVOID* region2,
                           LPDWORD length2, DWORD flags) {
  if (region1 == nullptr || length1 == nullptr) return E_INVALIDARG;
  if (flags & DSBLOCK_ENTIREBUFFER) bytes = m_Size;
  if (flags & DSBLOCK_FROMWRITECURSOR) offset = m_WriteCursor;
  if (m_Memory == nullptr || offset >= m_Size) return E_INVALIDARG;
  // No more than the buffer holds: a longer second region would run past the memory.
  if (bytes > m_Size) bytes = m_Size;
  *region1 = m_Memory + offset;
  if (static_cast<ULONGLONG>(offset) + bytes > m_Size) {
    *length1 = m_Size - offset;
    if (region2 != nullptr) *region2 = m_Memory;
    if (length2 != nullptr) *length2 = bytes - *length1;
  } else {
    *length1 = bytes;
    if (region2 != nullptr) *region2 = nullptr;
    if (length2 != nullptr) *length2 = 0;
  }
  return S_OK;
}

HRESULT myDataBuffer::Unlock(LPVOID region1, DWORD length1, LPVOID, DWORD length2) {
  if (m_Size == 0) return S_OK;  // no memory: nothing to take a cursor modulo
  // Any region 1, even one that is not this buffer's, gives a cursor inside
  // the buffer; addresses are taken as unsigned numbers, never dereferenced.
  const ULONGLONG end = static_cast<ULONGLONG>(reinterpret_cast<uintptr_t>(region1)) + length1 + length2 -
                        static_cast<ULONGLONG>(reinterpret_cast<uintptr_t>(m_Memory));
  m_WriteCursor = static_cast<DWORD>(end % m_Size);
  return S_OK;
}

DWORD myDataBuffer::Read(BYTE* destination, DWORD bytes, DWORD position) {
  if (m_Memory == nullptr || destination == nullptr || bytes == 0 || position >= m_Size) return 0;
  // Continues at the start as often as needed, so a source shorter than the
  // read is repeated, never read past.
  DWORD done = 0;
  while (done < bytes) {
    const DWORD run = (bytes - done) < (m_Size - position) ? (bytes - done) : (m_Size - position);
    std::memcpy(destination + done, m_Memory + position, run);
    done += run;
    position = (position + run) % m_Size;
  }
  return bytes;
}
