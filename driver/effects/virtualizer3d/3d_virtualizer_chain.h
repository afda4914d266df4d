// The chain both 3D virtualizers run around their core: 512-frame blocking of
// the render planes, a fixed pre-gain, the optional centre extractor, the core
// and the optional bass enhancer. The two virtualizers differ only in their
// core, their pre-gains and the settings words they read.
#pragma once
#include <wdm.h>

#include <atomic>

#include "driver/effects/virtualizer3d/3d_dual_gain_stage.h"
#include "driver/effects/virtualizer3d/3d_stereo_filter_stage.h"
#include "driver/effects/virtualizer3d/virtualizer3d_kit.h"

class CEngineSettings;

// Engine plane order of the render block.
enum V3DPlane { kV3DL = 0, kV3DR, kV3DLs, kV3DRs, kV3DC, kV3DLfe, kV3DLb, kV3DRb, kV3DPlanes };

// The block's parameters as read from the settings.
struct V3DBlockParams {
  LONG centreSwitch;
  float centreGain;
  LONG bassSwitch;
  float bassGain;
};

class C3DVirtualizerChain {
 public:
  float inputPlanes[kV3DPlanes][v3d::kBlock];
  ULONG position;
  C3DStereoFilterStage centre;
  C3DDualGainStage bass;
  float outputPlanes[2][v3d::kBlock];

 protected:
  // Clears the blocking state and initialises both stages (at 24-bit scale).
  void InitChain();
  // L, R, Ls, Rs and C times frontGain, LFE times lfeGain; Lb and Rb as they are.
  void Apply3DPreStage(float frontGain, float lfeGain);
  // Applies the pre-gain and the centre extractor to the input planes.
  void RunPreStages(const V3DBlockParams& p, float frontGain, float lfeGain);
  // Core inputs L, R, C, LFE, Ls + Lb, Rs + Rb, each nudged off zero.
  void FillCoreInputs(float (*coreInput)[v3d::kBlock]) const;
  // The bass enhancer (or a copy) from the core's outputs to the output planes.
  void RunPostStage(const V3DBlockParams& p, const float (*coreOutput)[v3d::kBlock]);
  // Blocks `frames` (at most 512 per step) of the render planes; calls
  // `runBlock` whenever a block is full; serves the output planes.
  template <typename RunBlock>
  void Block(float* const* inPlanes, float* const* outPlanes, ULONG frames, RunBlock runBlock) {
    ULONG done = 0;
    while (done < frames) {
      ULONG step = frames - done;
      if (step > v3d::kBlock - position) step = v3d::kBlock - position;
      for (int p = 0; p < kV3DPlanes; ++p) {
        for (ULONG n = 0; n < step; ++n) inputPlanes[p][position + n] = inPlanes[p][done + n];
      }
      position += step;
      if (position == v3d::kBlock) {
        runBlock();
        position = 0;
      }
      for (ULONG n = 0; n < step; ++n) {
        const ULONG at = (position + n) % v3d::kBlock;
        outPlanes[0][done + n] = outputPlanes[0][at];
        outPlanes[1][done + n] = outputPlanes[1][at];
      }
      done += step;
    }
  }
};

// Reads an atomic settings word.
template <typename Word>
auto LoadV3DWord(const Word& w) {
  return w.load(std::memory_order_relaxed);
}
