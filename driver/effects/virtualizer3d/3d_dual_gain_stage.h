// C3DDualGainStage: the 3D virtualizers' bass enhancer. Adds odd and even
// harmonics of the low bass and a bass band to each channel, then (with the
// output filter) high-passes and levels the pair.
#pragma once
#include <wdm.h>

#include "driver/effects/virtualizer3d/virtualizer3d_kit.h"

class C3DDualGainStage {
 public:
  static constexpr ULONG kReadyMarker = 0x30003000;
  static constexpr int kHarmonicDelay = 90;

  // Set before Init: formatFlag 1 works at 24-bit scale (8388608), otherwise
  // 16-bit (32768); gains (held to 0..2 by Init); outputFilter.
  LONG formatFlag;
  LONG outputFilter;
  float gain[2];

  void Init();
  // Reads `input` and writes `output` (both 2 x 512).
  void Process();

  float input[2][v3d::kBlock];
  float output[2][v3d::kBlock];

 private:
  // h[n] = s^3 + s^5 + d^2 + d^4 of the low bass s and of d, s 90 samples
  // earlier; `low` holds those 90 earlier values in front of the block's s.
  static void Generate3DHarmonics(const float* low, float* harmonics);

  ULONG readyMarker;
  float scale;
  float state[8][8];
  float lowBass[v3d::kBlock + kHarmonicDelay];
  float harmonicHistory[2][kHarmonicDelay];
  float work[v3d::kBlock];
  float band[v3d::kBlock];
  float window[2][v3d::kBlock + v3d::kLevelerLookAhead];
  v3d::Level3DState leveler;
};
