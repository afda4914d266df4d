// The system wave mixer the SDK uses: opening a mixer by its product name,
// and the recording selector (the MUX of the wave-in destination), through
// which a microphone effect makes the microphone the recording source.
#pragma once
#include <windows.h>
#include <mmsystem.h>

namespace kvsdk {

// The first mixer whose product name contains `name` (case-sensitive),
// mixer 0 without a name or a match; window messages go to `window` when
// one is given. 0 when there is no mixer.
int MixerOpenByName(HMIXER* mixer, HWND window, const char* name);
// Closes the handle and clears it.
void MixerClose(HMIXER* mixer);

// The component type of the recording selector's chosen source.
int GetRecordingSourceType(HMIXER mixer, DWORD* componentType);
// Chooses exactly the source of that component type.
int SelectRecordingSourceType(HMIXER mixer, DWORD componentType);

// Wave mixer 0's recording source becomes the microphone, unless it is.
int MakeMicrophoneRecordSource();

}  // namespace kvsdk
