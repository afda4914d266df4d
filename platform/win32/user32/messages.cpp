// Sending, posting and reading messages: SendMessage calls the procedure
// directly on the window's own thread and otherwise goes through that
// thread's queue (with the data of pointer messages copied); PostMessage
// queues; GetMessage and PeekMessage read in Windows' order; DispatchMessage
// hands a message to its window procedure or its timer procedure.
#include <cstring>

#include "base/user_objects.h"
#include "user32/atom_table.h"
#include "user32/cross_program_messages.h"
#include "user32/keyboard_state.h"
#include "user32/message_queue.h"
#include "user32/message_trace.h"
#include "user32/station_link.h"
#include "user32/ui_hooks.h"
#include "user32/window_station.h"

using namespace w32::user;

bool w32::user::CarriesPointer(UINT message, WPARAM wParam) {
  // Only messages below WM_USER can count as carrying a pointer, so registered and application
  // messages are never refused as sync-only or copied.
  return message < WM_USER && CrossingOf(message, wParam) != Crossing::Plain;
}

namespace {

// A filter of -1 is passed on to FetchMessage as it stands, without being checked as a window
// handle.
const HWND kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1));

// A message for another thread, with what its parameters point at copied.
std::shared_ptr<SentMessage> MakeSent(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto sent = std::make_shared<SentMessage>();
  sent->Window = window;
  sent->Message = message;
  sent->WParam = wParam;
  sent->LParam = lParam;
  // A zero lParam points at nothing, so nothing is copied and the receiver sees zero.
  if (lParam == 0) return sent;
  if (message == WM_SETTEXT) {
    const char* text = reinterpret_cast<const char*>(lParam);
    // The string is copied with its terminator, so the receiving thread reads it even after the
    // sender's buffer is gone.
    sent->Payload.assign(text, text + std::strlen(text) + 1);
    sent->LParamIsPayload = true;
  } else if (message == WM_GETTEXT) {
    // The receiving window writes into a zeroed buffer of wParam bytes; Send copies it back to the
    // caller's buffer once the answer comes.
    sent->Payload.assign(wParam, 0);
    sent->LParamIsPayload = true;
  } else if (message == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    // The payload holds a COPYDATASTRUCT followed by the data, with lpData pointing into the
    // payload itself; cbData 10 gives sizeof(COPYDATASTRUCT) + 10 bytes. The payload must not be
    // resized afterwards, or lpData would dangle.
    sent->Payload.assign(sizeof(COPYDATASTRUCT) + data->cbData, 0);
    COPYDATASTRUCT copy{data->dwData, data->cbData, sent->Payload.data() + sizeof(COPYDATASTRUCT)};
    std::memcpy(sent->Payload.data(), &copy, sizeof(copy));
    if (data->cbData != 0) std::memcpy(copy.lpData, data->lpData, data->cbData);
    sent->LParamIsPayload = true;
  }
  return sent;
}

