// Filter taps of the rate steps at the end of the render chain: the 4x
// interpolator's three fractional phases (32 taps each; phase 0 is a pure
// delay) and the 6:1 decimator's 72-tap low-pass (71 taps and a zero).
#pragma once
#include <wdm.h>

#include <array>

constexpr ULONG kInterpolatorPhaseTaps = 32;
// The interpolator's window sample that phase 0 passes through.
constexpr ULONG kInterpolatorCentreTap = 15;
constexpr ULONG kDecimator6Taps = 72;

// Phases 1, 2 and 3: a quarter, a half and three quarters of a sample after
// window sample 15. Tap k applies to window sample k.
extern const std::array<float, kInterpolatorPhaseTaps> kInterpolatorPhases[3];
// Tap k applies to the input k samples before the newest.
extern const std::array<float, kDecimator6Taps> kDecimator6Coefficients;
