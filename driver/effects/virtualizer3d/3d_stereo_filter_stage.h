// C3DStereoFilterStage: the 3D virtualizers' centre extractor. Tracks the
// balance and the correlation of two voice-band signals block by block and
// returns the part they share, weighted towards the centre as they correlate.
#pragma once
#include <wdm.h>

#include "driver/effects/virtualizer3d/virtualizer3d_kit.h"

class C3DStereoFilterStage {
 public:
  static constexpr ULONG kReadyMarker = 0x40004000;

  // Set before Init: formatFlag 1 selects the 24-bit leveler levels; gain G
  // (held to 0..2 by Init); outputFilter adds the output high-pass and leveler.
  LONG formatFlag;
  float gain;
  LONG outputFilter;

  void Init();
  // Reads work planes A and B (filtered in place) and writes `output` (512).
  void Process();

  float a[v3d::kBlock];
  float b[v3d::kBlock];
  float output[v3d::kBlock];

 private:
  ULONG readyMarker;
  float epsilon;
  float balance[4];
  float correlation[4];
  float complement[4];
  float energyA, energyB, energySum, energyDiff;
  float w0, w1;
  float state[5][4];
  float window[v3d::kBlock + v3d::kLevelerLookAhead];
  v3d::Level3DState leveler;
};
