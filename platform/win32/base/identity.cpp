// GetCurrentProcess, GetCurrentProcessId, GetCurrentThread and
// GetCurrentThreadId: the pseudo-handles and the ids.
#include "base/identity.h"

#include <w32sim/machine.h>

#include <atomic>

namespace {

// Starting values only; SetProcessId replaces the process id.
std::atomic<DWORD> g_processId{0x0F30};
std::atomic<DWORD> g_nextThreadId{0x100};
thread_local DWORD t_threadId = 0;

}  // namespace

namespace w32::detail {

// fetch_add returns the old value, so ids run 0x100, 0x104, 0x108.
DWORD NewThreadId() { return g_nextThreadId.fetch_add(4); }
void SetCurrentThreadId(DWORD id) { t_threadId = id; }

}  // namespace w32::detail

void w32sim::SetProcessId(uint32_t id) { g_processId = id; }

// The pseudo-handles are -1 for the process and -2 for the thread.
HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)); }
DWORD GetCurrentProcessId() { return g_processId; }
HANDLE GetCurrentThread() { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2)); }

DWORD GetCurrentThreadId() {
  // Zero means unassigned: a thread never given an id through SetCurrentThreadId draws a fresh one
  // on its first call.
  if (t_threadId == 0) t_threadId = w32::detail::NewThreadId();
  return t_threadId;
}
