// Thread message queues: which message a thread gets next (sent messages
// first, then posted, input, quit, paint and timers, as Windows orders them),
// waiting for one on the machine's clock, and sending to another thread.
#include "user32/message_queue.h"

#include <algorithm>
#include <map>

#include "user32/keyboard_state.h"
#include "user32/station_link.h"
#include "user32/user32_module.h"
#include "user32/window_station.h"

namespace w32::user {
namespace {

// Thread id to queue, read and changed only under StationLock. It is never freed.
std::map<DWORD, std::shared_ptr<ThreadQueue>>& Queues() {
  static auto* queues = new std::map<DWORD, std::shared_ptr<ThreadQueue>>;
  return *queues;
}

// The caller holds StationLock. Only the first completion counts, and setting Done wakes a sender
// waiting in SendToOtherThread.
void CompleteLocked(SentMessage& message, LRESULT result) {
  if (message.Completed) return;
  message.Completed = true;
  message.Result = result;
  KeSetEvent(&message.Done, IO_NO_INCREMENT, FALSE);
}

// A thread that ends takes its windows and its queue with it; whoever waits
// for a message it was sent gets 0.
void EndThreadQueue(const std::shared_ptr<ThreadQueue>& queue) {
  std::vector<std::unique_ptr<Window>> gone;
  std::deque<std::shared_ptr<SentMessage>> unserved;
  {
    std::lock_guard<std::mutex> guard(StationLock());
    // Cleared first, so PostToQueueLocked and SendToOtherThread turn this queue away from now on.
    queue->Alive = false;
    Queues().erase(queue->ThreadId);
    std::vector<uint32_t> windows = ThreadWindowsLocked(queue->ThreadId);
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
      std::unique_ptr<Window> window = RemoveWindowLocked(*it);
      if (window != nullptr && window->Class != nullptr) --window->Class->Windows;
      gone.push_back(std::move(window));
    }
    unserved.swap(queue->Sent);
    queue->Timers.clear();
  }
  // Completed outside the lock, because FinishSent takes StationLock itself and OnReply may call
  // back in; delivered=false tells the sender the window never saw them.
  for (auto& sent : unserved) FinishSent(sent, 0, false);
  for (auto& window : gone) {
    // Only windows whose parent is the desktop are withdrawn. The window objects themselves are
    // destroyed when gone goes out of scope.
    if (window != nullptr && window->Parent == DesktopHandle()) WithdrawWindow(window->Handle);
  }
}

// Its thread_local destructor ends the queue when the thread exits, unless EndCurrentThreadQueue
// got there first.
struct QueueHolder {
  std::shared_ptr<ThreadQueue> Queue;
  ~QueueHolder() {
    if (Queue != nullptr) EndThreadQueue(Queue);
  }
};

thread_local QueueHolder t_queue;

}  // namespace

void EndCurrentThreadQueue() {
  if (t_queue.Queue == nullptr) return;
  EndThreadQueue(t_queue.Queue);
  // The reset keeps the holder's destructor from ending the queue twice; a later CurrentQueue on
  // this thread makes a fresh queue.
  t_queue.Queue.reset();
}

namespace {

// Both bounds 0 means no range filter at all.
bool InRange(UINT message, UINT min, UINT max) { return (min == 0 && max == 0) || (message >= min && message <= max); }

// A null filter takes everything, and -1 takes only messages with no window. Any other filter
// takes that window and its descendants; the caller holds StationLock for IsChildLocked.
bool WindowMatches(HWND filter, HWND target) {
  if (filter == nullptr) return true;
  if (filter == reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1))) return target == nullptr;
  return ToHandle(target) == ToHandle(filter) || IsChildLocked(ToHandle(filter), ToHandle(target));
}

// Takes the oldest match in FIFO order. Without remove it only copies, so a peek leaves the queue
// unchanged.
bool TakeFrom(std::deque<MSG>& messages, MSG* out, HWND filter, UINT min, UINT max, bool remove) {
  for (auto it = messages.begin(); it != messages.end(); ++it) {
    if (!InRange(it->message, min, max) || !WindowMatches(filter, it->hwnd)) continue;
    *out = *it;
    if (remove) messages.erase(it);
    return true;
  }
  return false;
}

