// CRenderStream's render effect chain: the per-block work between the pull
// from the mixer graph and the output write. The stage order is fixed; the
// settings record and the speaker configuration switch stages on and off, and
// the switchable stages (SFX, modules B and D) warm up from the dry signal
// and fade out from an extrapolated last sample so that no switch clicks.
#include <cstring>

#include "driver/effects/bass/bass_manager.h"
#include "driver/effects/equalizer/graphic_equalizer.h"
#include "driver/effects/limiter/output_limiter.h"
#include "driver/effects/pitch/pitch_shifter.h"
#include "driver/effects/rate/decimator6.h"
#include "driver/effects/rate/dither16.h"
#include "driver/effects/rate/interpolator4x.h"
#include "driver/effects/virtualizer/dolby_headphone_v2.h"
#include "driver/effects/virtualizer/fft_virtualizer.h"
#include "driver/effects/virtualizer3d/3d_headphone_virtualizer.h"
#include "driver/effects/virtualizer3d/3d_speaker_virtualizer.h"
#include "driver/engine/db_to_gain_q10.h"
#include "driver/engine/effect_modules.h"
#include "driver/engine/engine_effect_objects.h"
#include "driver/engine/fold_down_stages.h"
#include "driver/engine/fx_node_link.h"
#include "driver/engine/render_stream.h"
#include "driver/engine/speaker_layout_panner.h"
#include "driver/engine/wdm_driver_context.h"

namespace {

constexpr float kDenormalGuard = 1e-12f;
constexpr float kSideToBack = 0.707f;
constexpr float kSfxFold = 0.70795f;
constexpr float kSfxInputScale = 1.0f / 32768.0f;
constexpr float kSfxOutputScale = 62732.0f;

// The 2x half-band's 18 distinct taps (twice their sum is 1.0000019).
constexpr float kUpsample2xTaps[18] = {
    -6.45986029e-06f, 4.39219912e-05f, -0.000144555204f, 0.000363999192f, -0.000784948352f, 0.00152267446f,
    -0.00273014139f,  0.00460334076f,  -0.00738883438f,  0.0113980426f,   -0.0170379393f,   0.0248792991f,
    -0.0358130336f,   0.0514326319f,   -0.0750921518f,   0.115522794f,    -0.204926863f,    0.634159148f,
};

}  // namespace

void CRenderStream::CreatePanner() {
  CSpeakerLayoutPanner* object = new CSpeakerLayoutPanner(mixChannels, speakerConfig);
  if (object == nullptr) return;
  if (!object->Init()) {
    delete object;
    return;
  }
  for (ULONG i = 0; i < mixChannels; ++i) {
    object->SetSpeaker(i, LoadWord(settings->SpeakerAzimuth[i]), LoadWord(settings->SpeakerGain[i]));
  }
  panner = object;
  StoreWord(settings->SpeakerLayoutChanged, 0xFFFFFFFFu);
}

void CRenderStream::SetSpeakerPosition(ULONG slot, FLOAT azimuth, FLOAT, FLOAT gain) {
  if (panner != nullptr && slot < CSpeakerLayoutPanner::kSlots) panner->SetSpeaker(slot, azimuth, gain);
}

void CRenderStream::ReleaseModules() {
  if (moduleB != nullptr) moduleB->Destroy();
  if (moduleD != nullptr) moduleD->Destroy();
  moduleB = nullptr;
  moduleD = nullptr;
}

// ---- Settings -------------------------------------------------------------------------------

void CRenderStream::RefreshFromSettings() {
  if (LoadWord(settings->SpeakerLayoutChanged) & consumerBit) {
    speakerLayoutActive = settings->TakeSpeakerLayoutEnable(consumerBit);
  }
  if (LoadWord(settings->KaraokeDirty) != 0) {
    const LONG karaoke = LoadWord(settings->KaraokeEnable);
    SetPitchShift(LoadWord(settings->KeyShiftEnable) != 0 && karaoke != 0 ? 1 : 0);
    vocalCancelActive = karaoke != 0 && LoadWord(settings->VocalCancelEnable) != 0 ? 1 : 0;
    SetKeyShiftLevel(LoadWord(settings->KeyShiftLevel));
    vocalCancelLevel = LoadWord(settings->VocalCancelLevel);
    StoreWord(settings->KaraokeDirty, 0u);
  }
  RefreshOutputGains();
}

