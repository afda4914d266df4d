// Critical sections: an owner-recursive kernel mutex behind the caller's
// CRITICAL_SECTION record, so a blocked Enter is a wait the machine sees.
#include <windows.h>
#include <wdm.h>

namespace {

PKMUTEX MutexOf(LPCRITICAL_SECTION section) { return static_cast<PKMUTEX>(section->DebugInfo); }

}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
  auto* mutex = new KMUTEX;
  KeInitializeMutex(mutex, 0);
  *section = {};
  section->DebugInfo = mutex;
  section->LockCount = -1;
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount) {
  InitializeCriticalSection(section);
  section->SpinCount = spinCount;
  return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
  KeWaitForSingleObject(MutexOf(section), UserRequest, UserMode, FALSE, nullptr);
  ++section->RecursionCount;
  section->OwningThread = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(GetCurrentThreadId()));
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  LARGE_INTEGER now = {};
  if (KeWaitForSingleObject(MutexOf(section), UserRequest, UserMode, FALSE, &now) != STATUS_WAIT_0) return FALSE;
  ++section->RecursionCount;
  section->OwningThread = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(GetCurrentThreadId()));
  return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
  if (--section->RecursionCount == 0) section->OwningThread = nullptr;
  KeReleaseMutex(MutexOf(section), FALSE);
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
  delete MutexOf(section);
  section->DebugInfo = nullptr;
}
