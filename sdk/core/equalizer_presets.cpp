// The equalizer preset table.
#include "sdk/core/equalizer_presets.h"

namespace kvsdk {

// Twelve presets of ten band gains each, indexed [preset][band]. Row 0 sets every band to 0.0, and
// the other rows range from -13.2 to 14.0. The table is constant data, so a preset index must stay
// below kEqualizerPresets and a band index below kEqualizerBands.
const float kEqualizerPresetGains[kEqualizerPresets][kEqualizerBands] = {
    {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    {11.2f, 7.2f, 2.8f, 0.0f, 0.0f, -5.6f, -10.0f, -9.6f, -1.6f, -1.6f},
    {5.2f, 2.0f, 0.0f, -10.0f, -4.8f, -0.4f, 5.6f, 9.6f, 11.6f, 11.2f},
    {-9.6f, -10.8f, -12.0f, -6.0f, 2.4f, 7.6f, 12.8f, 13.2f, 10.8f, 14.0f},
    {-6.0f, 0.0f, 4.4f, 7.6f, 9.2f, 8.8f, 4.8f, 2.8f, 2.4f, 0.8f},
    {6.0f, 2.8f, -8.0f, -12.0f, -4.4f, 3.2f, 8.0f, 10.4f, 10.0f, 6.8f},
    {5.2f, 4.8f, 2.0f, -2.0f, -7.6f, -11.6f, -4.4f, 0.0f, 4.4f, 8.8f},
    {-8.4f, 6.0f, 0.0f, 8.0f, -8.0f, 9.6f, -1.6f, 12.8f, 8.4f, 0.8f},
    {12.4f, 7.2f, -2.8f, 4.4f, 13.2f, 8.0f, 2.8f, -2.8f, 8.0f, 11.6f},
    {-12.8f, -9.2f, -4.0f, 2.0f, 7.6f, 11.6f, 2.4f, -11.2f, -2.0f, 8.4f},
    {0.0f, 7.2f, -0.8f, -6.8f, -12.4f, -7.6f, 0.0f, 10.4f, 4.4f, -5.2f},
    {-13.2f, -8.0f, 0.0f, 5.6f, 14.0f, 4.4f, -3.6f, -7.2f, -8.0f, -9.6f},
};

}  // namespace kvsdk
