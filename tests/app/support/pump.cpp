/*
 * Drains the current thread's message queue. Depending on Loop, each message is first offered to
 * the tooltips or to the PreTranslateMessage of its window and every ancestor. PumpFor repeats
 * that drain while sleeping on the queue until a deadline passes.
 */
#include "tests/app/support/pump.h"

#include <afxwin.h>

namespace apptest {
namespace {

bool TakenBeforeDispatch(MSG* msg, Loop loop) {
  if (loop == Loop::kToolTips) CWnd::RelayToolTipMessage(msg);
  if (loop != Loop::kPreTranslate) return false;
  for (HWND w = msg->hwnd; w != nullptr; w = ::GetParent(w)) {
    CWnd* window = CWnd::FromHandlePermanent(w);
    // The first window that takes the message stops both the walk and the dispatch.
    if (window != nullptr && window->PreTranslateMessage(msg)) return true;
  }
  return false;
}

}  // namespace

void Pump(Loop loop) {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (TakenBeforeDispatch(&msg, loop)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

void PumpFor(DWORD milliseconds, Loop loop) {
  const DWORD end = GetTickCount() + milliseconds;
  // The signed difference keeps the deadline test correct across the wrap of GetTickCount.
  while (static_cast<LONG>(end - GetTickCount()) > 0) {
    Pump(loop);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, end - GetTickCount(), QS_ALLINPUT);
  }
  Pump(loop);
}

}  // namespace apptest
