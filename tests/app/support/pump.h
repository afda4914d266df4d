// The message loop of the application's tests: the thread's queue run until
// it is empty, as the program's own loop would run it.
#pragma once
#include <windows.h>

namespace apptest {

// What the loop offers each message before it is dispatched.
enum class Loop {
  kPlain,         // TranslateMessage, then DispatchMessage
  kPreTranslate,  // first the PreTranslateMessage of its window and those above it (MFC's loop)
  kToolTips,      // first the tooltips (CWnd::RelayToolTipMessage), as the thread loop does
};

// Until the queue is empty.
void Pump(Loop loop = Loop::kPlain);

// Lets `milliseconds` of the machine's time pass, running what comes due
// (timers included) as it comes.
void PumpFor(DWORD milliseconds, Loop loop = Loop::kPlain);

}  // namespace apptest
