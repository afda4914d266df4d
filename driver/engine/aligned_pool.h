// Aligned non-paged pool blocks for the effects engine and every effect
// object it creates: 16-byte aligned for the vector code, tagged "Wdm ", with
// the pool block's start kept just before the address handed out.
#pragma once
#include <new>

#include <wdm.h>

// Pool tag of every aligned block: the bytes 'W', 'd', 'm', ' ' in memory.
constexpr ULONG kEnginePoolTag = ' mdW';

// size + 40 bytes of non-paged pool; returns the first 16-byte aligned address
// at or above the block start + 24 and keeps the block start in the 8 bytes
// 24 bytes before it. The memory is not cleared. Null when the pool is empty.
void* AlignedPoolAlloc(SIZE_T size);
// Frees the pool block behind an AlignedPoolAlloc address; null is ignored.
void AlignedPoolFree(void* p);
// The framework's operator new: the same allocation.
void* AlignedNew(SIZE_T size);

// Allocates and constructs an effect object in an aligned block and runs its
// Init(); null when the pool is empty or Init fails (nothing stays allocated).
template <typename T, typename... Args>
T* AlignedCreate(Args... args) {
  void* block = AlignedPoolAlloc(sizeof(T));
  if (block == nullptr) return nullptr;
  T* object = new (block) T(args...);
  if (!object->Init()) {
    object->~T();
    AlignedPoolFree(object);
    return nullptr;
  }
  return object;
}

// Destroys an object made by AlignedCreate; null is ignored.
template <typename T>
void AlignedDestroy(T* object) {
  if (object == nullptr) return;
  object->~T();
  AlignedPoolFree(object);
}
