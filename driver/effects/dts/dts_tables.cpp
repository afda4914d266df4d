// Tables of the DTS coherent-acoustics core used by the DTS-format encoder.
//
// The step sizes are the standard's values. The prototype and the scale
// factors here are this encoder's own stand-ins until the standard's
// transcribed values replace them: the prototype is a Kaiser-windowed
// low-pass at pi/64 laid out the way the standard stores its window (the
// sign flips every 64 taps, so h[511 - n] = -h[n]) with the standard's centre
// tap value; the scale factors are 1.1 dB steps up to 2^23.
#include "driver/effects/dts/dts_tables.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

double BesselI0(double x) {
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1; k < 40; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
  }
  return sum;
}

std::array<float, kDtsPrototypeTaps> MakePrototype() {
  std::array<double, kDtsPrototypeTaps> p{};
  const double beta = 9.0;
  const double fc = 1.0 / 128.0;  // cycles per sample: half a band of 32
  for (int n = 0; n < kDtsPrototypeTaps; ++n) {
    const double t = n - 255.5;
    const double x = 2.0 * fc * t;
    const double sinc = std::sin(M_PI * x) / (M_PI * x);
    const double r = t / 256.0;
    const double w = BesselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / BesselI0(beta);
    p[n] = 2.0 * fc * sinc * w;
  }
  // Same centre level as the standard's window (|h[255]| = 0.01788828894).
  const double scale = 0.01788828894 / p[255];
  std::array<float, kDtsPrototypeTaps> h{};
  for (int n = 0; n < kDtsPrototypeTaps; ++n) {
    const double sign = ((n / 64) & 1) ? -1.0 : 1.0;
    h[n] = static_cast<float>(-sign * p[n] * scale);
  }
  return h;
}

std::array<int32_t, kDtsScaleFactorCount> MakeScaleFactors() {
  std::array<int32_t, kDtsScaleFactorCount> t{};
  for (int k = 0; k < kDtsScaleFactorCount; ++k) {
    const double v = 8388608.0 * std::pow(10.0, -(127 - k) * 1.1 / 20.0);
    t[k] = static_cast<int32_t>(std::max(1.0, std::floor(v + 0.5)));
  }
  return t;
}

}  // namespace

const float* DtsFir32BandsNonPerfect() {
  static const std::array<float, kDtsPrototypeTaps> table = MakePrototype();
  return table.data();
}

const int32_t* DtsScaleFactorQuant7() {
  static const std::array<int32_t, kDtsScaleFactorCount> table = MakeScaleFactors();
  return table.data();
}

const int32_t kDtsLossyQuantStepSize[kDtsAbitsCount] = {
    0,       6710886, 4194304, 3355443, 2474639, 2097152, 1761608, 1426063, 796918,
    461373,  251658,  146801,  79692,   46137,   27263,   16777,   10486,   5872,
    3355,    1887,    1258,    713,     336,     168,     84,      42,      21};
