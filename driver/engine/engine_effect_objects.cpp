// The engine's table of render-effect objects.
#include "driver/engine/engine_effect_objects.h"

#include "driver/effects/sfx/sfx_root.h"
#include "driver/effects/virtualizer/dolby_headphone_v2.h"
#include "driver/effects/virtualizer/fft_virtualizer.h"
#include "driver/effects/virtualizer3d/3d_headphone_virtualizer.h"
#include "driver/effects/virtualizer3d/3d_speaker_virtualizer.h"
#include "driver/engine/framework_log.h"

namespace {

CSfxRoot* CreateSfxRoot() {
  CSfxRoot* root = CSfxRoot::Create();
  if (root == nullptr) FrameworkLog("CSfxRoot: out of memory");
  return root;
}
void DestroySfxRoot(CSfxRoot* root) { CSfxRoot::Destroy(root); }
void SfxSetEnable(CSfxRoot* root, LONG value) { root->SetEnable(value); }
void SfxSetSpeakerOutput(CSfxRoot* root, LONG value) { root->SetSpeakerOutput(value); }
// The engine hands its own (eight-channel) format; the root takes 2 or 6
// channels, so it is configured with the matching root format.
void SfxConfigure(CSfxRoot* root, const EngineWaveFormatExtensible* format) { root->ConfigureEngine(format); }
void SfxSetSpeakerMode(CSfxRoot* root, LONG mode) { root->SetSpeakerMode(mode); }
void SfxSetHeadphoneRoom(CSfxRoot* root, LONG room) { root->SetHeadphoneRoom(room); }
ULONG SfxProcessInPlace(CSfxRoot* root, float* const* planes, ULONG frames) {
  return root->ProcessInPlace(planes, frames);
}
void SfxSetSpeakerParamA(CSfxRoot* root, LONG value) { root->SetSpeakerParamA(value); }
void SfxSetSpeakerParamB(CSfxRoot* root, LONG value) { root->SetSpeakerParamB(value); }
LONG SfxIsSpeakerOutput(const CSfxRoot* root) { return root->IsSpeakerOutput(); }
LONG SfxGetSpeakerMode(const CSfxRoot* root) { return root->GetSpeakerMode(); }
LONG SfxGetHeadphoneRoom(const CSfxRoot* root) { return root->GetHeadphoneRoom(); }
LONG SfxGetSpeakerParamA(const CSfxRoot* root) { return root->GetSpeakerParamA(); }
LONG SfxGetSpeakerParamB(const CSfxRoot* root) { return root->GetSpeakerParamB(); }

}  // namespace

const EngineEffectObjects kEngineEffectObjects = {
    .CreateHeadphone3D = C3DHeadphoneVirtualizer::Create,
    .CreateSpeaker3D = C3DSpeakerVirtualizer::Create,
    .DestroyHeadphone3D = C3DHeadphoneVirtualizer::Destroy,
    .DestroySpeaker3D = C3DSpeakerVirtualizer::Destroy,
    .CreateSfxRoot = CreateSfxRoot,
    .DestroySfxRoot = DestroySfxRoot,
    .SfxSetEnable = SfxSetEnable,
    .SfxSetSpeakerOutput = SfxSetSpeakerOutput,
    .SfxConfigure = SfxConfigure,
    .SfxSetSpeakerMode = SfxSetSpeakerMode,
    .SfxSetHeadphoneRoom = SfxSetHeadphoneRoom,
    .CreateFftVirtualizer = CFftVirtualizer::Create,
    .DestroyFftVirtualizer = CFftVirtualizer::Destroy,
    .CreateHeadphoneV2 = CDolbyHeadphoneV2::Create,
    .DestroyHeadphoneV2 = CDolbyHeadphoneV2::Destroy,
    .SfxProcessInPlace = SfxProcessInPlace,
    .SfxSetSpeakerParamA = SfxSetSpeakerParamA,
    .SfxSetSpeakerParamB = SfxSetSpeakerParamB,
    .SfxIsSpeakerOutput = SfxIsSpeakerOutput,
    .SfxGetSpeakerMode = SfxGetSpeakerMode,
    .SfxGetHeadphoneRoom = SfxGetHeadphoneRoom,
    .SfxGetSpeakerParamA = SfxGetSpeakerParamA,
    .SfxGetSpeakerParamB = SfxGetSpeakerParamB,
};