bool Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam, DWORD timeout, LRESULT* result) {
  *result = 0;
  // WindowThread gives 0 for a handle this program has no window for; that case goes to another
  // program when the station is joined.
  const DWORD thread = WindowThread(window);
  if (thread == 0) {
    // Another program's window: what its parameters point at travels, or it is refused there.
    if (StationJoined()) return RemoteSend(ToHandle(window), message, wParam, lParam, timeout, result);
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  // On the window's own thread the procedure is called directly and its result returned at once,
  // with no copy and no queue.
  if (thread == GetCurrentThreadId()) {
    *result = Deliver(window, message, wParam, lParam);
    return true;
  }
  std::shared_ptr<SentMessage> sent = MakeSent(window, message, wParam, lParam);
  if (!SendToOtherThread(window, thread, sent, timeout, result)) return false;
  // The answer of WM_GETTEXT is the length written, so that many bytes plus the terminator are
  // copied back, capped at the caller's size. With result 5 and wParam 4, 4 bytes are copied and
  // the last becomes '\0', leaving 3 characters. Since the payload has wParam bytes, n never
  // exceeds it.
  if (message == WM_GETTEXT && lParam != 0 && wParam != 0) {
    const size_t n = std::min(static_cast<size_t>(*result) + 1, static_cast<size_t>(wParam));
    std::memcpy(reinterpret_cast<char*>(lParam), sent->Payload.data(), n);
    reinterpret_cast<char*>(lParam)[n - 1] = '\0';
  }
  return true;
}

std::vector<uint32_t> BroadcastTargets() {
  // The list is taken under the lock and the lock released before any send, so the procedures run
  // without StationLock held.
  std::lock_guard<std::mutex> guard(StationLock());
  return TopLevelWindowsLocked();
}

// Where a posted message says the cursor was: where it was when the posting
// thread read its last message (a window posting to itself from its input
// handler hands on that input's position), else where it is now.
POINT PostedCursorLocked() {
  // A thread with a queue hands on the position of the message it read last; GetCursorPos is asked
  // only by threads that have no queue.
  if (std::shared_ptr<ThreadQueue> self = QueueOfLocked(GetCurrentThreadId())) return self->LastMessagePos;
  POINT cursor{0, 0};
  GetCursorPos(&cursor);
  return cursor;
}

bool Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<ThreadQueue> queue;
  {
    std::lock_guard<std::mutex> guard(StationLock());
    Window* w = FindWindowLocked(window);
    // An unknown handle while the station is joined leaves queue null, so the message goes to
    // RemotePost after the lock is released.
    if (w == nullptr && StationJoined()) {
      // Not ours: perhaps another program's.
    } else if (w == nullptr || w->Destroying) {
      // A window being destroyed takes no more posts, like a handle that does not exist.
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    } else {
      queue = QueueOfLocked(w->ThreadId);
    }
    // The time and cursor position are taken under the lock as the message is queued; a full queue
    // fails here with the error PostToQueueLocked sets.
    if (queue != nullptr &&
        !PostToQueueLocked(*queue, MSG{window, message, wParam, lParam, GetTickCount(), PostedCursorLocked()})) {
      return false;
    }
  }
  if (queue == nullptr) return RemotePost(ToHandle(window), message, wParam, lParam);
  // The queue is woken after the lock is released.
  WakeQueue(*queue);
  return true;
}

bool HasInputLocked(ThreadQueue& queue, DWORD mask) {
  // A mask is a set of QS_ bits; a pending quit counts as posted input even though it is only a
  // flag.
  if ((mask & QS_SENDMESSAGE) && !queue.Sent.empty()) return true;
  if ((mask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE)) && (!queue.Posted.empty() || queue.QuitPosted)) return true;
  for (const InputMessage& m : queue.Input) {
    // Keyboard-state entries only mark a place among the keys and never wake a wait; mouse
    // messages answer to QS_MOUSE and every other input to QS_KEY.
    if (m.Keyboard != nullptr) continue;  // no message
    const bool mouse = m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST;
    if ((mask & (mouse ? QS_MOUSE : QS_KEY)) != 0) return true;
  }
  if (mask & QS_PAINT) {
    // Paint counts when any visible window of the thread has an update pending.
    for (uint32_t handle : ThreadWindowsLocked(queue.ThreadId)) {
      Window* w = FindWindowLocked(handle);
      if (w != nullptr && w->UpdatePending && IsVisibleLocked(*w)) return true;
    }
  }
  // A timer counts only when it is due now, not merely set.
  return (mask & QS_TIMER) && TimeToNextTimerLocked(queue) == 0;
}

}  // namespace

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (window == HWND_BROADCAST) {
    // A broadcast goes to this program's top-level windows and then to other programs', each
    // waited for without limit; the answers are dropped and 0 returned.
    for (uint32_t target : BroadcastTargets()) Send(ToHwnd(target), message, wParam, lParam, INFINITE, &result);
    for (uint32_t target : RemoteTopLevelWindows()) Send(ToHwnd(target), message, wParam, lParam, INFINITE, &result);
    return 0;
  }
  Send(window, message, wParam, lParam, INFINITE, &result);
  return result;
}

