// The application-mode files the installation puts in the program folder's
// AppMode folder: one parameter file (version 15, the layout the control
// application's device layer reads) per mode and speaker configuration.
// What each mode holds is our own choice; see README.md.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace appmode {

// The settings a mode file carries; every field the file has and this does
// not name is 0 or the value a load keeps as it is.
struct ModeSettings {
  bool equalizerOn = false;
  int equalizerMode = 0;             // the device's preset number
  std::array<double, 10> bandsDb{};  // 30 Hz .. 16 kHz
  bool environmentOn = false;
};

struct ModeFile {
  std::string name;  // e.g. "Music2CH.dat"
  ModeSettings settings;
};

// The settings of application mode 0 (movie), 1 (music), 2 (game) or 3 (Hi-Fi).
ModeSettings SettingsOfMode(int mode);

// Every file of the AppMode folder: the three modes under each speaker
// configuration's name, and Hifi.dat.
std::vector<ModeFile> AppModeFiles();

// The parameter file's bytes for `settings` (402 bytes: both strings empty).
std::vector<uint8_t> EncodeParameterFile(const ModeSettings& settings);

}  // namespace appmode
