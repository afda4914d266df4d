// The twelve equalizer presets: ten band gains in dB each.
#pragma once

namespace kvsdk {

constexpr int kEqualizerPresets = 12;
constexpr int kEqualizerBands = 10;
constexpr int kCustomEqualizerPreset = 12;

extern const float kEqualizerPresetGains[kEqualizerPresets][kEqualizerBands];

}  // namespace kvsdk
