// version.dll's export table: the functions programs look up at run time.
#include "base/system_modules.h"

w32sim::ModuleDefinition w32::system_modules::Version() {
  using w32sim::Export;
  return SystemModule("version.dll", {
                                         {"GetFileVersionInfoA", Export(&GetFileVersionInfoA)},
                                         {"GetFileVersionInfoSizeA", Export(&GetFileVersionInfoSizeA)},
                                         {"VerQueryValueA", Export(&VerQueryValueA)},
                                     });
}
