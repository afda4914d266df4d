// WaitForSingleObject, WaitForMultipleObjects and Sleep: kernel waits on the
// dispatcher objects behind the handles, in the machine's virtual time.
#include <vector>

#include "base/remote_objects.h"
#include "base/user_objects.h"

using namespace w32::detail;

namespace {

// A negative time is relative, in 100-ns units: 250 ms becomes -2,500,000.
LARGE_INTEGER RelativeMilliseconds(DWORD milliseconds) {
  LARGE_INTEGER t;
  t.QuadPart = -static_cast<LONGLONG>(milliseconds) * 10000;
  return t;
}

}  // namespace

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  // Zero handles, more than 64, or a null array fail before any handle is looked up.
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // Objects shared through kestrel-host are waited for there, one at a time.
  if (DWORD remote = WAIT_FAILED; count == 1 && WaitIfRemote(handles[0], milliseconds, &remote)) return remote;
  // The references keep every object alive while the wait runs, whatever
  // another thread closes meanwhile.
  std::vector<std::shared_ptr<UserObject>> objects(count);
  // Any handle that is not open, or whose object has no dispatcher object, fails the whole call
  // with ERROR_INVALID_HANDLE before any wait starts.
  PVOID waitables[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < count; ++i) {
    objects[i] = ReferenceHandle(handles[i]);
    waitables[i] = objects[i] != nullptr ? objects[i]->Waitable() : nullptr;
    if (waitables[i] == nullptr) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
  }
  LARGE_INTEGER timeout = RelativeMilliseconds(milliseconds);
  // INFINITE passes no timeout, so the kernel waits without limit. 0 passes a zero-length timeout,
  // which only tests the objects.
  PLARGE_INTEGER timeoutPointer = milliseconds == INFINITE ? nullptr : &timeout;
  NTSTATUS status;
  if (count == 1) {
    status = KeWaitForSingleObject(waitables[0], UserRequest, UserMode, FALSE, timeoutPointer);
  } else {
    // The thread's built-in wait blocks cover only THREAD_WAIT_OBJECTS objects, so a caller array
    // is passed only above that count.
    KWAIT_BLOCK blocks[MAXIMUM_WAIT_OBJECTS];
    status = KeWaitForMultipleObjects(count, waitables, waitAll ? WaitAll : WaitAny, UserRequest, UserMode, FALSE,
                                      timeoutPointer, count > THREAD_WAIT_OBJECTS ? blocks : nullptr);
  }
  if (status == STATUS_TIMEOUT) return WAIT_TIMEOUT;
  // Kernel statuses are translated index for index. STATUS_WAIT_0 + 2 becomes WAIT_OBJECT_0 + 2,
  // and an abandoned mutex at index 1 becomes WAIT_ABANDONED_0 + 1.
  if (status >= STATUS_ABANDONED_WAIT_0 && status < STATUS_ABANDONED_WAIT_0 + MAXIMUM_WAIT_OBJECTS) {
    return WAIT_ABANDONED_0 + static_cast<DWORD>(status - STATUS_ABANDONED_WAIT_0);
  }
  if (status >= STATUS_WAIT_0 && status < STATUS_WAIT_0 + MAXIMUM_WAIT_OBJECTS) {
    return WAIT_OBJECT_0 + static_cast<DWORD>(status - STATUS_WAIT_0);
  }
  // Any other kernel status is reported as a failed wait.
  SetLastError(ERROR_INVALID_HANDLE);
  return WAIT_FAILED;
}

// Goes through the multiple-object path so the remote check and status mapping are shared.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

void Sleep(DWORD milliseconds) {
  // Returns at once, without yielding the processor.
  if (milliseconds == 0) return;
  if (milliseconds == INFINITE) {
    // A local event that nothing else can reach is never signalled, so this wait never returns.
    KEVENT never;
    KeInitializeEvent(&never, NotificationEvent, FALSE);
    KeWaitForSingleObject(&never, DelayExecution, UserMode, FALSE, nullptr);
    return;
  }
  LARGE_INTEGER interval = RelativeMilliseconds(milliseconds);
  KeDelayExecutionThread(UserMode, FALSE, &interval);
}
