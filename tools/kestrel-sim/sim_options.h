// The main job's command line: one row per option in the table of
// sim_options.cpp (name, value, help text, how the value is taken).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrel::sim {

struct SimOptions {
  std::string family = "r307";
  std::string input;                    // empty: the built-in test signal; "-": standard input
  std::string output = "kestrel-sim-out.wav";
  double seconds = 2.0;                 // built-in signal
  uint16_t channels = 2;                // built-in signal
  uint32_t rate = 48000;                // built-in signal
  uint32_t speakers = 0;                // speaker configuration code; 0 = from the input's layout
  std::vector<std::string> settings;    // --set NAME=VALUE, in order
  bool quiet = false;
  bool help = false;
};

// The speaker configuration for an input layout when none is given (mask 0:
// the usual one for the count), within what the device carries: mono and
// stereo play on stereo speakers, quad layouts on quad, 3, 5 and 6 channels
// on 5.1, 7 and 8 on 7.1; a device of `maxChannels` < 8 takes the widest
// configuration it has.
uint32_t SpeakersForLayout(uint16_t channels, uint32_t mask, uint32_t maxChannels);

// The output channels of a speaker configuration code (2, 4, 6 or 8).
uint32_t SpeakerWidth(uint32_t code);

// Parses argv[1..]; nullopt with the reason in *error for a bad argument.
std::optional<SimOptions> ParseOptions(const std::vector<std::string>& args, std::string* error);
// `family` names what the chosen family plays (a line), empty when unknown.
std::string Usage(const std::string& family = {});

}  // namespace kestrel::sim