void CRenderStream::RefreshOutputGains() {
  if (settings == nullptr || (LoadWord(settings->OutputParamsChanged) & consumerBit) == 0) return;
  LONG params[kOutputParamWords];
  if (!settings->GetOutputParams(params, consumerBit)) return;
  for (ULONG i = 0; i < outputChannels && i < kMaxChannels; ++i) {
    outputGains[i] = static_cast<float>(DbToGainQ10(params[i])) / 1024.0f;
  }
  if (limiter != nullptr) limiter->SetChannelGains(outputGains);
}

// ---- Glue stages ------------------------------------------------------------------------------

void CRenderStream::ApplyVocalCancel() {
  const float k = static_cast<float>(vocalCancelLevel) / 100.0f;
  const ULONG pairs = mixChannels == 8 ? 3 : 2;
  static constexpr ULONG kPairs[3][2] = {{kPlaneL, kPlaneR}, {kPlaneLs, kPlaneRs}, {kPlaneLb, kPlaneRb}};
  for (ULONG p = 0; p < pairs; ++p) {
    float* left = mixPlanes[kPairs[p][0]];
    float* right = mixPlanes[kPairs[p][1]];
    if (vocalCancelLevel != 0) {
      for (ULONG i = 0; i < blockFrames; ++i) {
        const float l = left[i];
        const float r = right[i];
        left[i] = l * (1.0f - 2.0f * k) + r * k;
        right[i] = r - l * k;
      }
    }
    left[0] += kDenormalGuard;
    right[0] += kDenormalGuard;
  }
  float* centre = mixPlanes[kPlaneC];
  const float keep = 1.0f - static_cast<float>(vocalCancelLevel) / 100.0f;
  for (ULONG i = 0; i < blockFrames; ++i) centre[i] *= keep;
  centre[0] += kDenormalGuard;
  mixPlanes[kPlaneLfe][0] += kDenormalGuard;
}

void CRenderStream::MixStereoSource() {
  LONG params[kUpmixWords] = {};
  settings->GetUpmixParams(params, consumerBit);
  ULONG flags[8] = {1, 0, 1, 0, 1, 0, 1, 0};
  float** p = mixPlanes;
  if (params[0] == 0 || outputChannels == 2) {
    stereoSource->AddStereo(p[kPlaneL], p[kPlaneR], &flags[0], blockFrames, 0);
  } else if (outputChannels == 4) {
    stereoSource->AddQuad(p[kPlaneL], p[kPlaneR], &flags[0], p[kPlaneLs], p[kPlaneRs], &flags[2], blockFrames, 0);
  } else if (outputChannels == 6) {
    stereoSource->AddSix(p[kPlaneL], p[kPlaneR], &flags[0], p[kPlaneLs], p[kPlaneRs], &flags[2], p[kPlaneC],
                         p[kPlaneLfe], &flags[4], blockFrames, 0);
  } else {
    stereoSource->AddEight(p[kPlaneL], p[kPlaneR], &flags[0], p[kPlaneLs], p[kPlaneRs], &flags[2], p[kPlaneC],
                           p[kPlaneLfe], &flags[4], p[kPlaneLb], p[kPlaneRb], &flags[6], blockFrames, 0);
  }
}

