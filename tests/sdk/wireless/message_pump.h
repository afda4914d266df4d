// Message pumping for the wireless tests, on the machine's clock.
#pragma once
#include <windows.h>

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

// Pumps in 10 ms steps until the condition holds, for at most `ms` of the
// machine's time. The fake receiver and the library wait for datagrams on the
// machine's semaphores from machine threads, so nothing runs ahead of them.
inline bool PumpMessagesUntil(const std::function<bool()>& condition, DWORD ms = 3000) {
  for (DWORD waited = 0; !condition(); waited += 10) {
    if (waited >= ms) return false;
    PumpMessages(10);
  }
  return true;
}

}  // namespace wirelesstest
