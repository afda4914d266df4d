// The engine's default table of effect-module factories: module C comes from
// the voice subsystem; module A is not in the driver yet and answers "no module".
#include "driver/engine/effect_modules.h"

#include "driver/voice/modules/effect_module_factories.h"

namespace {

int CreateCaptureSpectralModuleNotBuilt(ULONG, ULONG, CCaptureSpectralModule** module) {
  if (module != nullptr) *module = nullptr;
  return 1;
}

}  // namespace

const EngineEffectModules kEngineEffectModules = {CreateCaptureSpectralModuleNotBuilt,
                                                  ::CreateCaptureVoiceModule};
