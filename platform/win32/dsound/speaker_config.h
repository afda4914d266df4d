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
// The configuration the driver's DAC node holds now, or `fallback`. When the
// node holds exactly the layout `fallback` stands for, `fallback` itself comes
// back (a plain stereo setting stays plain though the driver hears "wide").
DWORD ReadSpeakerConfig(const std::u16string& filterLink, DWORD fallback);
// SetSpeakerConfig reaches the driver up to Windows XP; from Vista on it is a
// no-op for the system.
bool SpeakerConfigReachesDriver();

}  // namespace w32::dsound