void CRenderStream::RouteVirtualizers() {
  const FoldDownShape shape = {speakerConfig, mixChannels, settings->IsVirtualizerConfig()};
  const LONG flags = LoadWord(settings->VirtualizerFlags);
  CFftVirtualizer* const fftVirtualizer = this->fftVirtualizer.load(std::memory_order_acquire);
  const bool downmix = LoadWord(settings->Downmix) != 0;
  float* const* planes = mixPlanes;

  if (flags & 1) {
    if (downmix) {
      MatrixEncode(planes, blockFrames, shape);
    } else {
      FoldDown(planes, blockFrames, shape);
    }
    if (mainSpeakers == 2 && fftVirtualizer != nullptr) fftVirtualizer->Process(planes, planes, blockFrames);
    return;
  }
  if (mainSpeakers != 2) {
    if (speakerLayoutActive && panner != nullptr) {
      panner->Process(planes, blockFrames);
    } else if (downmix && !speakerLayoutActive) {
      FoldDownWeighted(planes, blockFrames, shape);
    } else {
      FoldDown(planes, blockFrames, shape);
    }
    return;
  }

  if (speakerLayoutActive && panner != nullptr) panner->Process(planes, blockFrames);
  RunVirtualizer(shape.virtualizer ? ChooseVirtualizer() : kVirtualizerOff);
}

// The stereo path when no virtualizer is configured.
void CRenderStream::FoldToStereo() {
  const FoldDownShape shape = {speakerConfig, mixChannels, false};
  float* const* planes = mixPlanes;
  if ((LoadWord(settings->VirtualizerFlags) & 8) && speakerConfig == 1) {
    HeadphoneMix(planes, blockFrames, shape);
    return;
  }
  if (LoadWord(settings->Downmix) != 0 && !speakerLayoutActive) {
    FoldDownWeighted(planes, blockFrames, shape);
  } else {
    FoldDown(planes, blockFrames, shape);
  }
  if (fadeAfterSfx) FadeAfterSfx();
}

// The first of the virtualizers that can run, in the chain's order of precedence.
LONG CRenderStream::ChooseVirtualizer() const {
  for (LONG kind : {kVirtualizerFft, kVirtualizerHeadphoneV2, kVirtualizer3DHeadphone, kVirtualizer3DSpeaker,
                    kVirtualizerSfx}) {
    if (VirtualizerRunnable(kind)) return kind;
  }
  return kVirtualizerNone;
}

void CRenderStream::RunVirtualizer(LONG kind) {
  float* const* planes = mixPlanes;
  switch (kind) {
    case kVirtualizerFft:
      if (CFftVirtualizer* object = fftVirtualizer.load(std::memory_order_acquire)) {
        if (mixChannels == 8) {
          const FoldDownShape shape = {speakerConfig, mixChannels, settings->IsVirtualizerConfig()};
          HeadphoneMix(planes, blockFrames, shape);
        }
        object->Process(planes, planes, blockFrames);
      }
      break;
    case kVirtualizerHeadphoneV2:
      if (CDolbyHeadphoneV2* object = headphoneV2.load(std::memory_order_acquire))
        object->UpdateParams(planes, planes, blockFrames);
      break;
    case kVirtualizer3DHeadphone:
      if (C3DHeadphoneVirtualizer* object = settings->Headphone3D.load(std::memory_order_acquire))
        object->Process(planes, planes, blockFrames);
      break;
    case kVirtualizer3DSpeaker:
      if (C3DSpeakerVirtualizer* object = settings->Speaker3D.load(std::memory_order_acquire))
        object->Process(planes, planes, blockFrames);
      break;
    case kVirtualizerSfx:
      RunSfx();
      break;
    case kVirtualizerOff:
    case kVirtualizerNone:
      // A virtualizer configured but unable to run (no filter sets, say) folds
      // like none configured: left as they are, the planes would lose every
      // channel but the front pair.
      FoldToStereo();
      break;
    default:
      break;
  }
}

// Whether a stage may run now: its object exists and its enable word is on
// for this output.
bool CRenderStream::VirtualizerRunnable(LONG kind) const {
  switch (kind) {
    case kVirtualizerOff:
    case kVirtualizerNone:
      return true;
    case kVirtualizerFft:
      return fftVirtualizer.load(std::memory_order_acquire) != nullptr &&
             ((LoadWord(settings->HeadphoneVirtualizerEnable) != 0 && speakerConfig == 1) ||
              (LoadWord(settings->VirtualSpeakerEnable) != 0 && speakerConfig == 4));
    case kVirtualizerHeadphoneV2:
      return headphoneV2.load(std::memory_order_acquire) != nullptr && LoadWord(settings->HeadphoneV2Enable) != 0 &&
             speakerConfig == 1;
    case kVirtualizer3DHeadphone:
      return speakerConfig == 1 && LoadWord(settings->Headphone3DEnable) != 0;
    case kVirtualizer3DSpeaker:
      return speakerConfig == 4 && LoadWord(settings->Speaker3DEnable) != 0;
    case kVirtualizerSfx:
      return LoadWord(settings->SfxEnable) != 0 && settings->SfxRoot.load(std::memory_order_acquire) != nullptr;
    default:
      return false;
  }
}

