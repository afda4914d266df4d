// SystemTimeSeed: the kernel's system time as a random seed.
#include "driver/engine/system_time_seed.h"

std::atomic<ULONGLONG> g_SystemTimeSeed{0};

ULONG SystemTimeSeed() {
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  const ULONGLONG time = static_cast<ULONGLONG>(now.QuadPart);
  g_SystemTimeSeed.store(time, std::memory_order_relaxed);
  return static_cast<ULONG>(time & 0xFFFFFFFFu);
}
