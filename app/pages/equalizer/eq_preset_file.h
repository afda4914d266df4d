// The equalizer's user presets as [KVI_EQ] of "kvicnfu.ini" holds them: what
// the page reads at creation, apart from the page.
#pragma once
#include <windows.h>

#include <vector>

#include "app/device/eq_data.h"

struct EqPresetFileContent {
  static constexpr int kMaxPresets = 4096;  // a damaged count must not keep the reader going
  static constexpr int kMaxNameChars = 259;
  int count = 0;           // CustomerEQCount, 0..kMaxPresets
  int currentIndex = 0;    // CurrentEQMode (the caller's index when missing)
  int comboSelection = -1; // ComboSelectMode
  int userBands[10] = {};  // ComboGain0..9
  std::vector<CEqData> presets;  // the named ones of the first `count` places, in order
};

// Reads the file at `path`; missing keys give their defaults.
void ReadEqPresetFile(const char* path, int currentIndex, EqPresetFileContent* out);
