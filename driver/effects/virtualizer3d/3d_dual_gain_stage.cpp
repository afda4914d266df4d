// C3DDualGainStage: harmonic generator, bass band and output leveler.
#include "driver/effects/virtualizer3d/3d_dual_gain_stage.h"

#include <cstring>

namespace {

using v3d::kBlock;

constexpr float kBassLowPass[10] = {2.34867e-08f, 9.39469e-08f, 1.409204e-07f, 9.39469e-08f, 2.34867e-08f,
                                    1.0f,         -3.9520996f,  5.8581104f,    -3.8598862f,  0.9538757f};
constexpr float kBandLowPass[6] = {0.0021105243f, 0.0042210487f, 0.0021105243f, 1.0f, -1.8747321f, 0.883272f};
constexpr float kBandHighPass[6] = {0.9793252f, -1.9586504f, 0.9793252f, 1.0f, -1.981228f, 0.981433f};
constexpr float kOutputHighPass[6] = {0.9960807f, -1.992158f, 0.9960807f, 1.0f, -1.9921427f, 0.99217683f};

float ClampGain(float g) { return g == g ? (g < 0.0f ? 0.0f : (g > 2.0f ? 2.0f : g)) : 0.0f; }

}  // namespace

void C3DDualGainStage::Init() {
  gain[0] = ClampGain(gain[0]);
  gain[1] = ClampGain(gain[1]);
  scale = formatFlag == 1 ? 8388608.0f : 32768.0f;
  std::memset(state, 0, sizeof(state));
  std::memset(harmonicHistory, 0, sizeof(harmonicHistory));
  std::memset(window, 0, sizeof(window));
  std::memset(output, 0, sizeof(output));
  v3d::Init3DLeveler(leveler, formatFlag);
  readyMarker = kReadyMarker;
}

void C3DDualGainStage::Generate3DHarmonics(const float* low, float* harmonics) {
  const float* s = low + kHarmonicDelay;
  for (int n = 0; n < kBlock; ++n) {
    const float sn = s[n];
    const float dn = low[n];
    const float sq = sn * sn, dq = dn * dn;
    harmonics[n] = sq * sn + sq * sq * sn + dq + dq * dq;
  }
}

void C3DDualGainStage::Process() {
  if (readyMarker != kReadyMarker) {
    formatFlag = 1;
    outputFilter = 1;
    gain[0] = gain[1] = 0.0f;
    Init();
  }
  const bool enhance = gain[0] + gain[1] > 0.0f;
  for (int ch = 0; ch < 2; ++ch) {
    if (!enhance) {
      std::memcpy(output[ch], input[ch], sizeof(output[ch]));
      continue;
    }
    const float inverse = 1.0f / scale;
    for (int n = 0; n < kBlock; ++n) work[n] = input[ch][n] * inverse;
    // s, with the previous block's last 90 values in front of it for d.
    float* s = lowBass + kHarmonicDelay;
    std::memcpy(lowBass, harmonicHistory[ch], sizeof(harmonicHistory[ch]));
    v3d::Run3DIirUnit({work, kBassLowPass, state[ch * 4 + 0], s, 4, kBlock});
    v3d::Run3DIirUnit({work, kBandHighPass, state[ch * 4 + 1], band, 2, kBlock});
    v3d::Run3DIirUnit({band, kBandLowPass, state[ch * 4 + 2], band, 2, kBlock});
    float* h = work;  // x is no longer needed
    Generate3DHarmonics(lowBass, h);
    const float g = gain[ch];
    for (int n = 0; n < kBlock; ++n) output[ch][n] = input[ch][n] + (h[n] * scale + 0.5f * scale * band[n]) * g;
    std::memcpy(harmonicHistory[ch], s + kBlock - kHarmonicDelay, sizeof(harmonicHistory[ch]));
  }
  if (outputFilter == 0) return;
  for (int ch = 0; ch < 2; ++ch) {
    v3d::Run3DIirUnit({output[ch], kOutputHighPass, state[ch * 4 + 3], output[ch], 2, kBlock});
    std::memcpy(window[ch], window[ch] + kBlock, v3d::kLevelerLookAhead * sizeof(float));
    std::memcpy(window[ch] + v3d::kLevelerLookAhead, output[ch], kBlock * sizeof(float));
  }
  v3d::Level3DOutput(leveler, window[0], window[1], output[0], output[1]);
}