// The keyboard's states queued before input entry `index`, which the thread
// reads now, become its keys in turn; returns that entry's index then.
size_t KeyboardReadUpTo(ThreadQueue& queue, size_t index) {
  // Keyboard entries are applied in queue order and erased, and the others are stepped over.
  // Example: Input [K1, M, K2, X] with index 3 applies K1 (index 2), skips M, applies K2 (index 1)
  // and returns 1, where X now sits.
  for (size_t i = 0; i < index;) {
    if (queue.Input[i].Keyboard == nullptr) {
      ++i;
      continue;
    }
    SetThreadKeys(queue.ThreadId, *queue.Input[i].Keyboard);
    queue.Input.erase(queue.Input.begin() + static_cast<std::ptrdiff_t>(i));
    --index;
  }
  return index;
}

// A keyboard's state with no input left before it is the thread's now.
void TakeLeadingKeyboardStates(ThreadQueue& queue) {
  // Stops at the first entry that is not a keyboard state.
  while (!queue.Input.empty() && queue.Input.front().Keyboard != nullptr) {
    SetThreadKeys(queue.ThreadId, *queue.Input.front().Keyboard);
    queue.Input.pop_front();
  }
}

// Input as the thread reads it: mouse input and keys from the screen routed
// now; a key no window may take (all disabled under a modal dialog) is dropped.
// A key's state changes as it is taken, with what it typed when it came from the screen.
bool TakeInput(ThreadQueue& queue, MSG* out, HWND filter, UINT min, UINT max, bool remove) {
  // Keyboard states are skipped here; they are applied when a later entry is taken.
  for (size_t i = 0; i < queue.Input.size();) {
    const InputMessage& in = queue.Input[i];
    if (in.Keyboard != nullptr) {
      ++i;
      continue;
    }
    // Screen mouse input (ScreenTop set) is routed to the window under the point now, at read
    // time.
    MSG m = in.ScreenTop != 0 ? RouteScreenMouseLocked(queue.ThreadId, in) : static_cast<const MSG&>(in);
    // Kept: taking the keyboard's states before it moves the entry.
    const w32::display::KeyText text = in.Text;
    const bool fromScreen = in.ToFocus;
    // With no window to take the key, the states queued before it are applied and the key's state
    // is noted. The entry is then erased, and the loop goes on at the same index without
    // advancing.
    if (in.ToFocus && !RouteScreenKeyLocked(queue.ThreadId, &m)) {
      i = KeyboardReadUpTo(queue, i);
      NoteKeyRead(queue.ThreadId, m, &text);  // the key's state still changes
      queue.Input.erase(queue.Input.begin() + static_cast<std::ptrdiff_t>(i));
      TakeLeadingKeyboardStates(queue);
      continue;
    }
    // Entries outside the filter stay queued for a later read.
    if (!InRange(m.message, min, max) || !WindowMatches(filter, m.hwnd)) {
      ++i;
      continue;
    }
    *out = m;
    // A peek returns the routed message but leaves the entry queued and the key state unchanged.
    if (remove) {
      i = KeyboardReadUpTo(queue, i);
      queue.Input.erase(queue.Input.begin() + static_cast<std::ptrdiff_t>(i));
      NoteKeyRead(queue.ThreadId, m, fromScreen ? &text : nullptr);
    }
    return true;
  }
  return false;
}

}  // namespace

// Interrupt time counts in 100-ns units, so milliseconds times 10000 converts to it.
int64_t InterruptNow() { return static_cast<int64_t>(KeQueryInterruptTime()); }

// Made on first use by each thread, after user32 is loaded, and registered under StationLock.
std::shared_ptr<ThreadQueue> CurrentQueue() {
  if (t_queue.Queue == nullptr) {
    LoadUser32();
    auto queue = std::make_shared<ThreadQueue>();
    queue->ThreadId = GetCurrentThreadId();
    std::lock_guard<std::mutex> guard(StationLock());
    Queues()[queue->ThreadId] = queue;
    t_queue.Queue = std::move(queue);
  }
  return t_queue.Queue;
}