void CRenderStream::RunSfx() {
  CSfxRoot* root = settings->SfxRoot.load(std::memory_order_acquire);
  const EngineEffectObjects& table = engine->EffectObjects();
  // A root that cannot process leaves the block to the stages after it.
  if (root == nullptr || table.SfxProcessInPlace == nullptr) return;

  // Parameters go to the root only when they differ from the root's own
  // values (the SFX switch sets some of them directly). A table without a
  // getter hands the value over every block.
  const auto sync = [root](LONG (*get)(const CSfxRoot*), void (*set)(CSfxRoot*, LONG), LONG value) {
    if (set != nullptr && (get == nullptr || get(root) != value)) set(root, value);
  };
  const LONG headphoneOutput = LoadWord(settings->SfxHeadphoneOutput);
  if (headphoneOutput == 0) {
    sync(table.SfxIsSpeakerOutput, table.SfxSetSpeakerOutput, 1);
    sync(table.SfxGetSpeakerMode, table.SfxSetSpeakerMode, LoadWord(settings->SfxSpeakerMode));
    sync(table.SfxGetSpeakerParamB, table.SfxSetSpeakerParamB, LoadWord(settings->SfxParam4));
    sync(table.SfxGetSpeakerParamA, table.SfxSetSpeakerParamA, LoadWord(settings->SfxParam5));
  } else if (headphoneOutput == 1) {
    sync(table.SfxIsSpeakerOutput, table.SfxSetSpeakerOutput, 0);
    sync(table.SfxGetHeadphoneRoom, table.SfxSetHeadphoneRoom, LoadWord(settings->SfxHeadphoneRoom));
  }

  float* L = mixPlanes[kPlaneL];
  float* R = mixPlanes[kPlaneR];
  float* Ls = mixPlanes[kPlaneLs];
  float* Rs = mixPlanes[kPlaneRs];
  float* C = mixPlanes[kPlaneC];
  float* Lfe = mixPlanes[kPlaneLfe];
  float* Lb = mixChannels == 8 ? mixPlanes[kPlaneLb] : silentPlane;
  float* Rb = mixChannels == 8 ? mixPlanes[kPlaneRb] : silentPlane;
  const LONG counter = LoadWord(settings->SfxReset);
  float* d0 = outputPlanes[0];
  float* d1 = outputPlanes[1];
  // The dry fold is kept every block, not only during the warm-up: a root
  // that processed nothing (busy being configured, or a format it refused)
  // leaves the planes at 2^-15, and rescaling those would play the front pair
  // alone about 5.6 dB loud with the rest of the mix silenced.
  for (ULONG i = 0; i < blockFrames; ++i) {
    const float common = kSfxFold * (C[i] + Lfe[i]);
    d0[i] = common + L[i] + Ls[i] + Lb[i];
    d1[i] = common + R[i] + Rs[i] + Rb[i];
  }
  // The root reads L, R, C, LFE, then the side pair with the back pair folded
  // into it (a stereo root reads the first two only), at full scale 1.0. Its
  // six-channel format reads six planes: handed L, R, C, LFE, Lb, Rb, it would
  // virtualize the back pair as the sides and drop the sides.
  for (ULONG i = 0; i < blockFrames; ++i) {
    Ls[i] += Lb[i];
    Rs[i] += Rb[i];
  }
  float* table6[6] = {L, R, C, Lfe, Ls, Rs};
  for (ULONG k = 0; k < mixChannels; ++k) {
    float* plane = mixPlanes[k];
    for (ULONG i = 0; i < blockFrames; ++i) plane[i] *= kSfxInputScale;
  }
  const ULONG processed = table.SfxProcessInPlace(root, table6, blockFrames);
  if (processed == 0 || counter < kSfxWarmup) {
    std::memcpy(L, d0, blockFrames * sizeof(float));
    std::memcpy(R, d1, blockFrames * sizeof(float));
  } else {
    for (ULONG i = 0; i < blockFrames; ++i) {
      L[i] *= kSfxOutputScale;
      R[i] *= kSfxOutputScale;
    }
    if (counter == kSfxWarmup) {
      for (ULONG i = 0; i < blockFrames; ++i) {
        const float w = static_cast<float>(i) / static_cast<float>(blockFrames);
        L[i] = (1.0f - w) * d0[i] + w * L[i];
        R[i] = (1.0f - w) * d1[i] + w * R[i];
      }
    }
  }
  if (counter <= kSfxWarmup) settings->SfxReset.fetch_add(1, std::memory_order_relaxed);
  fadeAfterSfx = 1;
  lastSfxLeft = 2.0f * L[blockFrames - 1] - L[blockFrames - 2];
  lastSfxRight = 2.0f * R[blockFrames - 1] - R[blockFrames - 2];
}

