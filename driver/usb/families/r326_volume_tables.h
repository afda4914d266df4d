// The volume curves of family R326's master level (node 8): the chip's
// attenuation table in 0.01 dB steps, and the straight 1 dB curve of the
// 9152 model. Levels are 16.16 fixed-point dB; results are the device words.
#pragma once
#include "driver/usb/usb_interfaces.h"

#define R326_ATTENUATION_ROWS 38

// Row thresholds in 0.01 dB of attenuation, rising.
extern const USHORT kR326AttenuationThresholds[R326_ATTENUATION_ROWS];

// The device word of the first row whose threshold is at least the level's
// attenuation: row 0 is -16 (0xFFF0), row i is -1 - 192 i (0.75 dB steps in 8.8).
USHORT R326TableLevelWord(LONG Level);
// Model 9152: 0xFFF0 - 115 per whole dB of attenuation, 0xE3A0 from 63 dB on.
USHORT R326Level9152Word(LONG Level);
