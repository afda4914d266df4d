// Message pumping for the wireless tests, on the machine's clock.
#pragma once
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>

namespace wirelesstest {

// Lets `ms` of the machine's time pass, dispatching this thread's messages.
inline void PumpMessages(DWORD ms) {
  const DWORD end = GetTickCount() + ms;
  for (;;) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    const DWORD now = GetTickCount();
    if (static_cast<int32_t>(end - now) <= 0) return;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, end - now, QS_ALLINPUT);
  }
}

// Pumps in 10 ms steps until the condition holds. Gives up only once `ms` of
// the machine's time and as much host time have passed: the fake receiver's
// threads run outside the machine, and on a loaded host the machine's time
// can run ahead of them.
inline bool PumpMessagesUntil(const std::function<bool()>& condition, DWORD ms = 3000) {
  const auto start = std::chrono::steady_clock::now();
  for (DWORD waited = 0; !condition(); waited += 10) {
    if (waited >= ms && std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(ms)) return false;
    PumpMessages(10);
  }
  return true;
}

}  // namespace wirelesstest
