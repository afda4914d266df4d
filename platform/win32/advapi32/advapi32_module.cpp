// advapi32.dll's export table: the functions programs look up at run time.
#include "base/system_modules.h"

w32sim::ModuleDefinition w32::system_modules::Advapi32() {
  // No program looks any of its functions up by name.
  return SystemModule("advapi32.dll", {});
}

// In the system folder from the program's start.
extern "C" const bool kestrel_system_module_advapi32 = w32::system_modules::AddToSystemFolder(
    {1, &w32::system_modules::Advapi32, nullptr, nullptr});