LRESULT SendMessageTimeoutA(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT, UINT timeout,
                            PDWORD_PTR result) {
  LRESULT answer = 0;
  if (window == HWND_BROADCAST) {
    for (uint32_t target : BroadcastTargets()) Send(ToHwnd(target), message, wParam, lParam, timeout, &answer);
    for (uint32_t target : RemoteTopLevelWindows()) Send(ToHwnd(target), message, wParam, lParam, timeout, &answer);
    if (result != nullptr) *result = 0;
    return TRUE;
  }
  const bool done = Send(window, message, wParam, lParam, timeout, &answer);
  // The answer is written whether or not the send succeeded; the return value alone tells the
  // caller that the window answered in time.
  if (result != nullptr) *result = static_cast<DWORD_PTR>(answer);
  return done ? TRUE : FALSE;
}

BOOL SendNotifyMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (window == HWND_BROADCAST) {
    // Local windows get the broadcast through this function one by one; other programs get it only
    // for messages that carry no pointer.
    for (uint32_t target : BroadcastTargets()) SendNotifyMessageA(ToHwnd(target), message, wParam, lParam);
    if (!CarriesPointer(message, wParam)) RemoteNotify(ToHandle(HWND_BROADCAST), message, wParam, lParam);
    return TRUE;
  }
  const DWORD thread = WindowThread(window);
  if (thread == 0) {
    // Another program's window: served there before its posted messages, answered to nobody.
    if (CarriesPointer(message, wParam) && StationJoined() && IsWindow(window)) {
      // A pointer message to an existing window of another program is refused. An unknown handle
      // falls through to RemoteNotify and ends with ERROR_INVALID_WINDOW_HANDLE when that fails.
      SetLastError(ERROR_MESSAGE_SYNC_ONLY);
      return FALSE;
    }
    if (RemoteNotify(ToHandle(window), message, wParam, lParam)) return TRUE;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (thread == GetCurrentThreadId()) {
    Deliver(window, message, wParam, lParam);
    // On the window's own thread a notify is delivered synchronously, like SendMessage.
    return TRUE;
  }
  if (CarriesPointer(message, wParam)) {
    SetLastError(ERROR_MESSAGE_SYNC_ONLY);
    return FALSE;
  }
  std::shared_ptr<SentMessage> sent = MakeSent(window, message, wParam, lParam);
  // With no reply wanted and a zero timeout the message is only queued on the other thread and the
  // call returns without waiting for it.
  sent->WantsReply = false;
  LRESULT ignored;
  return SendToOtherThread(window, thread, sent, 0, &ignored) ? TRUE : FALSE;
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The pointer check comes first, so it holds for every target, including a null window and a
  // broadcast.
  if (CarriesPointer(message, wParam)) {
    SetLastError(ERROR_MESSAGE_SYNC_ONLY);
    return FALSE;
  }
  // A null window posts a thread message to the calling thread itself.
  if (window == nullptr) return PostThreadMessageA(GetCurrentThreadId(), message, wParam, lParam);
  if (window == HWND_BROADCAST) {
    for (uint32_t target : BroadcastTargets()) Post(ToHwnd(target), message, wParam, lParam);
    // The broadcast reports TRUE whatever each single post returned.
    RemotePost(ToHandle(HWND_BROADCAST), message, wParam, lParam);  // every other program's
    return TRUE;
  }
  return Post(window, message, wParam, lParam) ? TRUE : FALSE;
}

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  if (CarriesPointer(message, wParam)) {
    SetLastError(ERROR_MESSAGE_SYNC_ONLY);
    return FALSE;
  }
  std::shared_ptr<ThreadQueue> queue;
  {
    std::lock_guard<std::mutex> guard(StationLock());
    queue = QueueOfLocked(threadId);
    // A thread has no queue before its first USER call and after it ends; both fail the same way.
    if (queue == nullptr) {
      SetLastError(ERROR_INVALID_THREAD_ID);
      return FALSE;
    }
    // A thread message has a null hwnd, so DispatchMessage passes it to no window procedure.
    if (!PostToQueueLocked(*queue, MSG{nullptr, message, wParam, lParam, GetTickCount(), PostedCursorLocked()})) {
      return FALSE;
    }
  }
  WakeQueue(*queue);
  return TRUE;
}

