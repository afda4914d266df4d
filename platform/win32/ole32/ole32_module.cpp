// ole32.dll's export table: the functions programs look up at run time.
#include <objbase.h>

#include "base/system_modules.h"

w32sim::ModuleDefinition w32::system_modules::Ole32() {
  using w32sim::Export;
  return SystemModule("ole32.dll", {
                                       {"CoCreateInstance", Export(&CoCreateInstance)},
                                       {"CoCreateInstanceEx", Export(&CoCreateInstanceEx)},
                                   });
}

// In the system folder from the program's start.
extern "C" const bool kestrel_system_module_ole32 = w32::system_modules::AddToSystemFolder(
    {2, &w32::system_modules::Ole32, nullptr, nullptr});