void CRenderStream::FadeAfterSfx() {
  float* L = mixPlanes[kPlaneL];
  float* R = mixPlanes[kPlaneR];
  for (ULONG i = 0; i < blockFrames; ++i) {
    const float x = static_cast<float>(i) / static_cast<float>(blockFrames);
    L[i] = (1.0f - x) * lastSfxLeft + x * L[i];
    R[i] = (1.0f - x) * lastSfxRight + x * R[i];
  }
  fadeAfterSfx = 0;
}

void CRenderStream::RunModuleD() {
  if (moduleD == nullptr) {
    // The enhancer works on the mix planes, so it is made for the processing rate.
    if (engine->EffectModules().CreateBassEnhancer == nullptr) return;
    engine->EffectModules().CreateBassEnhancer(sampleRate, outputChannels, &moduleD);
    if (moduleD == nullptr) return;
  }
  const LONG p1 = LoadWord(settings->ModuleDParam1);
  const LONG p2 = LoadWord(settings->ModuleDParam2);
  const LONG p3 = LoadWord(settings->ModuleDParam3);
  if (moduleD->GetStage() != p1) moduleD->SetStage(p1);
  if (moduleD->GetLevel() != p2) moduleD->SetLevel(p2);
  if (moduleD->GetFrequency() != p3) moduleD->SetFrequency(p3);

  const LONG counter = LoadWord(settings->ModuleDWarmup);
  if (counter <= kModuleDWarmup) {
    for (ULONG k = 0; k < outputChannels; ++k) std::memcpy(outputPlanes[k], mixPlanes[k], blockFrames * sizeof(float));
  }
  moduleD->Process(mixPlanes, outputChannels, mixPlanes, outputChannels, blockFrames);
  if (counter < kModuleDWarmup) {
    for (ULONG k = 0; k < outputChannels; ++k) std::memcpy(mixPlanes[k], outputPlanes[k], blockFrames * sizeof(float));
    settings->ModuleDWarmup.fetch_add(1, std::memory_order_relaxed);
  } else if (counter == kModuleDWarmup) {
    for (ULONG k = 0; k < outputChannels; ++k) {
      float* p = mixPlanes[k];
      const float* dry = outputPlanes[k];
      for (ULONG i = 0; i < blockFrames; ++i) {
        const float w = static_cast<float>(i) / static_cast<float>(blockFrames);
        p[i] = (1.0f - w) * dry[i] + w * p[i];
      }
    }
    settings->ModuleDWarmup.fetch_add(1, std::memory_order_relaxed);
  }
  fadeAfterModuleD = 1;
  for (ULONG k = 0; k < outputChannels; ++k) {
    const float* p = mixPlanes[k];
    lastAfterModuleD[k] = 2.0f * p[blockFrames - 1] - p[blockFrames - 2];
  }
}

