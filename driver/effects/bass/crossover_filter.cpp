// CCrossoverFilter: the half-band pair of allpass branches (coefficients 0.12
// and 0.5545 at a quarter of the sample rate) moved to the crossover
// frequency by a lowpass-to-lowpass transform.
#include "driver/effects/bass/crossover_filter.h"

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
// Keeps the recursions out of denormal values on silent input.
constexpr double kInputOffset = 1.0e-5;

}  // namespace

void CCrossoverFilter::Init(float frequency, float sampleRate) {
  SetFrequency(frequency, sampleRate);
  for (double& v : x1) v = 0;
  for (double& v : x2) v = 0;
  for (double& v : y1) v = 0;
  for (double& v : y2) v = 0;
  ix1 = ix2 = iy1 = iy2 = 0;
}

void CCrossoverFilter::SetFrequency(float frequency, float sampleRate) {
  const float a = frequency / sampleRate;
  const double af = static_cast<double>(a);
  d = std::sin(kPi * (0.25 - af)) / std::sin(kPi * (0.25 + af));
  const double d2 = d * d;
  c1 = (d2 + 0.12) / (0.12 * d2 + 1.0);
  c2 = -2.0 * 1.12 * d / (0.12 * d2 + 1.0);
  const double g = 0.5545 * d2;
  c3 = -(d2 + 0.5545) * d / (g + 1.0);
  c4 = (4.1090 * d2 + 0.5545) / (g + 1.0);
  c5 = -(g + 4.1090) * d / (g + 1.0);
}

void CCrossoverFilter::Process(const float* input, float* high, float* low, ULONG frames) {
  for (ULONG i = 0; i < frames; ++i) {
    const double x = static_cast<double>(input[i]) + kInputOffset;

    // Second-order branch: x1 holds x[n], x[n-1], x[n-2]; y1 holds A1[n-1], A1[n-2].
    ix1 = (ix1 + 1) % 3;
    x1[ix1] = x;
    const double x1m1 = x1[(ix1 + 2) % 3];
    const double x1m2 = x1[(ix1 + 1) % 3];
    const double a1m1 = y1[iy1];
    const double a1m2 = y1[iy1 ^ 1];
    const double a1 = c1 * x + c2 * x1m1 + x1m2 - c2 * a1m1 - c1 * a1m2;
    iy1 ^= 1;
    y1[iy1] = a1;

    // Third-order branch: x2 holds x[n]..x[n-3]; y2 holds A2[n-1]..A2[n-3].
    ix2 = (ix2 + 1) % 4;
    x2[ix2] = x;
    const double x2m1 = x2[(ix2 + 3) % 4];
    const double x2m2 = x2[(ix2 + 2) % 4];
    const double x2m3 = x2[(ix2 + 1) % 4];
    const double a2m1 = y2[iy2];
    const double a2m2 = y2[(iy2 + 2) % 3];
    const double a2m3 = y2[(iy2 + 1) % 3];
    const double a2 = c3 * x + c4 * x2m1 + c5 * x2m2 + x2m3 - c5 * a2m1 - c4 * a2m2 - c3 * a2m3;
    iy2 = (iy2 + 1) % 3;
    y2[iy2] = a2;

    high[i] = static_cast<float>((a1 - a2) * 0.5);
    low[i] = static_cast<float>((a1 + a2) * 0.5);
  }
}