void PostQuitMessage(int exitCode) {
  std::shared_ptr<ThreadQueue> queue = CurrentQueue();
  {
    std::lock_guard<std::mutex> guard(StationLock());
    // The quit is a flag, not a queued message: a second call before it is read only replaces the
    // exit code.
    queue->QuitPosted = true;
    queue->QuitCode = exitCode;
  }
  WakeQueue(*queue);
}

BOOL PeekMessageA(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
  if (message == nullptr) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  // A null window means any window; -1 is passed through unchecked; any other handle must name a
  // window.
  if (window != nullptr && window != kThreadMessagesOnly && !CheckWindow(window)) return FALSE;
  if (!FetchMessage(*CurrentQueue(), message, window, filterMin, filterMax, removeFlags)) return FALSE;
  // ConvertNonClientInput runs only on a removed message, so a peek that leaves the message in
  // place returns it unconverted.
  if (removeFlags & PM_REMOVE) ConvertNonClientInput(message);
  return TRUE;
}

BOOL GetMessageA(LPMSG message, HWND window, UINT filterMin, UINT filterMax) {
  if (message == nullptr) {
    SetLastError(ERROR_NOACCESS);
    // -1 is GetMessage's error value, kept apart from FALSE, which means WM_QUIT.
    return -1;
  }
  if (window != nullptr && window != kThreadMessagesOnly && !CheckWindow(window)) return -1;
  std::shared_ptr<ThreadQueue> queue = CurrentQueue();
  // A 0..0 range lets every message through. Timers end the wait only when WM_TIMER can pass the
  // filter: with WM_KEYFIRST..WM_KEYLAST, a due timer must not wake a loop that could never read
  // it.
  const bool timers = (filterMin == 0 && filterMax == 0) || (WM_TIMER >= filterMin && WM_TIMER <= filterMax);
  while (!FetchMessage(*queue, message, window, filterMin, filterMax, PM_REMOVE)) {
    // Every wake, spurious or for a message the filter rejects, just leads to another fetch.
    WaitForQueue(*queue, INFINITE, timers);
  }
  ConvertNonClientInput(message);
  // The MSG is filled for WM_QUIT too; only the return value says the loop should end.
  return message->message == WM_QUIT ? FALSE : TRUE;
}

BOOL WaitMessage() {
  std::shared_ptr<ThreadQueue> queue = CurrentQueue();
  // PM_NOREMOVE leaves the message queued; since FetchMessage serves sent messages first, they are
  // handled while waiting here.
  MSG ignored;
  while (!FetchMessage(*queue, &ignored, nullptr, 0, 0, PM_NOREMOVE)) WaitForQueue(*queue, INFINITE);
  return TRUE;
}

BOOL TranslateMessage(const MSG* message) {
  if (message == nullptr) return FALSE;
  const bool key = message->message == WM_KEYDOWN || message->message == WM_KEYUP ||
                   message->message == WM_SYSKEYDOWN || message->message == WM_SYSKEYUP;
  if (!key) return FALSE;
  // A key-up is reported as translated but types nothing.
  if (message->message != WM_KEYDOWN && message->message != WM_SYSKEYDOWN) return TRUE;
  const TypedCharacters typed = CharactersOfKey(*message);
  if (typed.characters.empty()) return TRUE;
  const bool system = message->message == WM_SYSKEYDOWN;
  // A dead key gives the dead-char kind, and a system key the system kind of either.
  const UINT kind = typed.dead ? (system ? WM_SYSDEADCHAR : WM_DEADCHAR) : (system ? WM_SYSCHAR : WM_CHAR);
  std::shared_ptr<ThreadQueue> queue = CurrentQueue();
  std::lock_guard<std::mutex> guard(StationLock());
  // The characters are read next, in order, before anything queued after the key.
  for (auto it = typed.characters.rbegin(); it != typed.characters.rend(); ++it) {
    // Pushing to the front from the last character back leaves them first in order; "ab" pushes b
    // then a, so a is read before b. The cast through unsigned char keeps bytes above 127 as
    // 128–255 instead of sign-extending them. The current thread reads its own queue, so no wake
    // is needed.
    queue->Posted.push_front(MSG{message->hwnd, kind, static_cast<WPARAM>(static_cast<unsigned char>(*it)),
                                 message->lParam, message->time, message->pt});
  }
  return TRUE;
}