// The caller holds StationLock. Null for a thread that has no queue.
std::shared_ptr<ThreadQueue> QueueOfLocked(DWORD threadId) {
  auto it = Queues().find(threadId);
  return it == Queues().end() ? nullptr : it->second;
}

void WakeQueue(ThreadQueue& queue) { KeSetEvent(&queue.Wake, IO_NO_INCREMENT, FALSE); }

// A message already completed returns here, so OnReply runs at most once per message, and it runs
// outside the lock.
void FinishSent(const std::shared_ptr<SentMessage>& message, LRESULT result, bool delivered) {
  {
    std::lock_guard<std::mutex> guard(StationLock());
    if (message->Completed) return;
    CompleteLocked(*message, result);
  }
  if (message->OnReply) message->OnReply(result, delivered);
}

// Takes one message at a time and releases the lock while the window procedure runs, so that
// procedure can itself send and serve messages. Serving grows and shrinks as a stack in that
// nesting. Started tells a sender that times out not to pull the message back.
bool ServeSentMessages(ThreadQueue& queue) {
  bool served = false;
  for (;;) {
    std::shared_ptr<SentMessage> message;
    {
      std::lock_guard<std::mutex> guard(StationLock());
      if (queue.Sent.empty()) break;
      message = queue.Sent.front();
      queue.Sent.pop_front();
      message->Started = true;
      queue.Serving.push_back(message);
    }
    const LPARAM lParam =
        message->LParamIsPayload ? reinterpret_cast<LPARAM>(message->Payload.data()) : message->LParam;
    const LRESULT result =
        message->Serve ? message->Serve(*message) : Deliver(message->Window, message->Message, message->WParam, lParam);
    {
      std::lock_guard<std::mutex> guard(StationLock());
      queue.Serving.pop_back();
    }
    FinishSent(message, result, true);
    served = true;
  }
  return served;
}

bool SendToOtherThread(HWND window, DWORD thread, std::shared_ptr<SentMessage> message, DWORD timeout,
                       LRESULT* result) {
  std::shared_ptr<ThreadQueue> target;
  {
    std::lock_guard<std::mutex> guard(StationLock());
    target = QueueOfLocked(thread);
    if (target == nullptr || !target->Alive || FindWindowLocked(window) == nullptr) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    target->Sent.push_back(message);
  }
  WakeQueue(*target);
  // A send that wants no reply returns true once the message is queued.
  if (!message->WantsReply) return true;

  // While waiting, this thread serves messages sent to it, so two threads sending to each other
  // both keep moving.
  std::shared_ptr<ThreadQueue> self = CurrentQueue();
  // Deadline in 100-ns units: a 50 ms timeout lies 500000 ahead. For INFINITE it stays 0 and
  // unused.
  const int64_t deadline = timeout == INFINITE ? 0 : InterruptNow() + static_cast<int64_t>(timeout) * 10000;
  for (;;) {
    ServeSentMessages(*self);
    {
      std::lock_guard<std::mutex> guard(StationLock());
      if (message->Completed) {
        *result = message->Result;
        return true;
      }
    }
    // Either new sent messages for this thread or the reply wakes the wait.
    PVOID objects[2] = {&self->Wake, &message->Done};
    LARGE_INTEGER wait;
    PLARGE_INTEGER waitPointer = nullptr;
    if (timeout != INFINITE) {
      // A negative value is a relative wait; it is clamped at 0, so a passed deadline polls once.
      wait.QuadPart = -std::max<int64_t>(deadline - InterruptNow(), 0);
      waitPointer = &wait;
    }
    // Any wake other than a timeout loops back to serve and check again.
    if (KeWaitForMultipleObjects(2, objects, WaitAny, UserRequest, UserMode, FALSE, waitPointer, nullptr) !=
        STATUS_TIMEOUT) {
      continue;
    }
    std::lock_guard<std::mutex> guard(StationLock());
    if (message->Completed) {
      *result = message->Result;
      return true;
    }
    // Not served in time: one not yet started never reaches the window.
    message->Abandoned = true;
    // A message already being served is left with the serving thread.
    if (!message->Started) std::erase(target->Sent, message);
    SetLastError(ERROR_TIMEOUT);
    return false;
  }
}

