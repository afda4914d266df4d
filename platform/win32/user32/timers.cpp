// Window and thread timers on the machine's virtual clock. A timer lives in
// the queue of the thread that owns its window (the caller's for a thread
// timer) and becomes WM_TIMER only when that queue is otherwise empty.
#include <w32sim/user.h>

#include "user32/message_queue.h"
#include "user32/window_station.h"

#include <algorithm>

using namespace w32::user;

namespace {

constexpr size_t kTimersPerThread = 10000;

// The queue a timer of `window` lives in; null with the error set.
std::shared_ptr<ThreadQueue> QueueForTimerLocked(HWND window) {
  if (window == nullptr) return QueueOfLocked(GetCurrentThreadId());
  Window* w = FindWindowLocked(window);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (w->ProcessId != CurrentProcess()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  std::shared_ptr<ThreadQueue> queue = QueueOfLocked(w->ThreadId);
  if (queue == nullptr) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return queue;
}

}  // namespace

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC timerProc) {
  CurrentQueue();
  elapse = std::clamp<UINT>(elapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
  std::shared_ptr<ThreadQueue> queue;
  UINT_PTR result;
  {
    std::lock_guard<std::mutex> guard(StationLock());
    queue = QueueForTimerLocked(window);
    if (queue == nullptr) return 0;
    const uint32_t handle = window != nullptr ? ToHandle(window) : 0;
    Timer* existing = nullptr;
    for (Timer& t : queue->Timers) {
      if (t.Window == handle && t.Id == id) existing = &t;
    }
    if (existing == nullptr && window == nullptr) {
      // A new thread timer gets an id of its own; the caller's is ignored.
      id = 1;
      for (bool taken = true; taken; ++id) {
        taken = false;
        for (const Timer& t : queue->Timers) taken = taken || (t.Window == 0 && t.Id == id);
        if (!taken) break;
      }
    }
    if (existing == nullptr) {
      if (queue->Timers.size() >= kTimersPerThread) {
        SetLastError(ERROR_NO_TIMER_RESOURCES);
        return 0;
      }
      queue->Timers.push_back(Timer{handle, id, 0, nullptr, 0});
      existing = &queue->Timers.back();
    }
    existing->Elapse = elapse;
    existing->Proc = timerProc;
    existing->Due = InterruptNow() + static_cast<int64_t>(elapse) * 10000;
    result = window == nullptr ? id : (id != 0 ? id : 1);
  }
  WakeQueue(*queue);
  return result;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
  std::lock_guard<std::mutex> guard(StationLock());
  std::shared_ptr<ThreadQueue> queue = QueueForTimerLocked(window);
  if (queue == nullptr) return FALSE;
  const uint32_t handle = window != nullptr ? ToHandle(window) : 0;
  const size_t before = queue->Timers.size();
  std::erase_if(queue->Timers, [&](const Timer& t) { return t.Window == handle && t.Id == id; });
  if (queue->Timers.size() == before) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

size_t w32sim::LiveTimerCount() {
  std::lock_guard<std::mutex> guard(StationLock());
  return TimerCountLocked();
}

size_t w32sim::LiveWindowCount() {
  std::lock_guard<std::mutex> guard(StationLock());
  return WindowCountLocked();
}
