// The main job's command line.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrel::sim {

struct SimOptions {
  std::string family = "r307";
  std::string input;                    // empty: the built-in test signal
  std::string output = "kestrel-sim-out.wav";
  double seconds = 2.0;                 // built-in signal
  uint16_t channels = 2;                // built-in signal
  uint32_t rate = 48000;                // built-in signal
  uint32_t speakers = 0;                // speaker configuration code; 0 = from the input's channels
  std::vector<std::string> settings;    // --set NAME=VALUE, in order
  bool quiet = false;
  bool help = false;
};

// The speaker configuration for a channel count when none is given:
// 4 → quad (3), 6 → 5.1 (6), 8 → 7.1 (7), else stereo speakers (4).
uint32_t SpeakersForChannels(uint32_t channels);

// Parses argv[1..]; nullopt with the reason in *error for a bad argument.
std::optional<SimOptions> ParseOptions(const std::vector<std::string>& args, std::string* error);
std::string Usage();

}  // namespace kestrel::sim
