// The global reverb's 28 presets in three room sizes, as the I3DL2 listener
// records the engine's global reverb takes. The rows hold what the sizes
// share and, by size, what differs; ReverbPresetRecord builds one record.
#pragma once
#include "driver/engine/engine_interfaces.h"

#define REVERB_PRESET_COUNT 28
#define REVERB_ROOM_SIZES 3

struct ReverbPresetRow {
  LONG RoomHF;
  FLOAT DecayHFRatio;
  FLOAT Diffusion;
  FLOAT Density;
  // By room size: small, medium, large.
  FLOAT DecayTime[REVERB_ROOM_SIZES];
  LONG Reflections[REVERB_ROOM_SIZES];
  FLOAT ReflectionsDelay[REVERB_ROOM_SIZES];
  LONG Reverb[REVERB_ROOM_SIZES];
  FLOAT ReverbDelay[REVERB_ROOM_SIZES];
};

extern const ReverbPresetRow kReverbPresetRows[REVERB_PRESET_COUNT];

// The record of a preset (0..27) in a room size (0..2); false outside them.
bool ReverbPresetRecord(ULONG RoomSize, ULONG Preset, I3dl2ListenerRecord* Record);
