// The engine's table of render-effect objects. The SFX root is not in the
// driver yet: its creation fails cleanly and its other entries are never
// reached, because no root can exist.
#include "driver/engine/engine_effect_objects.h"

#include "driver/effects/virtualizer/dolby_headphone_v2.h"
#include "driver/effects/virtualizer/fft_virtualizer.h"
#include "driver/effects/virtualizer3d/3d_headphone_virtualizer.h"
#include "driver/effects/virtualizer3d/3d_speaker_virtualizer.h"
#include "driver/engine/framework_log.h"

namespace {

CSfxRoot* CreateSfxRootNotBuilt() {
  FrameworkLog("CSfxRoot: not built yet");
  return nullptr;
}
void DestroySfxRootNotBuilt(CSfxRoot*) {}
void SfxWordNotBuilt(CSfxRoot*, LONG) {}
void SfxConfigureNotBuilt(CSfxRoot*, const EngineWaveFormatExtensible*) {}

}  // namespace

const EngineEffectObjects kEngineEffectObjects = {
    C3DHeadphoneVirtualizer::Create, C3DSpeakerVirtualizer::Create, C3DHeadphoneVirtualizer::Destroy,
    C3DSpeakerVirtualizer::Destroy,  CreateSfxRootNotBuilt,   DestroySfxRootNotBuilt,
    SfxWordNotBuilt,           SfxWordNotBuilt,         SfxConfigureNotBuilt,
    SfxWordNotBuilt,           SfxWordNotBuilt,
    CFftVirtualizer::Create,   CFftVirtualizer::Destroy,  CDolbyHeadphoneV2::Create,
    CDolbyHeadphoneV2::Destroy,
};
