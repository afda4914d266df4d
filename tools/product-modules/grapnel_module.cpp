// The module table entry of the hook library.
#include "tools/product-modules/grapnel_module.h"

#include "Grapnel_module_definition.h"

HMODULE RegisterGrapnelModule() {
  w32sim::ModuleDefinition module = GrapnelModuleDefinition();
  module.path = GRAPNEL_MODULE_PATH;
  return w32sim::RegisterModule(module);
}
