// CSfxEngine and its level node.
#include "driver/effects/sfx/sfx_engine.h"

#include <new>

#include "driver/engine/aligned_pool.h"

// ---- CSfxLevelNode ------------------------------------------------------------------

LONG CSfxLevelNode::Configure(const SfxFormat* format) {
  if (error != 0) {
    status = -1;
    return -1;
  }
  return CSfxNodeBase::Configure(format);
}

LONG CSfxLevelNode::ApplyChanges() {
  return (changeFlags.exchange(0) & (kSfxLevelChangedA | kSfxLevelChangedB)) != 0 ? 1 : 0;
}

void CSfxLevelNode::SetMixLevel(float value) {
  mixLevel = value;
  changeFlags |= kSfxLevelChangedA;
}

void CSfxLevelNode::SetMode(LONG value) {
  mode = value;
  changeFlags |= kSfxLevelChangedB;
}

// ---- CSfxEngine ---------------------------------------------------------------------

CSfxEngine::CSfxEngine() {
  convolver.Reset(new CSfxConvolverNode);
  crosstalk.Reset(new CSfxCrosstalkNode);
  void* place = AlignedPoolAlloc(sizeof(CSfxHandle));
  if (place != nullptr) {
    level = new (place) CSfxHandle(new CSfxLevelNode);
  }
  // The level node never touches the output: without it the engine still runs.
  if (Convolver() == nullptr || Convolver()->ErrorWord() != 0 || Crosstalk() == nullptr ||
      Crosstalk()->ErrorWord() != 0) {
    error = 1;
  }
  if (Convolver() != nullptr) {
    Convolver()->SetVariant(paramA);
    Convolver()->SetFamily(speakerMode);
  }
  if (Crosstalk() != nullptr) Crosstalk()->SetPreset(paramB);
}

CSfxEngine::~CSfxEngine() {
  if (level != nullptr) {
    level->~CSfxHandle();
    AlignedPoolFree(level);
    level = nullptr;
  }
  crosstalk.Reset(nullptr);
  modeThree.Reset(nullptr);
  convolver.Reset(nullptr);
}

LONG CSfxEngine::Configure(const SfxFormat* format) {
  CSfxNodeBase::Configure(format);
  if (convolver.Configure(format) != 0) {
    status = -1;
    return -1;
  }
  outputFormat = *convolver.GetOutputFormat();
  if (crosstalk.Configure(&outputFormat) != 0 || (Level() != nullptr && level->Configure(&outputFormat) != 0)) {
    status = -1;
    return -1;
  }
  const LONG room = headphoneRoom;
  if (room >= 0 && room <= 2) {
    // The room wins over the speaker mode.
    Convolver()->SetFamily(speakerMode);
    Convolver()->SetFamily(room);
  }
  return 0;
}

LONG CSfxEngine::ApplyChanges() {
  return (changeFlags.exchange(0) & (kSfxFiltersLoaded | kSfxParamChanged | kSfxLevelChangedA)) != 0 ? 1 : 0;
}

ULONG CSfxEngine::Process(float* const* in, float* const* out, ULONG frames) {
  if (error != 0 || status != 0) return 0;
  if (enable != 0) {
    if (speakerMode == 3 && speakerOutput != 0) {
      modeThree.Process(in, out, frames);
      return frames;
    }
    convolver.Process(in, out, frames);
    if (speakerOutput != 0) crosstalk.ProcessInPlace(out, frames);
    return frames;
  }
  if (InputChannels() == 6) {
    Downmix6To2(in, out, frames);
  } else {
    CopyChannels(in, out, frames);
  }
  return frames;
}

LONG CSfxEngine::Commit() {
  LONG sum = ApplyChanges();
  if (enable != 0) {
    if (speakerMode == 3 && speakerOutput != 0) {
      sum += modeThree.Commit();
    } else {
      sum += convolver.Commit();
      if (speakerOutput != 0) sum += crosstalk.Commit();
    }
  }
  if (level != nullptr) sum += level->Commit();
  return sum;
}
