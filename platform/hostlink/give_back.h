// The host's one rule for memory a leaving program freed: the allocator
// keeps freed blocks in its threads' arenas unless told to give them back,
// so a leave that freed at least a mebibyte asks it to.
#pragma once
#include <cstddef>

namespace hostlink {

constexpr size_t kGiveBackAfterBytes = 1u << 20;

// `freed` bytes went with a leave (records counted as the host holds them).
void GiveMemoryBackAfter(size_t freed);

// What leaves counted as freed since the host started, and how many of them
// had the allocator give memory back: the host's own account of its give-back.
struct GivenBack {
  size_t Leaves = 0;
  size_t Bytes = 0;
  size_t Trims = 0;
};
GivenBack MemoryGivenBack();

}  // namespace hostlink
