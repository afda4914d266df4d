// A fixed-length array in non-paged pool, owned by one voice object: zeroed
// when allocated, freed with its owner. Owners allocate every array in their
// constructor and report a failure through IsValid, so the data path never
// allocates and never meets a missing buffer.
#pragma once
#include <wdm.h>

#include "driver/voice/voice_object.h"

template <typename T>
class CPoolArray {
 public:
  CPoolArray() = default;
  ~CPoolArray() { Free(); }
  CPoolArray(const CPoolArray&) = delete;
  CPoolArray& operator=(const CPoolArray&) = delete;

  // False (and no array) when the pool is exhausted or count is 0.
  bool Allocate(size_t count, ULONG tag = kVoiceCorePoolTag) {
    Free();
    if (count == 0) return false;
    m_p = static_cast<T*>(ExAllocatePoolWithTag(NonPagedPool, count * sizeof(T), tag));
    if (m_p == nullptr) return false;
    RtlZeroMemory(m_p, count * sizeof(T));
    m_Count = count;
    return true;
  }
  void Free() {
    if (m_p != nullptr) ExFreePool(m_p);
    m_p = nullptr;
    m_Count = 0;
  }

  T* Get() const { return m_p; }
  operator T*() const { return m_p; }
  size_t Count() const { return m_Count; }

 private:
  T* m_p = nullptr;
  size_t m_Count = 0;
};