void CRenderStream::FadeAfterModuleD() {
  for (ULONG k = 0; k < outputChannels; ++k) {
    float* p = mixPlanes[k];
    for (ULONG i = 0; i < blockFrames; ++i) {
      const float w = static_cast<float>(i) / static_cast<float>(blockFrames);
      p[i] = w * p[i] + (1.0f - w) * lastAfterModuleD[k];
    }
  }
  fadeAfterModuleD = 0;
}

void CRenderStream::RunModuleB(ULONG n) {
  // The switch-off fade extrapolates from the last two samples of the block.
  if (n < 2) return;
  if (moduleB == nullptr) {
    if (engine->EffectModules().CreateLoudnessLeveler == nullptr) return;
    engine->EffectModules().CreateLoudnessLeveler(outputRate, outputChannels, &moduleB);
    if (moduleB == nullptr) return;
  }
  const LONG mode = LoadWord(settings->ModuleBMode);
  const LONG level = LoadWord(settings->ModuleBLevel);
  if (moduleB->GetMode() != mode) moduleB->SetMode(mode);
  if (static_cast<LONG>(moduleB->GetLevel()) != level) moduleB->SetLevel(static_cast<float>(level));

  const LONG counter = LoadWord(settings->ModuleBWarmup);
  if (counter <= kModuleBWarmup) {
    for (ULONG k = 0; k < outputChannels; ++k) std::memcpy(dryPlanes[k], outputPlanes[k], n * sizeof(float));
    if (limiter != nullptr) limiter->Process(dryPlanes, n);
  }
  moduleB->Process(outputPlanes, outputChannels, outputPlanes, outputChannels, n);
  if (counter < kModuleBWarmup) {
    for (ULONG k = 0; k < outputChannels; ++k) std::memcpy(outputPlanes[k], dryPlanes[k], n * sizeof(float));
    settings->ModuleBWarmup.fetch_add(1, std::memory_order_relaxed);
  } else if (counter == kModuleBWarmup) {
    for (ULONG k = 0; k < outputChannels; ++k) {
      float* out = outputPlanes[k];
      const float* dry = dryPlanes[k];
      for (ULONG i = 0; i < n; ++i) {
        const float w = static_cast<float>(i) / static_cast<float>(n);
        out[i] = (1.0f - w) * dry[i] + w * out[i];
      }
    }
    settings->ModuleBWarmup.fetch_add(1, std::memory_order_relaxed);
  }
  fadeAfterModuleB = 1;
  for (ULONG k = 0; k < outputChannels; ++k) {
    const float* out = outputPlanes[k];
    lastAfterModuleB[k] = 2.0f * out[n - 1] - out[n - 2];
  }
}

// ---- Rate step ----------------------------------------------------------------------------------

void CRenderStream::Upsample2x(float* x, float* y, ULONG frames) {
  // x has kHistory samples of the previous block before x[0].
  for (ULONG j = 0; j < frames; ++j) {
    const LONG jj = static_cast<LONG>(j);
    float sum = 0.0f;
    for (LONG p = 0; p < 18; ++p) sum += kUpsample2xTaps[p] * (x[jj - 35 + p] + x[jj - p]);
    y[2 * j] = sum;
    y[2 * j + 1] = x[jj - 17];
  }
  std::memmove(x - kHistory, x + frames - kHistory, kHistory * sizeof(float));
}

ULONG CRenderStream::RateStep() {
  const bool twice = (outputRate == 96000 && sampleRate == 48000) || (outputRate == 88200 && sampleRate == 44100);
  const bool fourTimes = (outputRate == 192000 && sampleRate == 48000) || (outputRate == 176400 && sampleRate == 44100);
  if (twice) {
    for (ULONG k = 0; k < outputChannels; ++k) Upsample2x(mixPlanes[k], outputPlanes[k], blockFrames);
    return 2 * blockFrames;
  }
  if (fourTimes) {
    for (ULONG k = 0; k < outputChannels; ++k) {
      if (interpolators[k] != nullptr) interpolators[k]->Process(mixPlanes[k], outputPlanes[k]);
    }
    return 4 * blockFrames;
  }
  if (outputRate == 8000) {
    ULONG n = 0;
    for (ULONG k = 0; k < outputChannels; ++k) {
      if (decimators[k] != nullptr) n = decimators[k]->Process(mixPlanes[k], outputPlanes[k], blockFrames);
    }
    return n;
  }
  for (ULONG k = 0; k < outputChannels; ++k) std::memcpy(outputPlanes[k], mixPlanes[k], blockFrames * sizeof(float));
  return blockFrames;
}

