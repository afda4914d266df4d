// kernel32's clocks, all read from the machine's one virtual clock.
#include <windows.h>
#include <wdm.h>

#include <atomic>

#include <w32sim/machine.h>

namespace {
// Milliseconds added to every tick count, so a run can begin at a later uptime.
std::atomic<uint64_t> g_tickOffset{0};
}

void w32sim::SetTickCountOffset(uint64_t milliseconds) { g_tickOffset = milliseconds; }

// Interrupt time is in 100 ns units, so 25,000,000 units give 2,500 ms before the offset.
ULONGLONG GetTickCount64() { return KeQueryInterruptTime() / 10000 + g_tickOffset.load(); }

// Truncated to 32 bits, so it wraps after 2^32 ms.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (count == nullptr) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  *count = KeQueryPerformanceCounter(nullptr);
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (frequency == nullptr) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  // The frequency comes back through the out parameter.
  KeQueryPerformanceCounter(frequency);
  return TRUE;
}

void GetSystemTimeAsFileTime(LPFILETIME time) {
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  time->dwLowDateTime = now.LowPart;
  time->dwHighDateTime = static_cast<DWORD>(now.HighPart);
}
