// CCrossoverFilter: the fifth-order power-complementary crossover of the bass
// manager and the matrix decoder. Two allpass branches (second and third
// order, in double precision) whose half sum is the low band and half
// difference the high band, so the bands add up to an allpass.
#pragma once
#include <wdm.h>

class CCrossoverFilter {
 public:
  CCrossoverFilter() = default;

  // Designs the coefficients and clears the histories.
  void Init(float frequency, float sampleRate);
  // Recomputes the coefficients only; the histories keep running.
  void SetFrequency(float frequency, float sampleRate);
  // Splits `frames` samples of `input` into `high` and `low` (may be the same
  // buffer as the input for either output).
  void Process(const float* input, float* high, float* low, ULONG frames);

 private:
  double d = 0;
  double c1 = 0, c2 = 0;
  double c3 = 0, c4 = 0, c5 = 0;
  double x1[3] = {};
  double x2[4] = {};
  double y1[2] = {};
  double y2[3] = {};
  LONG ix1 = 0, ix2 = 0, iy1 = 0, iy2 = 0;
};
