// The feature interfaces the audio object answers, in the order its
// QueryInterface tests them (row 0 is IKvAudio itself).
#pragma once
#include <windows.h>

namespace kvsdk {

constexpr int kFeatureRows = 40;

struct FeatureRow {
  const char* name;
  GUID iid;
};

extern const FeatureRow kFeatureTable[kFeatureRows];

// Rows of the table, by interface.
enum FeatureRowIndex : int {
  ROW_MIXER = 1,
  ROW_SPEAKER = 2,
  ROW_VIRTUAL_SPEAKER = 3,
  ROW_BASS_ENHANCEMENT = 4,
  ROW_FLEX_BASS = 5,
  ROW_EQUALIZER = 6,
  ROW_ROOM_EFFECT = 7,
  ROW_KARAOKE = 8,
  ROW_DOLBY_HEADPHONE = 9,
  ROW_DOLBY_VIRTUAL_SPEAKER = 10,
  ROW_PROLOGIC_IIX = 11,
  ROW_DTS_NEO_PC = 12,
  ROW_3D_HEADPHONE = 13,
  ROW_3D_VIRTUAL_SPEAKER = 14,
  ROW_3D_EXTENDER = 15,
  ROW_MISCELLANEOUS = 16,
  ROW_JACK = 17,
  ROW_SPDIF = 18,
  ROW_AUDIO_STREAM = 19,
  ROW_SMART_VOLUME = 20,
  ROW_KERNLIB_HEADPHONE = 21,
  ROW_KERNLIB_VIRTUAL_SPEAKER = 22,
  ROW_AEC = 23,
  ROW_NOISE_REDUCTION = 24,
  ROW_MICROPHONE_ARRAY = 25,
  ROW_HIFI_MODE = 26,
  ROW_NOTIFY_VOLUME = 27,
  ROW_FRONT_PANEL = 28,
  ROW_FRONT_PANEL_SELECT = 29,
  ROW_CADRELLE = 30,
  ROW_DIPOLE_SPEAKER = 31,
  ROW_DKARA_AUDIO_EFFECT = 32,
  ROW_HDMI_CTRL = 33,
  ROW_HP_IMPEDANCE = 34,
  ROW_3D_SURROUND = 35,
  ROW_BASS = 36,
  ROW_DTS_SURROUND_HEADPHONE = 37,
  ROW_DTS_SURROUND_SPEAKER = 38,
  ROW_ROLL_OFF = 39,
};

// The row of an interface id, or -1.
int FeatureRowOf(const GUID& iid);

}  // namespace kvsdk
