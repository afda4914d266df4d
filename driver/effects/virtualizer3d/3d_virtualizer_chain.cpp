// The 3D virtualizers' shared chain.
#include "driver/effects/virtualizer3d/3d_virtualizer_chain.h"

#include <cstring>

void C3DVirtualizerChain::InitChain() {
  std::memset(inputPlanes, 0, sizeof(inputPlanes));
  std::memset(outputPlanes, 0, sizeof(outputPlanes));
  position = 0;
  // Both stages are set to 24-bit scale while the render block is at 16-bit
  // scale: the leveler then never acts and the harmonics stay faint.
  centre.formatFlag = 1;
  centre.gain = 0.0f;
  centre.outputFilter = 0;
  centre.Init();
  bass.formatFlag = 1;
  bass.outputFilter = 1;
  bass.gain[0] = bass.gain[1] = 0.0f;
  bass.Init();
}

void C3DVirtualizerChain::Apply3DPreStage(float frontGain, float lfeGain) {
  for (int plane : {kV3DL, kV3DR, kV3DLs, kV3DRs, kV3DC}) {
    for (float& v : inputPlanes[plane]) v *= frontGain;
  }
  for (float& v : inputPlanes[kV3DLfe]) v *= lfeGain;
}

void C3DVirtualizerChain::RunPreStages(const V3DBlockParams& p, float frontGain, float lfeGain) {
  Apply3DPreStage(frontGain, lfeGain);
  if (p.centreSwitch != 0 && p.centreGain > 0.0f) {
    for (int n = 0; n < v3d::kBlock; ++n) {
      centre.a[n] = inputPlanes[kV3DL][n] + 0.707f * inputPlanes[kV3DC][n];
      centre.b[n] = inputPlanes[kV3DR][n] + 0.707f * inputPlanes[kV3DC][n];
    }
    centre.Process();
    for (int n = 0; n < v3d::kBlock; ++n) inputPlanes[kV3DC][n] += centre.output[n];
  }
}

void C3DVirtualizerChain::FillCoreInputs(float (*coreInput)[v3d::kBlock]) const {
  // Core order: L, R, C, LFE, Ls, Rs.
  std::memcpy(coreInput[0], inputPlanes[kV3DL], sizeof(inputPlanes[0]));
  std::memcpy(coreInput[1], inputPlanes[kV3DR], sizeof(inputPlanes[0]));
  std::memcpy(coreInput[2], inputPlanes[kV3DC], sizeof(inputPlanes[0]));
  std::memcpy(coreInput[3], inputPlanes[kV3DLfe], sizeof(inputPlanes[0]));
  for (int n = 0; n < v3d::kBlock; ++n) {
    coreInput[4][n] = inputPlanes[kV3DLs][n] + inputPlanes[kV3DLb][n];
    coreInput[5][n] = inputPlanes[kV3DRs][n] + inputPlanes[kV3DRb][n];
  }
  for (int k = 0; k < 6; ++k) coreInput[k][0] += 1e-12f;
}

void C3DVirtualizerChain::RunPostStage(const V3DBlockParams& p, const float (*coreOutput)[v3d::kBlock]) {
  if (p.bassSwitch != 0 && p.bassGain != 0.0f) {
    std::memcpy(bass.input, coreOutput, sizeof(bass.input));
    bass.Process();
    std::memcpy(outputPlanes, bass.output, sizeof(outputPlanes));
  } else {
    std::memcpy(outputPlanes, coreOutput, sizeof(outputPlanes));
  }
}
