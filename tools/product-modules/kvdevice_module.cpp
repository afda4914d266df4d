// The module table entry of the device-control SDK.
#include "tools/product-modules/kvdevice_module.h"

#include <w32sim/modules.h>

#include "sdk/core/server_module.h"

HMODULE RegisterKvDeviceModule() {
  w32sim::ModuleDefinition module;
  module.path = KVDEVICE_MODULE_PATH;
  module.exports = {{"DllGetClassObject", w32sim::Export(&DllGetClassObject)},
                    {"DllCanUnloadNow", w32sim::Export(&DllCanUnloadNow)},
                    {"DllRegisterServer", w32sim::Export(&DllRegisterServer)},
                    {"DllUnregisterServer", w32sim::Export(&DllUnregisterServer)}};
  module.dllMain = &KvDeviceDllMain;
  module.version = w32sim::FileVersion{3, 1, 4, 15, true, {{"FileVersion", "3.1.4.15"}}};
  return w32sim::RegisterModule(module);
}

void UnregisterKvDeviceModule() { w32sim::UnregisterModule(KVDEVICE_MODULE_PATH); }
