// The system folder: the stand-ins' system DLLs as the module table lists
// them, each from its own folder's export table.
#include "base/system_modules.h"

#include <w32sim/directx.h>

namespace w32::system_modules {

w32sim::ModuleDefinition SystemModule(const char* name, Exports exports) {
  w32sim::ModuleDefinition module;
  module.path = std::string("C:\\Windows\\system32\\") + name;
  module.exports = std::move(exports);
  module.version = w32sim::FileVersion{6, 1, 7601, 17514, true, {{"CompanyName", "Microsoft Corporation"}}};
  module.version->strings["FileVersion"] = "6.1.7601.17514";
  return module;
}

void RegisterAll() {
  for (auto* module : {&Kernel32, &Advapi32, &Ole32, &Version, &SetupApi, &Winmm, &DirectSound, &MMDevApi, &DxDiagn}) {
    w32sim::RegisterModule(module());
  }
  w32sim::RegisterDirectXFiles();
  // Every process has kernel32 mapped from its start.
  LoadLibraryA("kernel32.dll");
}

void EnsureClasses() {
  EnsureMMDevApiClass();
  EnsureDxDiagClass();
}

}  // namespace w32::system_modules
