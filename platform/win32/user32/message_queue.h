// The message queue of a thread: posted and input messages, messages sent to
// it by other threads, the quit flag, its timers, and the event its waits
// block on. A thread gets its queue on its first USER call and loses it (and
// its windows) when it ends.
#pragma once
#include <windows.h>
#include <wdm.h>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "user32/keyboard_state.h"

namespace w32::user {

// A message sent to another thread's window, waiting to be served there.
struct SentMessage {
  SentMessage() { KeInitializeEvent(&Done, NotificationEvent, FALSE); }
  HWND Window = nullptr;
  UINT Message = 0;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
  // Data the message carries by pointer, copied so it stays valid however
  // long the message waits (notifications, text, copied data).
  std::vector<uint8_t> Payload;
  bool LParamIsPayload = false;
  bool WantsReply = true;
  // Under StationLock:
  bool Started = false;
  bool Completed = false;
  bool Abandoned = false;
  LRESULT Result = 0;
  KEVENT Done;
  // For a message from another program: answers it (delivered or not) once.
  std::function<void(LRESULT, bool)> OnReply;
  // For a message from another program whose data the window writes: serves
  // it on the window's thread in place of the plain delivery, leaving in Back
  // what goes back with the answer.
  std::function<LRESULT(SentMessage&)> Serve;
  std::vector<uint8_t> Back;
};

// Input waiting in a thread's queue. A mouse message from the screen keeps
// the top-level window it came to and the point in it: the window it goes to
// is found as the thread reads it (the capture, else the window under the
// point then), so input given after the screen changed reaches what the
// screen showed, however far the thread is behind. The keyboard's state the
// screen reports with a focus is no message: it waits in its place among the
// keys and becomes the thread's keys once the thread has read those before
// it, so a key still unread types with the modifiers held when it was typed.
struct InputMessage : MSG {
  uint32_t ScreenTop = 0;  // 0: input for the window it names (injected)
  POINT AtTop{};           // the point in the top-level window
  bool ToFocus = false;    // a key from the screen: for the focus window when read
  w32::display::KeyText Text;  // what a key from the screen typed
  std::shared_ptr<const KeyboardKeys> Keyboard;  // set: the keyboard's state, not a message
};

struct Timer {
  uint32_t Window = 0;  // 0: a thread timer
  UINT_PTR Id = 0;
  UINT Elapse = 0;
  TIMERPROC Proc = nullptr;
  int64_t Due = 0;  // interrupt time, 100 ns
};

struct ThreadQueue {
  ThreadQueue() { KeInitializeEvent(&Wake, SynchronizationEvent, FALSE); }
  DWORD ThreadId = 0;
  // Under StationLock:
  bool Alive = true;
  std::deque<MSG> Posted;
  std::deque<InputMessage> Input;
  std::deque<std::shared_ptr<SentMessage>> Sent;
  std::vector<std::shared_ptr<SentMessage>> Serving;  // being served now, innermost last
  bool QuitPosted = false;
  int QuitCode = 0;
  std::vector<Timer> Timers;
  DWORD LastMessageTime = 0;
  POINT LastMessagePos{0, 0};  // GetMessagePos
  // Set whenever something arrives; waits for messages block on it.
  KEVENT Wake;
};

// The calling thread's queue, made on first use.
std::shared_ptr<ThreadQueue> CurrentQueue();
// The calling thread ends: its windows and queue go.
void EndCurrentThreadQueue();
// The queue of a thread, or null if it has none (yet, or any more).
std::shared_ptr<ThreadQueue> QueueOfLocked(DWORD threadId);
void WakeQueue(ThreadQueue& queue);

// Completes a sent message (the first completion counts) and answers its
// program if it came from another one. Takes StationLock.
void FinishSent(const std::shared_ptr<SentMessage>& message, LRESULT result, bool delivered);
// Serves every message other threads sent to this thread; true if any.
bool ServeSentMessages(ThreadQueue& queue);
// Queues a sent message on the window's thread and, for a reply, waits
// (serving messages sent to this thread meanwhile) up to `timeout` ms.
// False when the window's thread is gone or the time ran out.
bool SendToOtherThread(HWND window, DWORD thread, std::shared_ptr<SentMessage> message, DWORD timeout,
                       LRESULT* result);

// Fetches a message as PeekMessage does (the sent messages served first).
bool FetchMessage(ThreadQueue& queue, MSG* message, HWND filter, UINT min, UINT max, UINT flags);
// Blocks until something arrives for the queue or its next timer falls due,
// or `milliseconds` pass. Returns false on the time-out only.
// Timers count only when `timers` (a filter may leave WM_TIMER out).
bool WaitForQueue(ThreadQueue& queue, DWORD milliseconds, bool timers = true);
// Timers set on every thread.
size_t TimerCountLocked();
// 100 ns interrupt time now.
int64_t InterruptNow();
// The interval until the queue's next timer falls due (0 if one is due), or -1 with none.
int64_t TimeToNextTimerLocked(const ThreadQueue& queue);

// Messages below WM_USER whose parameters point at data: they can only be
// sent, and between programs only those whose data the station copies
// (cross_program_messages.h).
bool CarriesPointer(UINT message, WPARAM wParam);

// Posts to a thread's queue (input to its input part); false with
// ERROR_NOT_ENOUGH_QUOTA when the queue is full.
bool PostToQueueLocked(ThreadQueue& queue, const MSG& message, bool input = false);
// Mouse input from the screen to the input part. A move replaces a move
// still waiting last in the queue with the same buttons and keys, as
// Windows merges them: a thread that falls behind reads only the latest place.
bool PostScreenMouseLocked(ThreadQueue& queue, const InputMessage& message);
// The message a thread reads for a queued mouse message from the screen,
// routed as the window tree and the capture stand now (display_input.cpp).
MSG RouteScreenMouseLocked(DWORD thread, const InputMessage& message);
// A key from the screen as the thread reads it: for its focus window (else
// its active window); false when no enabled window of the thread takes it.
bool RouteScreenKeyLocked(DWORD thread, MSG* message);
// A key from the screen with what it typed, placed for the window that has
// the focus when it is read.
bool PostScreenKeyLocked(ThreadQueue& queue, const MSG& message, const w32::display::KeyText& text);
// The keyboard's state the screen reported, placed after the input queued
// so far (see InputMessage); false when the queue takes no more input.
bool PostKeyboardStateLocked(ThreadQueue& queue, std::shared_ptr<const KeyboardKeys> keys);
bool IsChildOrSelfLocked(HWND filter, HWND target);
// Removes a destroyed window's posted messages and timers from its queue.
void PurgeWindowLocked(ThreadQueue& queue, uint32_t window);

}  // namespace w32::user
