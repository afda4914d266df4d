// The main job's command line.
#include "tools/kestrel-sim/sim_options.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <cmath>

#include "tools/kestrel-sim/sim_machine.h"
#include "tools/kestrel-sim/sim_settings.h"

namespace kestrel::sim {
namespace {

template <class T>
bool ParseNumber(const std::string& text, T* value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  return ec == std::errc() && ptr == end;
}

}  // namespace

uint32_t SpeakersForChannels(uint32_t channels) {
  switch (channels) {
    case 4: return 3;
    case 6: return 6;
    case 8: return 7;
    default: return 4;
  }
}

std::string Usage() {
  std::string families;
  for (const FamilyChoice& f : Families()) families += "                      " + f.name + "  " + f.description + "\n";
  return "usage: kestrel-sim [options]\n"
         "Plays a WAV file (or a built-in test signal) through the driver's render road into a\n"
         "simulated USB device and writes what the device received as a WAV file.\n"
         "  --family NAME     the device's chip family (default r307):\n" +
         families +
         "  --input FILE      16-bit-or-wider PCM WAV file to play (default: the built-in signal)\n"
         "  --output FILE     where the device's data goes (default kestrel-sim-out.wav)\n"
         "  --seconds S       length of the built-in signal (default 2, at most 600)\n"
         "  --channels N      channels of the built-in signal, 1 to 8 (default 2)\n"
         "  --rate HZ         rate of the built-in signal (default 48000)\n"
         "  --speakers CODE   speaker configuration: 1 headphones, 4 stereo, 3 quad, 6 5.1, 7 7.1,\n"
         "                    19 and 20 the other 5.1 layouts (default: from the input's channels)\n"
         "  --set NAME=VALUE  an engine setting, sent as the control program sends it (repeatable):\n" +
         SettingsUsage() +
         "  --quiet           no progress line\n"
         "  --capture         record through the capture road instead (--capture --help)\n"
         "  --help            this text\n";
}

std::optional<SimOptions> ParseOptions(const std::vector<std::string>& args, std::string* error) {
  SimOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) {
        *error = arg + " needs a value";
        return false;
      }
      *out = args[++i];
      return true;
    };
    std::string text;
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--quiet") {
      options.quiet = true;
    } else if (arg == "--family") {
      if (!value(&options.family)) return std::nullopt;
      if (FindFamily(options.family) == nullptr) {
        *error = "unknown family \"" + options.family + "\"";
        return std::nullopt;
      }
    } else if (arg == "--input") {
      if (!value(&options.input)) return std::nullopt;
    } else if (arg == "--output") {
      if (!value(&options.output) ) return std::nullopt;
      if (options.output.empty()) {
        *error = "--output needs a file name";
        return std::nullopt;
      }
    } else if (arg == "--seconds") {
      if (!value(&text)) return std::nullopt;
      if (!ParseNumber(text, &options.seconds) || !std::isfinite(options.seconds) || options.seconds <= 0 ||
          options.seconds > 600) {
        *error = "--seconds takes a number above 0 and at most 600";
        return std::nullopt;
      }
    } else if (arg == "--channels") {
      if (!value(&text)) return std::nullopt;
      unsigned channels = 0;
      if (!ParseNumber(text, &channels) || channels < 1 || channels > 8) {
        *error = "--channels takes 1 to 8";
        return std::nullopt;
      }
      options.channels = static_cast<uint16_t>(channels);
    } else if (arg == "--rate") {
      if (!value(&text)) return std::nullopt;
      if (!ParseNumber(text, &options.rate) || options.rate < 8000 || options.rate > 192000) {
        *error = "--rate takes 8000 to 192000";
        return std::nullopt;
      }
    } else if (arg == "--set") {
      if (!value(&text) || !CheckSetting(text, error)) return std::nullopt;
      options.settings.push_back(text);
    } else if (arg == "--speakers") {
      if (!value(&text)) return std::nullopt;
      const uint32_t codes[] = {1, 3, 4, 5, 6, 7, 19, 20};
      if (!ParseNumber(text, &options.speakers) ||
          std::find(std::begin(codes), std::end(codes), options.speakers) == std::end(codes)) {
        *error = "--speakers takes 1, 3, 4, 5, 6, 7, 19 or 20";
        return std::nullopt;
      }
    } else {
      *error = "unknown argument \"" + arg + "\"";
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace kestrel::sim
