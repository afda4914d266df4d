// Aligned pool blocks: the layout below is relied on by AlignedPoolFree only,
// so it stays private to this file.
#include "driver/engine/aligned_pool.h"

#include <cstdint>
#include <cstring>

namespace {

// Room for the alignment slack (up to 15 bytes) and the 24-byte header whose
// first 8 bytes hold the pool block start.
constexpr SIZE_T kOverhead = 40;
constexpr uintptr_t kHeaderBytes = 24;

}  // namespace

void* AlignedPoolAlloc(SIZE_T size) {
  if (size > static_cast<SIZE_T>(-1) - kOverhead) return nullptr;
  void* block = ExAllocatePoolWithTag(NonPagedPool, size + kOverhead, kEnginePoolTag);
  if (block == nullptr) return nullptr;
  uintptr_t start = reinterpret_cast<uintptr_t>(block);
  uintptr_t aligned = (start + kHeaderBytes + 15) & ~static_cast<uintptr_t>(15);
  std::memcpy(reinterpret_cast<void*>(aligned - kHeaderBytes), &block, sizeof(block));
  return reinterpret_cast<void*>(aligned);
}

void AlignedPoolFree(void* p) {
  if (p == nullptr) return;
  void* block;
  std::memcpy(&block, static_cast<unsigned char*>(p) - kHeaderBytes, sizeof(block));
  ExFreePoolWithTag(block, kEnginePoolTag);
}

void* AlignedNew(SIZE_T size) { return AlignedPoolAlloc(size); }
