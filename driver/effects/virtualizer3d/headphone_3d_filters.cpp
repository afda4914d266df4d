// Spherical-head design of the 3D headphone core's filters.
#include "driver/effects/virtualizer3d/headphone_3d_filters.h"

#include <cmath>

namespace v3d {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kSincHalf = 16;
constexpr int kShadowTaps = 200;

}  // namespace

double Headphone3DSourceAzimuth(int source) {
  static constexpr double kAzimuth[kHeadphoneSources] = {-30.0, 30.0, -110.0, 110.0, 0.0};
  return kAzimuth[source];
}

double Headphone3DIncidence(int source, int ear) {
  const double earAzimuth = ear == kEarLeft ? -90.0 : 90.0;
  double diff = std::fabs(Headphone3DSourceAzimuth(source) - earAzimuth);
  if (diff > 180.0) diff = 360.0 - diff;
  return diff * kPi / 180.0;
}

double Headphone3DArrivalDelay(int source, int ear) {
  const double phi = Headphone3DIncidence(source, ear);
  const double aOverC = kHeadRadius / kSpeedOfSound;
  const double tau = phi < kPi / 2 ? -aOverC * std::cos(phi) : aOverC * (phi - kPi / 2);
  return kDirectBaseDelay + tau * kDesignRate;
}

double Headphone3DShadowAlpha(int source, int ear) {
  const double phi = Headphone3DIncidence(source, ear);
  return 1.05 + 0.95 * std::cos(phi * 180.0 / 150.0);
}

void Design3DHeadphoneFilter(int source, int ear, float* taps) {
  // Head shadow by the bilinear transform.
  const double alpha = Headphone3DShadowAlpha(source, ear);
  const double beta = 2.0 * kSpeedOfSound / kHeadRadius;
  const double k = 2.0 * kDesignRate;
  const double b0 = (alpha * k + beta) / (k + beta);
  const double b1 = (beta - alpha * k) / (k + beta);
  const double a1 = (beta - k) / (k + beta);
  double shadow[kShadowTaps];
  double yPrev = 0.0;
  for (int n = 0; n < kShadowTaps; ++n) {
    const double x = n == 0 ? 1.0 : 0.0;
    const double xPrev = n == 1 ? 1.0 : 0.0;
    yPrev = b0 * x + b1 * xPrev - a1 * yPrev;
    shadow[n] = yPrev;
  }
  // Fractional delay.
  const double delay = Headphone3DArrivalDelay(source, ear);
  const int centre = static_cast<int>(std::floor(delay));
  const double frac = delay - centre;
  double sinc[2 * kSincHalf + 1];
  for (int m = -kSincHalf; m <= kSincHalf; ++m) {
    const double t = m - frac;
    const double s = std::fabs(t) < 1e-12 ? 1.0 : std::sin(kPi * t) / (kPi * t);
    const double w = 0.5 + 0.5 * std::cos(kPi * t / (kSincHalf + 1));
    sinc[m + kSincHalf] = s * w;
  }
  double direct[kHeadphoneFilterTaps] = {};
  for (int m = 0; m <= 2 * kSincHalf; ++m) {
    const int start = centre - kSincHalf + m;
    for (int n = 0; n < kShadowTaps && start + n < kHeadphoneFilterTaps; ++n) {
      if (start + n >= 0) direct[start + n] += sinc[m] * shadow[n];
    }
  }
  for (int n = 0; n < kHeadphoneFilterTaps; ++n) {
    double v = direct[n];
    if (n >= kReflectionDelay) v += kReflectionGain * direct[n - kReflectionDelay];
    taps[n] = static_cast<float>(v);
  }
}

}  // namespace v3d
