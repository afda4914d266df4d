// The mode files' contents and their parameter-file form.
#include "tools/app-mode-files/app_mode_files.h"

#include <cstring>

namespace appmode {
namespace {

// Built-in equalizer presets by the device's preset number, in dB.
constexpr std::array<double, 10> kDance = {5.2, 2.0, 0, -10.0, -4.8, -0.4, 5.6, 9.6, 11.6, 11.2};
constexpr std::array<double, 10> kOpera = {-6.0, 0, 4.4, 7.6, 9.2, 8.8, 4.8, 2.8, 2.4, 0.8};
constexpr std::array<double, 10> kBass = {11.2, 7.2, 2.8, 0, 0, -5.6, -10.0, -9.6, -1.6, -1.6};
constexpr int kBassMode = 1, kDanceMode = 2, kOperaMode = 4;

class Writer {
 public:
  void Int(int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(u >> (8 * i)));
  }
  void Float(float f) {
    int32_t v;
    std::memcpy(&v, &f, sizeof v);
    Int(v);
  }
  void Ints(int count, int32_t v = 0) {
    for (int i = 0; i < count; ++i) Int(v);
  }
  void EmptyString() { bytes_.push_back(0); }
  std::vector<uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace

ModeSettings SettingsOfMode(int mode) {
  ModeSettings s;
  // Every mode switches the room effect off: a mode is the whole sound.
  switch (mode) {
    case 0:  // movie: voices forward
      s.equalizerOn = true, s.equalizerMode = kOperaMode, s.bandsDb = kOpera;
      break;
    case 1:  // music: lows and highs up
      s.equalizerOn = true, s.equalizerMode = kDanceMode, s.bandsDb = kDance;
      break;
    case 2:  // game: the low end up
      s.equalizerOn = true, s.equalizerMode = kBassMode, s.bandsDb = kBass;
      break;
    default:  // Hi-Fi: nothing between the program and the outputs
      break;
  }
  return s;
}

std::vector<ModeFile> AppModeFiles() {
  static const char* const kModePrefixes[3] = {"DVD", "Music", "Game"};
  static const char* const kConfigurationNames[5] = {"Headphone", "2CH", "4CH", "6CH", "8CH"};
  std::vector<ModeFile> files;
  for (int mode = 0; mode < 3; ++mode) {
    for (const char* configuration : kConfigurationNames) {
      files.push_back({std::string(kModePrefixes[mode]) + configuration + ".dat", SettingsOfMode(mode)});
    }
  }
  files.push_back({"Hifi.dat", SettingsOfMode(3)});
  return files;
}

std::vector<uint8_t> EncodeParameterFile(const ModeSettings& s) {
  Writer w;
  w.Int(15);         // format version
  w.EmptyString();   // device id
  w.Ints(2);         // speaker configuration, S/PDIF mode: stored, never sent
  w.Int(0);          // speaker shifter off (so no speaker position is sent)
  w.Ints(3 + 24);    // listener and speaker positions (floats 0.0)
  w.Int(s.environmentOn ? 1 : 0);
  w.Int(0);          // environment type
  w.Int(1);          // room size
  w.Int(s.equalizerOn ? 1 : 0);
  w.Int(s.equalizerMode);
  for (double db : s.bandsDb) w.Int(static_cast<int32_t>(db * 65536.0));  // 16.16 dB, cut toward zero
  w.Int(0);          // karaoke
  w.Ints(4);         // reserved
  w.Ints(4);         // microphone effect: off, type, level, magic voice
  w.Int(0), w.Int(3);  // headphone virtualizer off, room type 3
  w.Int(0), w.Int(0);  // second headphone virtualizer off, mode 0
  w.Int(0), w.Int(0);  // Neo:PC off, mode
  w.Float(0.0f);     // Neo:PC centre gain
  w.Int(0);          // Neo:PC parameter
  w.Ints(5);         // Pro Logic IIx off, mode, width, dimension, panorama
  w.Int(0), w.Int(5);  // virtual speaker off, mode 5
  w.Int(0), w.Int(0);  // second virtual speaker off, mode 0
  w.Int(0);          // flexible bass: stored, never sent
  w.Int(0);          // reserved
  w.Ints(8);         // reserved
  w.Ints(8);         // speaker loudness: stored, never sent
  w.Ints(9);         // reserved
  w.Int(0);          // reserved
  w.EmptyString();   // reserved text
  return w.Take();
}

}  // namespace appmode
