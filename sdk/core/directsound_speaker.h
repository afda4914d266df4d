// DirectSound's speaker setting for the device the speaker configuration
// was changed on (found by its description, else the default device).
#pragma once
#include <windows.h>

namespace kvsdk {

// 1 when DirectSound took the configuration; 0 when it is not available.
int ApplyDirectSoundSpeakerConfig(const char* deviceDescription, DWORD configuration);

}  // namespace kvsdk
