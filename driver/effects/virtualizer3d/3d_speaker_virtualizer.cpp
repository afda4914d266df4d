// C3DSpeakerVirtualizer: settings per block, pre-gain, stages and core.
#include "driver/effects/virtualizer3d/3d_speaker_virtualizer.h"

#include <cmath>
#include <cstring>
#include <new>

#include "driver/engine/aligned_pool.h"
#include "driver/engine/engine_settings.h"
#include "driver/engine/wdm_driver_context.h"

namespace {

// sqrt(10^-x), taken in double and rounded once.
float PreGain(double x) { return static_cast<float>(std::sqrt(std::pow(10.0, -x))); }

}  // namespace

C3DSpeakerVirtualizer::C3DSpeakerVirtualizer(CWdmDriverContext* engine_)
    : engine(engine_), settings(engine_ != nullptr ? engine_->Settings : nullptr) {
  std::memset(static_cast<C3DVirtualizerChain*>(this), 0, sizeof(C3DVirtualizerChain));
  position = 0;
}

C3DSpeakerVirtualizer* C3DSpeakerVirtualizer::Create(CWdmDriverContext* engine) { return AlignedCreate<C3DSpeakerVirtualizer>(engine); }

void C3DSpeakerVirtualizer::Destroy(C3DSpeakerVirtualizer* object) { AlignedDestroy(object); }

bool C3DSpeakerVirtualizer::Init() {
  InitChain();
  // The speaker core needs no transform; the shared one is readied as the
  // headphone virtualizer does, and a failure is left to the headphone core.
  v3d::Init3DFftTables();
  core.Init(1, 1, 0, 1);
  return true;
}

void C3DSpeakerVirtualizer::Process(float* const* inPlanes, float* const* outPlanes, ULONG frames) {
  Block(inPlanes, outPlanes, frames, [this] { RunBlock(); });
}

void C3DSpeakerVirtualizer::RunBlock() {
  V3DBlockParams p{};
  if (settings != nullptr) {
    p.centreSwitch = LoadV3DWord(settings->Speaker3DParam2);
    p.centreGain = LoadV3DWord(settings->Speaker3DParam3);
    p.bassSwitch = LoadV3DWord(settings->Speaker3DParam4);
    p.bassGain = LoadV3DWord(settings->Speaker3DParam5);
    core.SetSpread(LoadV3DWord(settings->Speaker3DParam1));
  }
  // Used as stored (the range is held at Init only); a NaN would poison the
  // stages' histories for good, so it counts as 0.
  const float bassGain = p.bassGain == p.bassGain ? p.bassGain : 0.0f;
  const float centreGain = p.centreGain == p.centreGain ? p.centreGain : 0.0f;
  p.bassGain = bassGain;
  p.centreGain = centreGain;
  centre.gain = centreGain;
  bass.gain[0] = bass.gain[1] = bassGain;
  RunPreStages(p, PreGain(0.5), PreGain(0.8));
  FillCoreInputs(core.input);
  core.Process();
  RunPostStage(p, core.output);
}
