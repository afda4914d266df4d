// The DLL the loader refuses (unresolved_module.h).
#include "tests/platform/win32/kernel32/module_files/unresolved_module.h"

extern "C" void NoProgramHasThisCall();

BOOL UnresolvedModuleMain(HINSTANCE, DWORD, LPVOID) {
  NoProgramHasThisCall();
  return TRUE;
}
