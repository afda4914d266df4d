// ddraw.dll in the module table: DirectDrawCreate, and DirectDrawCreateEx
// from DirectX 7 on, with the level the machine is set to.
#include <w32sim/directx.h>
#include <w32sim/modules.h>

#include <utility>

#include "ddraw/direct_draw.h"

void w32sim::RegisterDirectDrawModule(std::optional<FileVersion> version) {
  ModuleDefinition module;
  module.path = "C:\\Windows\\system32\\ddraw.dll";
  module.exports = {{"DirectDrawCreate", Export(&w32::ddraw::DirectDrawCreate)}};
  if (DirectXLevel().major >= 7) {
    module.exports.emplace_back("DirectDrawCreateEx", Export(&w32::ddraw::DirectDrawCreateEx));
  }
  module.version = std::move(version);
  RegisterModule(module);
}
