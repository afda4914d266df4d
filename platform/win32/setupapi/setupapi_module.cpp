// setupapi.dll's export table: the functions programs look up at run time.
#include <setupapi.h>

#include "base/system_modules.h"

w32sim::ModuleDefinition w32::system_modules::SetupApi() {
  using w32sim::Export;
  return SystemModule("setupapi.dll", {
                                          {"SetupDiDestroyDeviceInfoList", Export(&SetupDiDestroyDeviceInfoList)},
                                          {"SetupDiEnumDeviceInterfaces", Export(&SetupDiEnumDeviceInterfaces)},
                                          {"SetupDiGetClassDevsA", Export(&SetupDiGetClassDevsA)},
                                          {"SetupDiGetDeviceInterfaceDetailA", Export(&SetupDiGetDeviceInterfaceDetailA)},
                                      });
}

// In the system folder from the program's start.
extern "C" const bool kestrel_system_module_setupapi = w32::system_modules::AddToSystemFolder(
    {4, &w32::system_modules::SetupApi, nullptr, nullptr});
