// The Win32 error code for a kernel status, as the system's own layers turn
// NTSTATUS results into GetLastError values.
#pragma once
#include <wdm.h>
#include <windows.h>

namespace w32::detail {
DWORD Win32ErrorFromStatus(NTSTATUS status);
// Sets the thread's last error from the status; returns whether it succeeded.
bool SucceededOrSetLastError(NTSTATUS status);
}  // namespace w32::detail
