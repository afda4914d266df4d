// Level conversions over the whole-decibel tables, interpolated linearly in
// 1/256 dB steps, in the unsigned 32-bit arithmetic the tables are scaled for.
#include "driver/core/level_conversions.h"

#include <wdm.h>

#include "driver/core/level_tables.h"

namespace {

// Attenuation factor of one level at or below 0 dB and above -100 dB, scaled to 0..65535.
ULONG AttenuationOf(LONG level) {
  ULONG attenuation = static_cast<ULONG>(-level);  // 0 .. 6553599
  ULONG i = attenuation / 65536;                   // whole dB, 0 .. 99
  ULONG f = (attenuation - i * 65536) >> 8;        // 1/256 dB, 0 .. 255
  ULONG v = (g_LevelAttenuationTable[i] * (256 - f) + g_LevelAttenuationTable[i + 1] * f) >> 16;
  return v > 65535 ? 65535 : v;
}

}  // namespace

USHORT VolumeDbToAttenuation16(LONG LevelA, LONG LevelB) {
  if (LevelA <= LEVEL_SILENCE_DB16 || LevelB <= LEVEL_SILENCE_DB16) return 0;
  // Two levels near the 32-bit limits must not wrap when added.
  LONGLONG sum = static_cast<LONGLONG>(LevelA) + LevelB;
  if (sum <= LEVEL_SILENCE_DB16) return 0;
  if (sum > 0) sum = 0;
  return static_cast<USHORT>(AttenuationOf(static_cast<LONG>(sum)));
}

SHORT VolumeDbToGainQ12(LONG Level) {
  if (Level <= LEVEL_SILENCE_DB16) return 0;
  if (Level >= 0x120000) return 32536;
  LONG i = Level >> 16;  // floor: -100 .. 17
  ULONG j = static_cast<ULONG>(i - LEVEL_GAIN_TABLE_LOWEST_DB);
  ULONG f = static_cast<ULONG>(Level - i * 65536) / 256;
  ULONG v = (g_LevelGainTable[j] * (256 - f) + g_LevelGainTable[j + 1] * f) >> 17;
  return static_cast<SHORT>(v > 32767 ? 32767 : v);
}

FLOAT VolumeDbToLinear(LONG Level) {
  if (Level > 0) Level = 0;
  if (Level <= LEVEL_SILENCE_DB16) return 0.0f;
  FLOAT v = static_cast<FLOAT>(AttenuationOf(Level));
  return v * 65536.0f / 4294967040.0f;
}

LONG AtomicExchange(LONG volatile* Flag, LONG Value) { return InterlockedExchange(Flag, Value); }

LONG AtomicIncrement(LONG volatile* Counter) { return InterlockedIncrement(Counter); }
