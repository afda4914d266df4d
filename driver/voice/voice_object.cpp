// Pool placement of the voice processing objects.
#include "driver/voice/voice_object.h"

void* CVoiceObject::operator new(size_t size, POOL_TYPE poolType, ULONG tag) noexcept {
  void* p = ExAllocatePoolWithTag(poolType, size, tag);
  if (p != nullptr) RtlZeroMemory(p, size);
  return p;
}

void CVoiceObject::operator delete(void* p) {
  if (p != nullptr) ExFreePool(p);
}

void CVoiceObject::operator delete(void* p, POOL_TYPE, ULONG) {
  if (p != nullptr) ExFreePool(p);
}
