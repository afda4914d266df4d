// C3DStereoFilterStage: balance and correlation trackers, target weights and
// the smoothed centre mix.
#include "driver/effects/virtualizer3d/3d_stereo_filter_stage.h"

#include <cmath>
#include <cstring>

namespace {

using v3d::kBlock;

constexpr float kVoiceLowPass[6] = {0.1255404f, 0.2510808f, 0.1255404f, 1.0f, -0.8134709f, 0.32144728f};
constexpr float kVoiceHighPass[6] = {0.9701664f, -1.9403328f, 0.9701664f, 1.0f, -1.9623946f, 0.9632069f};
constexpr float kOutputHighPass[6] = {0.9960807f, -1.992158f, 0.9960807f, 1.0f, -1.9921427f, 0.99217683f};
constexpr float kTracker[4] = {0.25f, 0.008f, 0.002f, 0.025f};

// Piecewise-linear in x over -1, 0, +1 at one row of the grid.
float Row(float x, float left, float middle, float right) {
  return x < 0.0f ? middle + (middle - left) * x : middle + (right - middle) * x;
}

float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

void C3DStereoFilterStage::Init() {
  gain = gain == gain ? Clamp(gain, 0.0f, 2.0f) : 0.0f;
  for (int k = 0; k < 4; ++k) {
    balance[k] = 0.0f;
    correlation[k] = 0.0f;
    complement[k] = 1.0f - kTracker[k];
  }
  energyA = energyB = energySum = energyDiff = 0.0f;
  w0 = w1 = 0.0f;
  std::memset(state, 0, sizeof(state));
  std::memset(window, 0, sizeof(window));
  std::memset(output, 0, sizeof(output));
  epsilon = 1e-10f;
  v3d::Init3DLeveler(leveler, formatFlag);
  readyMarker = kReadyMarker;
}

void C3DStereoFilterStage::Process() {
  if (readyMarker != kReadyMarker) {
    gain = 0.0f;
    outputFilter = 1;
    Init();
  }
  if (!(gain > 0.0f)) return;
  v3d::Run3DIirUnit({a, kVoiceLowPass, state[0], a, 2, kBlock});
  v3d::Run3DIirUnit({a, kVoiceHighPass, state[1], a, 2, kBlock});
  v3d::Run3DIirUnit({b, kVoiceLowPass, state[2], b, 2, kBlock});
  v3d::Run3DIirUnit({b, kVoiceHighPass, state[3], b, 2, kBlock});
  float ea = 0.0f, eb = 0.0f, es = 0.0f, ed = 0.0f;
  for (int n = 0; n < kBlock; ++n) {
    ea += std::fabs(a[n]);
    eb += std::fabs(b[n]);
    es += std::fabs(a[n] + b[n]);
    ed += std::fabs(a[n] - b[n]);
  }
  const bool any = ea > 0.0f || eb > 0.0f || es > 0.0f || ed > 0.0f;
  const float p = any ? 0.2f : 0.05f;
  const float q = any ? 0.8f : 0.95f;
  energyA = p * ea + q * energyA;
  energyB = p * eb + q * energyB;
  energySum = p * es + q * energySum;
  energyDiff = p * ed + q * energyDiff;
  float r = (epsilon + energyB) / (epsilon + energyA);
  const float x = energyA < energyB ? 1.0f / r - 1.0f : 1.0f - r;
  r = (epsilon + energyDiff) / (epsilon + energySum);
  float y = energySum < energyDiff ? 1.0f / r - 1.0f : 1.0f - r;
  if (y < 0.0f) y = 0.0f;
  for (int k = 0; k < 4; ++k) {
    balance[k] = complement[k] * balance[k] + kTracker[k] * x;
    correlation[k] = complement[k] * correlation[k] + kTracker[k] * y;
    if (correlation[k] < 0.0f) correlation[k] = 0.0f;
  }
  const float ax = std::fabs(x), ay = std::fabs(y);
  const int pick = (ax >= 0.95f || ay >= 0.95f) ? 0 : (ax >= 0.9f || ay >= 0.9f) ? 3 : (ax >= 0.65f || ay >= 0.65f) ? 1 : 2;
  const float bx = balance[pick], cy = correlation[pick];
  for (int k = 0; k < 4; ++k) {
    balance[k] = bx;
    correlation[k] = cy;
  }
  const float gx = Clamp(balance[0], -1.0f, 1.0f);
  const float gy = Clamp(correlation[0], 0.0f, 1.0f);
  const float t0 = gy * Row(gx, 0.354f, 0.707f, 0.354f) + (1.0f - gy) * Row(gx, 0.5f, 0.5f, 0.0f);
  const float t1 = gy * Row(gx, 0.354f, 0.707f, 0.354f) + (1.0f - gy) * Row(gx, 0.0f, 0.5f, 0.5f);
  for (int n = 0; n < kBlock; ++n) {
    w0 = 0.9048374f * w0 + 0.095162585f * t0;
    w1 = 0.9048374f * w1 + 0.095162585f * t1;
    output[n] = (w0 * a[n] + w1 * b[n]) * gain;
  }
  if (outputFilter != 0) {
    v3d::Run3DIirUnit({output, kOutputHighPass, state[4], output, 2, kBlock});
    std::memcpy(window, window + kBlock, v3d::kLevelerLookAhead * sizeof(float));
    std::memcpy(window + v3d::kLevelerLookAhead, output, kBlock * sizeof(float));
    v3d::Level3DOutput(leveler, window, window, output, a);
  }
}
