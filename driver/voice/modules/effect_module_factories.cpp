// Factories of the effect modules.
#include "driver/voice/modules/effect_module_factories.h"

#include "driver/voice/modules/bass_enhancer.h"
#include "driver/voice/modules/capture_spectral_effect.h"
#include "driver/voice/modules/capture_voice_effect.h"
#include "driver/voice/modules/loudness_leveler.h"

namespace {

constexpr int kRequestedBlock = 256;
constexpr float kFullScale = 32768.0f;

// Builds Module (a CEffectModule that also is the Interface) and stores its
// interface; a module with a missing part is no module: the engine asks again later.
template <typename Module, typename Interface>
int CreateModule(ULONG sampleRate, ULONG channels, Interface** module) {
  if (module == nullptr) return 1;
  *module = nullptr;
  if (!CEffectModule::RequestFits(sampleRate, channels, channels)) return 1;
  const int n = static_cast<int>(channels);
  Module* effect = ModuleNew<Module>(static_cast<int>(sampleRate), kRequestedBlock, n, n, kFullScale);
  if (effect == nullptr) return 1;
  if (!effect->IsReady()) {
    ModuleDelete(effect);
    return 1;
  }
  *module = effect;
  return 1;
}

}  // namespace

int CreateCaptureSpectralModule(ULONG sampleRate, ULONG channels, CCaptureSpectralModule** module) {
  return CreateModule<CCaptureSpectralEffect>(sampleRate, channels, module);
}

int CreateCaptureVoiceModule(ULONG sampleRate, ULONG channels, CCaptureVoiceModule** module) {
  return CreateModule<CCaptureVoiceEffect>(sampleRate, channels, module);
}

int CreateLoudnessLeveler(ULONG sampleRate, ULONG channels, CLoudnessLeveler** module) {
  return CreateModule<CLoudnessLevelerEffect>(sampleRate, channels, module);
}

int CreateBassEnhancer(ULONG sampleRate, ULONG channels, CBassEnhancer** module) {
  return CreateModule<CBassEnhancerEffect>(sampleRate, channels, module);
}
