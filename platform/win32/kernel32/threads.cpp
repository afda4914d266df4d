// CreateThread and its controls. Each thread is a machine thread of the
// simulated machine, so its waits and sleeps run on the virtual clock and a
// wait on its handle ends when it returns.
#include <ksim/clock.h>

#include <atomic>

#include "base/identity.h"
#include "base/module_table.h"
#include "base/user_objects.h"

using namespace w32::detail;

namespace {

// One CreateThread thread: its machine thread, its id and its suspend state, with the exit code
// and priority others may read.
struct ThreadObject : UserObject {
  // A notification event that starts unsignaled: once set it stays set, and the body waits on it
  // before running its routine.
  ThreadObject() : UserObject(ObjectKind::Thread) { KeInitializeEvent(&resume, NotificationEvent, FALSE); }
  ~ThreadObject() override {
    // Releases the reference to the machine thread that the object holds.
    if (thread != nullptr) ObDereferenceObject(thread);
  }
  // Waiting on the handle waits on the machine thread, so the wait ends when the body returns.
  PVOID Waitable() override { return thread; }

  PETHREAD thread = nullptr;
  DWORD id = 0;
  KEVENT resume;
  std::atomic<LONG> suspendCount{0};
  std::atomic<DWORD> exitCode{STILL_ACTIVE};
  std::atomic<int> priority{THREAD_PRIORITY_NORMAL};
};

// The priority of a thread without a ThreadObject, kept per thread so it never needs a handle.
thread_local int t_priority = THREAD_PRIORITY_NORMAL;  // of threads not made by CreateThread
// Set only while the CreateThread body runs its routine, so GetCurrentThread calls in that routine
// reach its ThreadObject.
thread_local ThreadObject* t_self = nullptr;

std::shared_ptr<ThreadObject> ThreadOf(HANDLE handle) {
  return ReferenceHandleAs<ThreadObject>(handle, ObjectKind::Thread);
}

bool ValidPriority(int priority) {
  return (priority >= THREAD_PRIORITY_LOWEST && priority <= THREAD_PRIORITY_HIGHEST) ||
         priority == THREAD_PRIORITY_TIME_CRITICAL || priority == THREAD_PRIORITY_IDLE;
}

}  // namespace

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId) {
  if (start == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto object = std::make_shared<ThreadObject>();
  object->id = w32::detail::NewThreadId();
  bool suspended = (creationFlags & CREATE_SUSPENDED) != 0;
  if (suspended) {
    // A suspended thread waits at the event until ResumeThread brings the count to zero.
    object->suspendCount = 1;
  } else {
    KeSetEvent(&object->resume, 0, FALSE);
  }
  ThreadObject* raw = object.get();
  // The body holds the object only while it runs its routine; the handle
  // (or the caller's wait) keeps it after that.
  auto holder = std::make_shared<std::shared_ptr<ThreadObject>>(object);
  // The body moves the object out of holder at once, so the lambda keeps no owning copy, and self
  // drops it when the body ends.
  object->thread = ksim::StartMachineThread([holder, raw, start, parameter]() {
    std::shared_ptr<ThreadObject> self = std::move(*holder);
    KeWaitForSingleObject(&raw->resume, Executive, UserMode, FALSE, nullptr);
    w32::detail::SetCurrentThreadId(raw->id);
    t_self = raw;
    NotifyThreadLibraries(DLL_THREAD_ATTACH);
    DWORD code = start(parameter);
    NotifyThreadLibraries(DLL_THREAD_DETACH);
    t_self = nullptr;
    // The exit code is stored while self still holds the object, so raw stays valid.
    raw->exitCode = code;
  });
  // On failure the only owner is object, and the ThreadObject is freed when it goes out of scope.
  if (object->thread == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (threadId != nullptr) *threadId = object->id;
  return InsertHandle(std::move(object));
}

DWORD ResumeThread(HANDLE thread) {
  auto object = ThreadOf(thread);
  if (object == nullptr) return static_cast<DWORD>(-1);
  LONG previous = object->suspendCount.load();
  // The count is lowered only while it is above zero, with a compare-exchange loop so that
  // concurrent calls take one step each.
  while (previous > 0 && !object->suspendCount.compare_exchange_weak(previous, previous - 1)) {
  }
  // Only the step from 1 to 0 sets the event: a count of 2 returns 2 and leaves the thread
  // suspended, and a count of 0 returns 0.
  if (previous == 1) KeSetEvent(&object->resume, 0, FALSE);
  return static_cast<DWORD>(previous);
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
  if (!ValidPriority(priority)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The current-thread pseudo-handle needs no handle lookup.
  if (thread == GetCurrentThread()) {
    if (t_self != nullptr) {
      t_self->priority = priority;
    } else {
      t_priority = priority;
    }
    return TRUE;
  }
  auto object = ThreadOf(thread);
  if (object == nullptr) return FALSE;
  object->priority = priority;
  return TRUE;
}

int GetThreadPriority(HANDLE thread) {
  if (thread == GetCurrentThread()) return t_self != nullptr ? t_self->priority.load() : t_priority;
  auto object = ThreadOf(thread);
  return object != nullptr ? object->priority.load() : THREAD_PRIORITY_ERROR_RETURN;
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
  auto object = ThreadOf(thread);
  if (object == nullptr) return FALSE;
  if (exitCode == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *exitCode = object->exitCode;
  return TRUE;
}

BOOL TerminateThread(HANDLE thread, DWORD) {
  auto object = ThreadOf(thread);
  if (object == nullptr) return FALSE;
  LARGE_INTEGER now = {};
  // A zero timeout only tests whether the thread has ended; only an ended thread reports success,
  // and a running one keeps running.
  if (KeWaitForSingleObject(object->thread, Executive, UserMode, FALSE, &now) == STATUS_WAIT_0) return TRUE;
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}