// ---- The chain ----------------------------------------------------------------------------------

ULONG CRenderStream::RunEffectChain(PVOID buffer, ULONG bufferBytes, PULONG writeOffset) {
  // Planes the graph does not deliver count as silence.
  for (ULONG k = mixChannels; k < kMaxChannels; ++k) {
    if (mixPlanes[k] != nullptr) std::memset(mixPlanes[k], 0, blockFrames * sizeof(float));
  }
  RefreshFromSettings();

  PKEVENT pitchEvent = engine->Event(kEngineEventPitchShift);
  if (pitchEvent != nullptr) KeClearEvent(pitchEvent);
  if (pitchActive && pitchShifter != nullptr) pitchShifter->ProcessFloat(mixPlanes, blockFrames);
  if (pitchEvent != nullptr) KeSetEvent(pitchEvent, 0, FALSE);

  if (vocalCancelActive) ApplyVocalCancel();
  if (stereoSource != nullptr) MixStereoSource();
  RouteVirtualizers();
  if (equalizer != nullptr) equalizer->Process(blockFrames);

  if (mixChannels == 6 && outputChannels == 8) {
    float* ls = mixPlanes[kPlaneLs];
    float* rs = mixPlanes[kPlaneRs];
    float* lb = mixPlanes[kPlaneLb];
    float* rb = mixPlanes[kPlaneRb];
    for (ULONG i = 0; i < blockFrames; ++i) {
      ls[i] *= kSideToBack;
      lb[i] = ls[i];
      rs[i] *= kSideToBack;
      rb[i] = rs[i];
    }
  }

  if (LoadWord(settings->ModuleDEnable) != 0) {
    RunModuleD();
  } else if (fadeAfterModuleD) {
    FadeAfterModuleD();
  }
  if (bassManager != nullptr && LoadWord(settings->BassManagerBypass) == 0)
    bassManager->Process(mixPlanes, blockFrames);
  if (LoadWord(settings->LfeOff) != 0 && outputChannels > 4) {
    std::memset(mixPlanes[kPlaneLfe], 0, blockFrames * sizeof(float));
  }

  const ULONG n = RateStep();

  if (highRateTap != nullptr) {
    // The tap's node runs at the output rate: it fills the whole stepped block
    // (a pull of the processing block's frames would leave the rest silent).
    ULONG written = 1;
    highRateTap->PullLink(outputPlanes[0], outputPlanes[1], &written, n, 0);
  }

  if (LoadWord(settings->ModuleBEnable) != 0) {
    RunModuleB(n);
  } else if (fadeAfterModuleB) {
    for (ULONG k = 0; k < outputChannels; ++k) {
      float* out = outputPlanes[k];
      for (ULONG i = 0; i < n; ++i) {
        const float w = static_cast<float>(i) / static_cast<float>(n);
        out[i] = w * out[i] + (1.0f - w) * lastAfterModuleB[k];
      }
    }
    fadeAfterModuleB = 0;
  } else if (limiter != nullptr) {
    limiter->Process(outputPlanes, n);
  }

  if (LoadWord(settings->DitherEnable) != 0 && outputFormat == kRenderFormat16) {
    for (ULONG k = 0; k < outputChannels; ++k) {
      // The whole plane, whatever the block length: the error carried into
      // the next block is that of the plane's last sample.
      static_assert(kOutputPlaneFrames >= CDither16::kMaxSamples, "the dither runs over the whole plane");
      if (dithers[k] != nullptr) dithers[k]->Process(outputPlanes[k], outputPlanes[k], CDither16::kMaxSamples);
    }
  }
  return WriteBlock(buffer, bufferBytes, writeOffset, n);
}
