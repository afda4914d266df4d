// The loader tests' DLL (test_module.h).
#include "tests/platform/win32/kernel32/module_files/test_module.h"

#include <cstdio>
#include <cstdlib>

namespace {
// Recorded on process attach so TestModulePath can name this module's own file.
HMODULE g_self = nullptr;
}

BOOL TestModuleMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    // A null buffer of size 0 only asks for the length, which is nonzero whenever the variable is
    // set, whatever its value.
    if (GetEnvironmentVariableA("TEST_MODULE_REFUSE", nullptr, 0) != 0) return FALSE;
    g_self = instance;
    char count[16] = {};
    // The count starts from 0 when the variable is unset; for example, "1" read here is written
    // back as "2".
    const int before = GetEnvironmentVariableA("TEST_MODULE_ATTACHES", count, sizeof count) > 0 ? std::atoi(count) : 0;
    std::snprintf(count, sizeof count, "%d", before + 1);
    SetEnvironmentVariableA("TEST_MODULE_ATTACHES", count);
  } else if (reason == DLL_PROCESS_DETACH) {
    SetEnvironmentVariableA("TEST_MODULE_DETACHED", "1");
  } else if (reason == DLL_THREAD_ATTACH && GetEnvironmentVariableA("TEST_MODULE_HOLD_THREADS", nullptr, 0) != 0) {
    HANDLE inside = OpenEventA(EVENT_MODIFY_STATE, FALSE, "TestModuleThreadInside");
    HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, "TestModuleThreadGo");
    if (inside != nullptr) SetEvent(inside);
    // The new thread stays inside the entry point until the test sets the go event; if either
    // event is missing it simply does not signal or wait.
    if (go != nullptr) WaitForSingleObject(go, INFINITE);
    if (inside != nullptr) CloseHandle(inside);
    if (go != nullptr) CloseHandle(go);
  }
  return TRUE;
}

// Uses the instance recorded at attach, so the answer is the file this module was loaded from.
DWORD TestModulePath(char* out, DWORD size) { return GetModuleFileNameA(g_self, out, size); }

void TestModuleSetLastError(DWORD error) { SetLastError(error); }

int TestModuleHidden() { return 7; }
