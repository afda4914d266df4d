// The application's eight speaker slots: names, the WAVE clip of each, the
// driver INI [WAVE] key that may replace it, and where a slot sits in a test
// stream of N channels.
#pragma once
#include <windows.h>

constexpr int kSpeakerSlots = 8;

struct SpeakerSlot {
  const char* Name;
  WORD WaveResource;
  const char* IniKey;
};
extern const SpeakerSlot kSpeakerSlotTable[kSpeakerSlots];

// The DirectSound player's noise clip (48 kHz mono).
constexpr WORD kNoiseWaveResource = 6026;

// The channel of `slot` in a stream of `channels`; at or beyond `channels` it is silent.
int SpeakerChannelPosition(int slot, int channels);
