// Pool placement of the voice processing objects: every core, estimator and
// filter lives in non-paged pool under its owner's tag, and a failed
// allocation gives a null object instead of an exception.
#pragma once
#include <wdm.h>

// "VOIP": the voice processor, its property objects, its cores and dump files.
constexpr ULONG kVoicePoolTag = 'PIOV';
// "WAEC": everything the cores own.
constexpr ULONG kVoiceCorePoolTag = 'CEAW';

class CVoiceObject {
 public:
  // Zeroed non-paged (or other) pool; null when the pool is exhausted.
  static void* operator new(size_t size, POOL_TYPE poolType, ULONG tag) noexcept;
  static void operator delete(void* p);
  static void operator delete(void* p, POOL_TYPE poolType, ULONG tag);
};