LRESULT DispatchMessageA(const MSG* message) {
  if (message == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (message->message == WM_TIMER && message->lParam != 0) {
    // Only a timer this thread really set may name the procedure to call:
    // a posted WM_TIMER cannot make the thread run an address of its choice.
    TIMERPROC proc = nullptr;
    {
      std::lock_guard<std::mutex> guard(StationLock());
      // A timer procedure is called only when the calling thread holds a timer with the same
      // window, id and procedure; a window of 0 matches a thread timer through a null hwnd.
      for (const Timer& t : CurrentQueue()->Timers) {
        if (t.Window == ToHandle(message->hwnd) && t.Id == message->wParam &&
            reinterpret_cast<LPARAM>(t.Proc) == message->lParam) {
          proc = t.Proc;
        }
      }
    }
    // A WM_TIMER whose lParam matches no timer of this thread is dropped and 0 returned.
    if (proc == nullptr) return 0;
    RecordDelivery(message->hwnd, WM_TIMER, message->wParam, message->lParam, GetCurrentThreadId());
    // The procedure's fourth argument is the tick count at dispatch.
    proc(message->hwnd, WM_TIMER, message->wParam, GetTickCount());
    return 0;
  }
  // A thread message has no window to go to and is not dispatched.
  if (message->hwnd == nullptr) return 0;
  const DWORD thread = WindowThread(message->hwnd);
  if (thread == 0) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // Only windows of the calling thread are dispatched to; another thread's window is reached
  // through SendMessage instead.
  if (thread != GetCurrentThreadId()) {
    SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
    return 0;
  }
  return Deliver(message->hwnd, message->message, message->wParam, message->lParam);
}

UINT RegisterWindowMessageA(LPCSTR name) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The atom is used as the message number itself.
  return AddUserAtom(name);
}

BOOL InSendMessage() {
  std::shared_ptr<ThreadQueue> queue = CurrentQueue();
  std::lock_guard<std::mutex> guard(StationLock());
  // TRUE while any sent message is being served, even after ReplyMessage has answered it.
  return queue->Serving.empty() ? FALSE : TRUE;
}

BOOL ReplyMessage(LRESULT result) {
  std::shared_ptr<ThreadQueue> queue = CurrentQueue();
  std::shared_ptr<SentMessage> sent;
  {
    std::lock_guard<std::mutex> guard(StationLock());
    // Only the innermost message being served can be replied to; one that is already completed
    // gives FALSE, so a second reply does nothing.
    if (queue->Serving.empty() || queue->Serving.back()->Completed) return FALSE;
    sent = queue->Serving.back();
  }
  // FinishSent is called outside the lock because it takes StationLock itself.
  FinishSent(sent, result, true);
  return TRUE;
}

DWORD GetMessageTime() {
  std::shared_ptr<ThreadQueue> queue = CurrentQueue();
  std::lock_guard<std::mutex> guard(StationLock());
  return queue->LastMessageTime;
}

DWORD GetMessagePos() {
  std::shared_ptr<ThreadQueue> queue = CurrentQueue();
  std::lock_guard<std::mutex> guard(StationLock());
  // MAKELONG keeps 16 bits of each coordinate, x low and y high; (-1, 2) gives 0x0002FFFF.
  return static_cast<DWORD>(MAKELONG(queue->LastMessagePos.x, queue->LastMessagePos.y));
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask) {
  // waitAll is turned into MWMO_WAITALL, which the Ex form refuses.
  return MsgWaitForMultipleObjectsEx(count, handles, milliseconds, wakeMask, waitAll ? MWMO_WAITALL : 0);
}

