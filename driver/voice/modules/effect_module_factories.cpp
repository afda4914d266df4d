// Factories of the effect modules.
#include "driver/voice/modules/effect_module_factories.h"

#include "driver/voice/modules/capture_voice_effect.h"

namespace {

constexpr int kRequestedBlock = 256;
constexpr float kFullScale = 32768.0f;

bool ValidRequest(ULONG sampleRate, ULONG channels) {
  return sampleRate >= 8000 && sampleRate <= 192000 && channels >= 1 && channels <= CEffectModule::kMaxChannels;
}

}  // namespace

int CreateCaptureVoiceModule(ULONG sampleRate, ULONG channels, CCaptureVoiceModule** module) {
  if (module == nullptr) return 1;
  *module = nullptr;
  if (!ValidRequest(sampleRate, channels)) return 1;
  const int n = static_cast<int>(channels);
  CCaptureVoiceEffect* effect =
      ModuleNew<CCaptureVoiceEffect>(static_cast<int>(sampleRate), kRequestedBlock, n, n, kFullScale);
  if (effect == nullptr) return 1;
  // A module with a missing part is no module: the engine asks again later.
  if (!effect->IsReady()) {
    ModuleDelete(effect);
    return 1;
  }
  *module = effect;
  return 1;
}
