// version.dll's export table: the functions programs look up at run time.
#include "base/system_modules.h"

w32sim::ModuleDefinition w32::system_modules::Version() {
  // No program looks any of its functions up by name.
  return SystemModule("version.dll", {});
}

// In the system folder from the program's start.
extern "C" const bool kestrel_system_module_version = w32::system_modules::AddToSystemFolder(
    {3, &w32::system_modules::Version, nullptr, nullptr});
