// Who is running: the process's id and the calling thread's id, which the
// device link and the handle calls of this layer need as kernel32 does.
#pragma once
#include <windows.h>

namespace w32::detail {

// A fresh thread id (ids grow by 4, as Windows's do).
DWORD NewThreadId();
// The calling thread's id from now on (a thread CreateThread started).
void SetCurrentThreadId(DWORD id);

}  // namespace w32::detail
