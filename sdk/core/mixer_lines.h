// The wave-mixer line and control routines behind the pre-Vista mixer
// interface: destinations and sources by component type, single controls by
// type, the "Monitoring" control, volumes with balance, and whether the
// microphone is the recording source. All take an open mixer; 1 or 0.
#pragma once
#include <windows.h>
#include <mmsystem.h>

namespace kvsdk {

// Source number n of the first destination of `destinationType`.
int GetSourceLine(HMIXER mixer, DWORD destinationType, DWORD n, MIXERLINEA* line);
// The source of `sourceType` on the first destination of `destinationType`.
int GetSourceLineByType(HMIXER mixer, DWORD destinationType, DWORD sourceType, MIXERLINEA* line);
// The connection count of the first destination of that type.
int GetLineCount(HMIXER mixer, DWORD destinationType, DWORD* count);
// The first control of `controlType` on a line, its first channel.
int AccessControlValue(HMIXER mixer, DWORD lineId, DWORD controlType, bool set, LONG* value);
// The line's control named "Monitoring" (any case).
int AccessMonitoring(HMIXER mixer, DWORD lineId, bool set, LONG* value);
// A line's volume with balance (0-100, 50 the centre; -1 for one channel).
int AccessLineVolume(HMIXER mixer, DWORD lineId, bool set, DWORD* volume, int* balance);
// A source's volume on the 0-25 scale.
int AccessSourceScaleVolume(HMIXER mixer, DWORD lineId, bool set, int* value);
// Whether the wave-in selector has the microphone chosen; set chooses it.
int AccessRecordingMicrophone(HMIXER mixer, bool set, bool* selected);

}  // namespace kvsdk
