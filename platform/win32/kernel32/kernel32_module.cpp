// kernel32.dll's export table: the functions programs look up at run time.
#include "base/system_modules.h"

w32sim::ModuleDefinition w32::system_modules::Kernel32() {
  using w32sim::Export;
  return SystemModule("kernel32.dll", {
                                          {"IsWow64Process", Export(&IsWow64Process)},
                                      });
}

// In the system folder from the program's start.
extern "C" const bool kestrel_system_module_kernel32 = w32::system_modules::AddToSystemFolder(
    {0, &w32::system_modules::Kernel32, nullptr, nullptr});
