// CByteRing: the lock-free byte ring of one dump file. One producer (the
// capture path, at dispatch level) and one consumer (the writer thread):
// the producer moves only the write position, the consumer only the read
// position, and the free space is updated with interlocked adds by both.
#pragma once
#include <wdm.h>

#include "driver/voice/voice_object.h"

// "eliF": ring headers and write-chunk buffers; "0tlf": ring data.
constexpr ULONG kDumpChunkPoolTag = 'File';
constexpr ULONG kDumpRingDataPoolTag = 'flt0';

class CByteRing : public CVoiceObject {
 public:
  static constexpr ULONG kDumpRingSize = 16384;

  // A ring of `size` zeroed bytes; null when the pool is exhausted.
  static CByteRing* Create(ULONG size);
  virtual ~CByteRing();

  // Producer: stores min(n, free space) bytes and returns that count.
  ULONG Write(const void* data, ULONG n);
  // Consumer: takes n <= Pending() bytes into `out`.
  ULONG Read(void* out, ULONG n);

  ULONG Size() const { return m_Size; }
  ULONG FreeSpace() const { return static_cast<ULONG>(InterlockedCompareExchange(&m_nFreeSpace, 0, 0)); }
  ULONG Pending() const { return m_Size - FreeSpace(); }

 private:
  CByteRing() = default;

  PUCHAR m_pData = nullptr;
  ULONG m_ReadPosition = 0;
  ULONG m_WritePosition = 0;
  ULONG m_Size = 0;
  mutable LONG volatile m_nFreeSpace = 0;
};
