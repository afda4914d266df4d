// The graphic equalizer's band designs: per processing rate, the feedback
// coefficients and output scale of the ten band-pass resonators
// H(z) = (1 - z^-2) / (1 + a1 z^-1 + a2 z^-2), bands from low to high.
#pragma once
#include <wdm.h>

constexpr ULONG kGraphicEqBands = 10;

struct GraphicEqCoefficientSet {
  float a1[kGraphicEqBands];
  float a2[kGraphicEqBands];
  // Normalises a band's output before its gain factor is applied.
  float scale[kGraphicEqBands];
};

extern const GraphicEqCoefficientSet kGraphicEq48000;
extern const GraphicEqCoefficientSet kGraphicEq96000;
extern const GraphicEqCoefficientSet kGraphicEq192000;

// The set for a processing rate: 96000 and 192000 have their own, every other
// rate (44100 included) runs on the 48000 design.
const GraphicEqCoefficientSet& GraphicEqCoefficientsForRate(ULONG rate);
