// A small DLL for the loader's tests. Its entry point counts attaches in the
// environment variable "TEST_MODULE_ATTACHES" and sets "TEST_MODULE_DETACHED"
// on detach (so the program sees both through its own kernel32), and refuses
// the attach while "TEST_MODULE_REFUSE" is set. While "TEST_MODULE_HOLD_THREADS"
// is set, a new thread's attach sets the named event "TestModuleThreadInside"
// and waits for "TestModuleThreadGo".
#pragma once
#include <windows.h>

extern "C" {
BOOL TestModuleMain(HINSTANCE instance, DWORD reason, LPVOID reserved);
// The module's own file name, as GetModuleFileName answers it for the module.
DWORD TestModulePath(char* out, DWORD size);
// Sets the calling thread's last error.
void TestModuleSetLastError(DWORD error);
// Code of the module that is not exported.
int TestModuleHidden();
}
