// The listeners of ending programs: one process-notify routine for the
// driver, registered while any listener exists, calling them under a mutex
// so a listener is never called after it removed itself.
#include "driver/core/process_exit_notify.h"

namespace {

struct Listener {
  PPROCESS_EXIT_CALLBACK Callback;
  PVOID Context;
};

KMUTEX g_Mutex;
Listener g_Listeners[PROCESS_EXIT_LISTENERS];
ULONG g_Count = 0;

void Lock() { KeWaitForSingleObject(&g_Mutex, Executive, KernelMode, FALSE, nullptr); }

void Unlock() { KeReleaseMutex(&g_Mutex, FALSE); }

void OnProcess(HANDLE, HANDLE ProcessId, BOOLEAN Create) {
  if (Create) return;
  Lock();
  for (ULONG i = 0; i < g_Count; ++i) g_Listeners[i].Callback(g_Listeners[i].Context, ProcessId);
  Unlock();
}

}  // namespace

void InitializeProcessExitNotify() {
  KeInitializeMutex(&g_Mutex, 0);
  g_Count = 0;
}

NTSTATUS AddProcessExitListener(PPROCESS_EXIT_CALLBACK Callback, PVOID Context) {
  PAGED_CODE();
  Lock();
  NTSTATUS status = STATUS_SUCCESS;
  if (g_Count == PROCESS_EXIT_LISTENERS) {
    status = STATUS_INSUFFICIENT_RESOURCES;
  } else {
    if (g_Count == 0) status = PsSetCreateProcessNotifyRoutine(OnProcess, FALSE);
    if (NT_SUCCESS(status)) g_Listeners[g_Count++] = Listener{Callback, Context};
  }
  Unlock();
  return status;
}

void RemoveProcessExitListener(PPROCESS_EXIT_CALLBACK Callback, PVOID Context) {
  PAGED_CODE();
  Lock();
  for (ULONG i = 0; i < g_Count; ++i) {
    if (g_Listeners[i].Callback == Callback && g_Listeners[i].Context == Context) {
      g_Listeners[i] = g_Listeners[--g_Count];
      if (g_Count == 0) PsSetCreateProcessNotifyRoutine(OnProcess, TRUE);
      break;
    }
  }
  Unlock();
}
