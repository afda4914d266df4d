// The value-level accessors of the driver's private items that the device
// instance and the audio object use, and the composite rules built on them
// (noise-reduction coupling, speaker configuration, equalizer presets).
// Each returns 1 on success and 0 on failure; out values only on success.
#pragma once
#include "sdk/core/driver_property_access.h"

namespace kvsdk {

// Id 105: the output sample rate in Hz.
int GetOutputSampleRate(const PropertyAddress& a, DWORD* rate);
int SetOutputSampleRate(const PropertyAddress& a, DWORD rate);

// Id 2: the 12-byte digital-output record and its output code (byte 0).
int GetDigitalOutputRecord(const PropertyAddress& a, BYTE record[12]);
int GetDigitalOutputCode(const PropertyAddress& a, BYTE* code);
// Allowed: the code has no bit in (byte 1 OR byte 2).
bool IsOutputCodeAllowed(const BYTE record[12], BYTE code);
int SetDigitalOutputCode(const PropertyAddress& a, BYTE code);

// Ids 104, 107: the miniport's and the device's state words.
int GetMiniportState(const PropertyAddress& a, DWORD* state);
int GetPowerState(const PropertyAddress& a, DWORD* state);

// Id 109: adds (add = true) or removes an event under (key low, key high).
int RegisterDriverEvent(const PropertyAddress& a, HANDLE event, bool add, DWORD keyLow, DWORD keyHigh);

// Id 4: the speaker configuration word; the composite setter (ids 6 and 4,
// then DirectSound's speaker setting for the device described).
int GetSpeakerConfiguration(const PropertyAddress& a, DWORD* configuration);
int SetSpeakerConfiguration(const PropertyAddress& a, DWORD configuration, const char* deviceDescription);
// Id 6 alone: {1, type, 0}, the wide-stereo form for a type whose low byte is 4.
int SetSpeakerType(const PropertyAddress& a, DWORD type);

// Ids 100 and 103 with the noise-reduction rule (id 111) after a change.
int GetAecEnable(const PropertyAddress& a, DWORD* on);
int SetAecEnable(const PropertyAddress& a, DWORD on);
int GetMicArrayEnable(const PropertyAddress& a, DWORD* on);
int SetMicArrayEnable(const PropertyAddress& a, DWORD on);

// Id 9: one band (selector 0-9, 16.16 dB) or the switch (selector 10).
int GetEqualizerItem(const PropertyAddress& a, DWORD selector, LONG* value);
int SetEqualizerItem(const PropertyAddress& a, DWORD selector, LONG value);
// Presets 0-11; 0 for an index outside them or a failed band.
int ApplyEqualizerPreset(const PropertyAddress& a, int preset);
// The first preset the ten bands match, 12 when none; 0 when a band read fails.
int FindEqualizerPreset(const PropertyAddress& a, int* preset);

}  // namespace kvsdk
