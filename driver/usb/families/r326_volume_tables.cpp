// Family R326's master-level curves as data.
#include "driver/usb/families/r326_volume_tables.h"

const USHORT kR326AttenuationThresholds[R326_ATTENUATION_ROWS] = {
    0,    25,   50,   75,   101,  128,  157,  186,  216,  248,  280,  314,  349,  386,  425,  464,  506,  551,  596,
    646,  697,  753,  813,  875,  944,  1020, 1099, 1190, 1287, 1402, 1534, 1683, 1871, 2111, 2429, 2962, 4443, 65535,
};

USHORT R326TableLevelWord(LONG Level) {
  // Attenuation in 0.01 dB, computed in whole 1/16 dB as the chip's table expects.
  const LONG attenuation = Level >= 0 ? 0 : (Level >> 12) * -100 / 16;
  // The clamp keeps a at or below the last threshold (65535), so the loop returns by row 37 at the
  // latest. For a = 300 the first threshold at least 300 is 314 in row 11, which gives -1 - 2112 =
  // 0xF7BF.
  const USHORT a = static_cast<USHORT>(attenuation > 0xFFFF ? 0xFFFF : attenuation);
  for (ULONG i = 0; i < R326_ATTENUATION_ROWS; ++i) {
    if (kR326AttenuationThresholds[i] >= a) return i == 0 ? 0xFFF0 : static_cast<USHORT>(-1 - 192 * static_cast<LONG>(i));
  }
  return static_cast<USHORT>(-1 - 192 * (R326_ATTENUATION_ROWS - 1));
}

USHORT R326Level9152Word(LONG Level) {
  // An arithmetic shift floors the value, so a fraction of a dB counts as one more whole dB: -2.5
  // dB gives db = 3, and the word is 0xFFF0 - 345 = 0xFE97.
  const LONG db = Level >= 0 ? 0 : -(Level >> 16);
  if (db >= 63) return 0xE3A0;
  return static_cast<USHORT>(0xFFF0 - 115 * db);
}