// Time until the earliest timer in 100-ns units: 0 when one is overdue, -1 with no timers. The
// caller holds StationLock.
int64_t TimeToNextTimerLocked(const ThreadQueue& queue) {
  if (queue.Timers.empty()) return -1;
  int64_t due = queue.Timers.front().Due;
  for (const Timer& t : queue.Timers) due = std::min(due, t.Due);
  return std::max<int64_t>(due - InterruptNow(), 0);
}

bool FetchMessage(ThreadQueue& queue, MSG* message, HWND filter, UINT min, UINT max, UINT flags) {
  const bool remove = (flags & PM_REMOVE) != 0;
  // The upper 16 bits choose the kinds (QS_* shifted left 16); 0 means every kind.
  const UINT kinds = flags >> 16;
  auto wants = [kinds](UINT qs) { return kinds == 0 || (kinds & qs) != 0; };
  // Sent messages are served before the lock is taken and count as no message returned.
  if (wants(QS_SENDMESSAGE)) ServeSentMessages(queue);

  std::lock_guard<std::mutex> guard(StationLock());
  // The keys as of the input read so far, whatever message is read now.
  TakeLeadingKeyboardStates(queue);
  if (wants(QS_POSTMESSAGE) && TakeFrom(queue.Posted, message, filter, min, max, remove)) {
    queue.LastMessageTime = message->time;
    queue.LastMessagePos = message->pt;
    return true;
  }
  if (wants(QS_INPUT) && TakeInput(queue, message, filter, min, max, remove)) {
    queue.LastMessageTime = message->time;
    queue.LastMessagePos = message->pt;
    return true;
  }
  // WM_QUIT comes only after the posted and input messages are gone; without PM_REMOVE it stays
  // pending.
  if (wants(QS_POSTMESSAGE) && queue.QuitPosted) {
    *message = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue.QuitCode), 0, GetTickCount(), {}};
    if (remove) queue.QuitPosted = false;
    return true;
  }
  // WM_PAINT is made up here, not queued: the first visible window with a pending update, in the
  // thread's window order.
  if (wants(QS_PAINT) && InRange(WM_PAINT, min, max)) {
    for (uint32_t handle : ThreadWindowsLocked(queue.ThreadId)) {
      Window* w = FindWindowLocked(handle);
      if (w == nullptr || !w->UpdatePending || !IsVisibleLocked(*w) || !WindowMatches(filter, ToHwnd(handle))) continue;
      // Stays until the window validates itself (BeginPaint or ValidateRect).
      *message = MSG{ToHwnd(handle), WM_PAINT, 0, 0, GetTickCount(), {}};
      return true;
    }
  }
  // Only due timers count; among those the filter passes, the earliest due wins.
  if (wants(QS_TIMER) && InRange(WM_TIMER, min, max)) {
    const int64_t now = InterruptNow();
    Timer* next = nullptr;
    for (Timer& t : queue.Timers) {
      if (t.Due > now || !WindowMatches(filter, t.Window != 0 ? ToHwnd(t.Window) : nullptr)) continue;
      if (next == nullptr || t.Due < next->Due) next = &t;
    }
    if (next != nullptr) {
      *message = MSG{next->Window != 0 ? ToHwnd(next->Window) : nullptr, WM_TIMER, next->Id,
                     reinterpret_cast<LPARAM>(next->Proc), GetTickCount(), {}};
      if (remove) {
        // One WM_TIMER per elapse; a thread that fell behind gets no burst.
        const int64_t period = static_cast<int64_t>(next->Elapse) * 10000;
        next->Due += period;
        if (next->Due <= now) next->Due = now + period;
      }
      message->pt = queue.LastMessagePos;  // a timer moves no cursor
      queue.LastMessageTime = message->time;
      return true;
    }
  }
  return false;
}