// One wait slot is kept for the queue's Wake event, so at most MAXIMUM_WAIT_OBJECTS - 1 handles
// are taken.
DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds, DWORD wakeMask,
                                  DWORD flags) {
  // Waiting for all objects and a message together is not something our
  // callers do; it is refused rather than approximated.
  if (count >= MAXIMUM_WAIT_OBJECTS || (count != 0 && handles == nullptr) || (flags & MWMO_WAITALL) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // The references keep each object alive for the whole wait, even if its handle is closed
  // meanwhile.
  std::vector<std::shared_ptr<w32::detail::UserObject>> objects(count);
  PVOID waitables[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < count; ++i) {
    objects[i] = w32::detail::ReferenceHandle(handles[i]);
    waitables[i] = objects[i] != nullptr ? objects[i]->Waitable() : nullptr;
    if (waitables[i] == nullptr) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
  }
  std::shared_ptr<ThreadQueue> queue = CurrentQueue();
  // The Wake event takes index count, so input is reported as WAIT_OBJECT_0 + count, just past the
  // caller's handles.
  waitables[count] = &queue->Wake;
  // The deadline is in 100 ns units: 50 ms gives now + 500000; -1 means no deadline.
  const int64_t deadline = milliseconds == INFINITE ? -1 : InterruptNow() + static_cast<int64_t>(milliseconds) * 10000;
  KWAIT_BLOCK blocks[MAXIMUM_WAIT_OBJECTS];
  for (;;) {
    int64_t untilTimer;
    {
      std::lock_guard<std::mutex> guard(StationLock());
      // Input already there returns before any wait; after Wake is signalled the loop comes back
      // here, and input the mask does not cover leads to another wait.
      if (HasInputLocked(*queue, wakeMask)) return WAIT_OBJECT_0 + count;
      untilTimer = (wakeMask & QS_TIMER) ? TimeToNextTimerLocked(*queue) : -1;
    }
    // The time left is clamped at 0, so a deadline already passed makes the wait only a poll.
    int64_t limit = deadline < 0 ? -1 : std::max<int64_t>(deadline - InterruptNow(), 0);
    // A timer due sooner shortens the wait: with 30 ms left and a timer in 10 ms, the wait lasts
    // 10 ms and the next check sees the timer due.
    if (untilTimer >= 0 && (limit < 0 || untilTimer < limit)) limit = untilTimer;
    LARGE_INTEGER wait;
    // A negative interval makes the kernel wait relative to now.
    wait.QuadPart = -limit;
    const NTSTATUS status = KeWaitForMultipleObjects(count + 1, waitables, WaitAny, UserRequest, UserMode, FALSE,
                                                     limit < 0 ? nullptr : &wait,
                                                     count + 1 > THREAD_WAIT_OBJECTS ? blocks : nullptr);
    if (status == STATUS_TIMEOUT) {
      // A time-out before the deadline means a timer's interval ran out, so the loop checks again.
      if (deadline >= 0 && InterruptNow() >= deadline) {
        std::lock_guard<std::mutex> guard(StationLock());
        // A last check, so input that arrived just at the deadline is reported instead of a
        // time-out.
        return HasInputLocked(*queue, wakeMask) ? WAIT_OBJECT_0 + count : WAIT_TIMEOUT;
      }
      continue;
    }
    // An abandoned mutex among the caller's handles is reported by its index.
    if (status >= STATUS_ABANDONED_WAIT_0 && status < STATUS_ABANDONED_WAIT_0 + static_cast<NTSTATUS>(count)) {
      return WAIT_ABANDONED_0 + static_cast<DWORD>(status - STATUS_ABANDONED_WAIT_0);
    }
    if (status >= STATUS_WAIT_0 && status < STATUS_WAIT_0 + static_cast<NTSTATUS>(count)) {
      return WAIT_OBJECT_0 + static_cast<DWORD>(status - STATUS_WAIT_0);
    }
  }
}
