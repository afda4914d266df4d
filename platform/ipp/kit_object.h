// Shared pieces of the signal-processing stand-in: the identity word every
// transform and filter state starts with, and the aligned block allocator behind
// ippsMalloc.
#pragma once

#include <ippdefs.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ipp_kit {

// Identity words, one per kind of transform or state. The first field of every
// kit object, so a pointer of the wrong kind is caught before it is used.
enum : uint32_t {
  kIdFftC32fc = 0x46433346,  // "F3CF"
  kIdFftC32f = 0x46333246,
  kIdFftC64fc = 0x46433646,
  kIdDftC32fc = 0x44433344,
  kIdDftC64fc = 0x44433644,
  kIdIir64f = 0x49363449,
  kIdFir32f = 0x46323346,
};

struct KitObject {
  uint32_t id;
};

// Reads the identity word of whatever the caller passed.
inline bool HasId(const void* object, uint32_t id) {
  uint32_t word;
  std::memcpy(&word, object, sizeof(word));
  return word == id;
}

// Checks a caller's transform or state pointer: null, then kind.
inline IppStatus CheckObject(const void* object, uint32_t id) {
  if (object == nullptr) return ippStsNullPtrErr;
  return HasId(object, id) ? ippStsNoErr : ippStsContextMatchErr;
}

constexpr size_t kAlignment = 64;

// Aligned block of `bytes` (rounded up to the alignment); null on failure
// or for zero bytes. Released with FreeAligned.
void* AllocateAligned(size_t bytes);
void FreeAligned(void* block);

// True when [a, a + aBytes) and [b, b + bBytes) share any byte.
inline bool Overlaps(const void* a, size_t aBytes, const void* b, size_t bBytes) {
  auto x = reinterpret_cast<uintptr_t>(a);
  auto y = reinterpret_cast<uintptr_t>(b);
  return x < y + bBytes && y < x + aBytes;
}

}  // namespace ipp_kit