// Returns true when woken or when a timer comes due during the wait, and false on a plain timeout.
bool WaitForQueue(ThreadQueue& queue, DWORD milliseconds, bool timers) {
  int64_t untilTimer = -1;
  if (timers) {
    std::lock_guard<std::mutex> guard(StationLock());
    untilTimer = TimeToNextTimerLocked(queue);
  }
  // A timer is already due, so there is no wait at all.
  if (untilTimer == 0) return true;
  int64_t limit = milliseconds == INFINITE ? -1 : static_cast<int64_t>(milliseconds) * 10000;
  // Example: a 1000 ms limit and a timer due in 300 ms wait 300 ms and return true even when the
  // wait times out.
  const bool timerFirst = untilTimer > 0 && (limit < 0 || untilTimer < limit);
  if (timerFirst) limit = untilTimer;
  LARGE_INTEGER wait;
  wait.QuadPart = -limit;
  const NTSTATUS status =
      KeWaitForSingleObject(&queue.Wake, UserRequest, UserMode, FALSE, limit < 0 ? nullptr : &wait);
  return status != STATUS_TIMEOUT || timerFirst;
}

size_t TimerCountLocked() {
  size_t count = 0;
  // Timers of every thread's queue; the caller holds StationLock.
  for (auto& [thread, queue] : Queues()) count += queue->Timers.size();
  return count;
}

bool PostToQueueLocked(ThreadQueue& queue, const MSG& message, bool input) {
  // Windows' default quota of posted messages a queue may hold.
  constexpr size_t kQuota = 10000;
  // Input and posted messages each have their own quota.
  const size_t held = input ? queue.Input.size() : queue.Posted.size();
  if (!queue.Alive || held >= kQuota) {
    SetLastError(queue.Alive ? ERROR_NOT_ENOUGH_QUOTA : ERROR_INVALID_THREAD_ID);
    return false;
  }
  if (input) {
    InputMessage m;
    // Only the MSG part is set; routing, text and keyboard fields keep their defaults until the
    // callers below fill them.
    static_cast<MSG&>(m) = message;
    queue.Input.push_back(m);
  } else {
    queue.Posted.push_back(message);
  }
  return true;
}

bool PostScreenMouseLocked(ThreadQueue& queue, const InputMessage& message) {
  // A move to the same top-level window with the same button state (wParam) replaces the last
  // queued move. A slow reader then gets only the latest position.
  if (message.message == WM_MOUSEMOVE && !queue.Input.empty()) {
    InputMessage& last = queue.Input.back();
    if (last.message == WM_MOUSEMOVE && last.ScreenTop == message.ScreenTop && last.wParam == message.wParam) {
      last = message;
      return true;
    }
  }
  if (!PostToQueueLocked(queue, message, true)) return false;
  // Overwrites the plain copy with the full entry, ScreenTop included.
  queue.Input.back() = message;
  return true;
}

bool PostScreenKeyLocked(ThreadQueue& queue, const MSG& message, const w32::display::KeyText& text) {
  if (!PostToQueueLocked(queue, message, true)) return false;
  // ToFocus marks the key to be routed to the focus when it is read, not now.
  queue.Input.back().ToFocus = true;
  queue.Input.back().Text = text;
  return true;
}

bool PostKeyboardStateLocked(ThreadQueue& queue, std::shared_ptr<const KeyboardKeys> keys) {
  // An empty MSG carrying the keys; it takes effect when input after it is read.
  if (!PostToQueueLocked(queue, MSG{}, true)) return false;
  queue.Input.back().Keyboard = std::move(keys);
  return true;
}

bool IsChildOrSelfLocked(HWND filter, HWND target) { return WindowMatches(filter, target); }

void PurgeWindowLocked(ThreadQueue& queue, uint32_t window) {
  // Drops the window's posted messages and its timers, along with the input aimed at it.
  auto forWindow = [window](const MSG& m) { return ToHandle(m.hwnd) == window; };
  std::erase_if(queue.Posted, forWindow);
  // Input from the screen goes with the top-level window it came to; the
  // window under the point is found when it is read.
  std::erase_if(queue.Input, [window](const InputMessage& m) {
    if (m.ToFocus || m.Keyboard != nullptr) return false;  // a key is the thread's, whichever window it came to
    return m.ScreenTop != 0 ? m.ScreenTop == window : ToHandle(m.hwnd) == window;
  });
  std::erase_if(queue.Timers, [window](const Timer& t) { return t.Window == window; });
}

}  // namespace w32::user
