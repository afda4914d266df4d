// C3DSpeakerCore: renders six 512-sample planes (L, R, C, LFE, Ls, Rs) to a
// stereo speaker pair: the front channels spread into the surrounds, four
// sources through 32-tap filter pairs, a 2 x 2 crosstalk network and the
// centre delayed to meet them; an optional leveler ends the block.
#pragma once
#include <wdm.h>

#include <cstdint>

#include "driver/effects/virtualizer3d/virtualizer3d_kit.h"

class C3DSpeakerCore {
 public:
  static constexpr ULONG kReadyMarker = 0x20002000;
  enum Input { kL = 0, kR, kC, kLfe, kLs, kRs, kInputs };
  static constexpr int kTaps = 32;
  static constexpr int kCentreDelay = 460;
  static constexpr int kAccumulatorCells = 1024;

  // Clears every history and sets the switches; spread becomes 0.
  void Init(LONG lfeToCentre, LONG crosstalk, LONG levelerOn, LONG formatFlag);
  // The spread as the settings hold it (0..10); used as a fraction 0..1.
  void SetSpread(float setting);
  // One block. A core that was never initialised initialises itself
  // (LFE-to-centre off, crosstalk on, leveler on, 24-bit levels).
  void Process();
  bool Ready() const { return readyMarker == kReadyMarker; }

  // The built-in filters, tap 0 first.
  static const float kSourceFilters[4][kTaps];
  static const float kCrosstalkDirect[kTaps];
  static const float kCrosstalkCross[kTaps];

  float input[kInputs][v3d::kBlock];
  float output[2][v3d::kBlock];

 private:
  ULONG readyMarker;
  float spread;
  LONG lfeToCentre;
  LONG crosstalk;
  LONG levelerOn;
  int32_t history[4][v3d::kBlock];
  float accumulator[2][kAccumulatorCells];
  float crosstalkHistory[4][kTaps - 1];
  float centreDelay[kCentreDelay];
  float levelerSaved[2][v3d::kLevelerLookAhead];
  v3d::Level3DState leveler;
  float buffer[2 * v3d::kBlock];
  float centre[v3d::kBlock];
  float crossed[4][v3d::kBlock];
};
