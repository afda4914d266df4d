// rand/srand of the Microsoft C runtime: one generator for the whole kernel,
// x = x * 214013 + 2531011, result (x >> 16) & 0x7FFF.
#include <wdm.h>

#include <atomic>

namespace {
std::atomic<uint32_t> g_state{1};
}

int KiCrtRand() {
  uint32_t x = g_state.load(std::memory_order_relaxed);
  uint32_t next;
  do {
    next = x * 214013u + 2531011u;
  } while (!g_state.compare_exchange_weak(x, next, std::memory_order_relaxed));
  return static_cast<int>((next >> 16) & 0x7FFF);
}

void KiCrtSrand(unsigned int seed) { g_state.store(seed, std::memory_order_relaxed); }
