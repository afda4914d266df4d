// The module table entry of the hook library.
#include "tools/product-modules/grapnel_module.h"

#include <w32sim/modules.h>

#include "hook/hook_entry.h"

HMODULE RegisterGrapnelModule() {
  w32sim::ModuleDefinition module;
  module.path = GRAPNEL_MODULE_PATH;
  module.exports = {
      {"installCOMHook", w32sim::Export(&installCOMHook)},
      {"removeCOMHook", w32sim::Export(&removeCOMHook)},
  };
  module.ordinals = {{1, w32sim::Export(&installCOMHook)}, {2, w32sim::Export(&removeCOMHook)}};
  // The hook procedure other programs are pointed at by the global hook.
  module.procedures = {{"CBTHookProc", reinterpret_cast<FARPROC>(&CBTHookProc)}};
  module.dllMain = &GrapnelDllMain;
  return w32sim::RegisterModule(module);
}
