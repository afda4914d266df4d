// The engine's table of render-effect objects. The 3D virtualizers and the
// SFX root are not in the driver yet: creation fails cleanly and the other
// entries are never reached, because no object can exist.
#include "driver/engine/engine_effect_objects.h"

#include "driver/effects/virtualizer/dolby_headphone_v2.h"
#include "driver/effects/virtualizer/fft_virtualizer.h"
#include "driver/engine/framework_log.h"

namespace {

C3DHeadphoneVirtualizer* CreateHeadphone3DNotBuilt(CWdmDriverContext*) {
  FrameworkLog("C3DHeadphoneVirtualizer: not built yet");
  return nullptr;
}
C3DSpeakerVirtualizer* CreateSpeaker3DNotBuilt(CWdmDriverContext*) {
  FrameworkLog("C3DSpeakerVirtualizer: not built yet");
  return nullptr;
}
CSfxRoot* CreateSfxRootNotBuilt() {
  FrameworkLog("CSfxRoot: not built yet");
  return nullptr;
}
void DestroyHeadphone3DNotBuilt(C3DHeadphoneVirtualizer*) {}
void DestroySpeaker3DNotBuilt(C3DSpeakerVirtualizer*) {}
void DestroySfxRootNotBuilt(CSfxRoot*) {}
void SfxWordNotBuilt(CSfxRoot*, LONG) {}
void SfxConfigureNotBuilt(CSfxRoot*, const EngineWaveFormatExtensible*) {}

}  // namespace

const EngineEffectObjects kEngineEffectObjects = {
    CreateHeadphone3DNotBuilt, CreateSpeaker3DNotBuilt, DestroyHeadphone3DNotBuilt,
    DestroySpeaker3DNotBuilt,  CreateSfxRootNotBuilt,   DestroySfxRootNotBuilt,
    SfxWordNotBuilt,           SfxWordNotBuilt,         SfxConfigureNotBuilt,
    SfxWordNotBuilt,           SfxWordNotBuilt,
    CFftVirtualizer::Create,   CFftVirtualizer::Destroy,  CDolbyHeadphoneV2::Create,
    CDolbyHeadphoneV2::Destroy,
};
