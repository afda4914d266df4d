// advapi32.dll's export table: the functions programs look up at run time.
#include "base/system_modules.h"

w32sim::ModuleDefinition w32::system_modules::Advapi32() {
  using w32sim::Export;
  return SystemModule("advapi32.dll", {
                                          {"RegCloseKey", Export(&RegCloseKey)},
                                          {"RegCreateKeyExA", Export(&RegCreateKeyExA)},
                                          {"RegOpenKeyExA", Export(&RegOpenKeyExA)},
                                          {"RegQueryValueExA", Export(&RegQueryValueExA)},
                                          {"RegSetValueExA", Export(&RegSetValueExA)},
                                      });
}
