// The module table entry of the device-control SDK.
#include "tools/product-modules/kvdevice_module.h"

#include "KvDevice_module_definition.h"

HMODULE RegisterKvDeviceModule() {
  w32sim::ModuleDefinition module = KvDeviceModuleDefinition();
  module.path = KVDEVICE_MODULE_PATH;
  return w32sim::RegisterModule(module);
}

void UnregisterKvDeviceModule() { w32sim::UnregisterModule(KVDEVICE_MODULE_PATH); }
