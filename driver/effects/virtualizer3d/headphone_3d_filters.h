// The head-related filter pairs of the 3D headphone core, built from a
// spherical-head model at 48 kHz so every value can be traced to a formula:
//
//   ear incidence angle  phi  = angle between the source and the ear axis
//                               (sources at L -30, R +30, Ls -110, Rs +110,
//                               C 0 degrees; ears at -90 / +90)
//   arrival delay        tau  = -(a/c) cos(phi)            for phi < 90 deg
//                               (a/c) (phi - pi/2)          otherwise
//                               (Woodworth; a = 0.0875 m, c = 343 m/s)
//   head shadow          H(s) = (alpha s + 2 w0) / (s + 2 w0), w0 = c / a,
//                        alpha = 1.05 + 0.95 cos(phi * 180 / 150)
//                               (Brown-Duda one-pole/one-zero model),
//                               bilinear at K = 2 fs, 200 taps kept
//   direct path          Hann-windowed sinc (33 taps) delaying by
//                        24 + tau fs samples, convolved with the shadow
//   reflection           the direct path again, 600 samples later, x 0.3
//
// Each filter is 1024 taps: taps 0..511 make partition 0, 512..1023
// partition 1.
#pragma once

namespace v3d {

// Sources in the core's order.
enum Headphone3DSource { kSourceL = 0, kSourceR, kSourceLs, kSourceRs, kSourceC, kHeadphoneSources };
enum Headphone3DEar { kEarLeft = 0, kEarRight = 1 };

constexpr int kHeadphoneFilterTaps = 1024;
constexpr double kHeadRadius = 0.0875;
constexpr double kSpeedOfSound = 343.0;
constexpr double kDesignRate = 48000.0;
constexpr double kDirectBaseDelay = 24.0;
constexpr int kReflectionDelay = 600;
constexpr double kReflectionGain = 0.3;

// Source azimuth in degrees (positive to the right).
double Headphone3DSourceAzimuth(int source);
// Incidence angle (radians, 0..pi) of `source` at `ear`.
double Headphone3DIncidence(int source, int ear);
// Arrival delay of the direct path in samples (base delay included).
double Headphone3DArrivalDelay(int source, int ear);
// The shadow model's alpha (its gain at high frequencies).
double Headphone3DShadowAlpha(int source, int ear);
// The 1024 taps of one filter.
void Design3DHeadphoneFilter(int source, int ear, float* taps);

}  // namespace v3d
