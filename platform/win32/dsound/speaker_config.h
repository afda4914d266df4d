// DirectSound's speaker configuration as the driver hears it: the channel
// mask (and, for stereo, the speaker geometry) set on the wave filter's DAC
// node, as DirectSound passes it to a WDM driver, and read back from there.
#pragma once
#include <dsound.h>

#include <string>

namespace w32::dsound {

// The channel mask a configuration stands for (0 for an unknown one).
DWORD ChannelMaskOf(DWORD config);
// Sets the configuration on the filter's DAC node; false when the filter has
// no such node or the driver refuses it.
bool SendSpeakerConfig(const std::u16string& filterLink, DWORD config);
// The configuration the driver's DAC node holds now, or `fallback`.
DWORD ReadSpeakerConfig(const std::u16string& filterLink, DWORD fallback);

}  // namespace w32::dsound
