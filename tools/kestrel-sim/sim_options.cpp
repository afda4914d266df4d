// The main job's command line.
#include "tools/kestrel-sim/sim_options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <iterator>

#include "tools/kestrel-sim/sim_machine.h"
#include "tools/kestrel-sim/sim_settings.h"

namespace kestrel::sim {
namespace {

// Accepts only when from_chars reads the whole text. "12x" stops before the x and fails, and so do
// an empty text, a leading plus sign and a value outside T's range.
template <class T>
bool ParseNumber(const std::string& text, T* value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  return ec == std::errc() && ptr == end;
}

// The speaker configuration codes --speakers accepts; SpeakerWidth gives each one's channel count.
constexpr uint32_t kSpeakerCodes[] = {1, 3, 4, 5, 6, 7, 19, 20};

// Takes the option's value (or, for a flag, nothing); false with the reason.
using Taker = std::function<bool(SimOptions&, const std::string& value, std::string* error)>;

// One command-line option: its name as typed, the placeholder shown after it in the usage text,
// its help text, and the taker that checks and stores the value.
struct OptionRow {
  const char* name;
  const char* value;  // null for a flag
  const char* help;
  Taker take;
};

// Built once on first use. ParseOptions matches arguments against these names, and Usage prints
// the rows in this order.
const std::vector<OptionRow>& Options() {
  static const std::vector<OptionRow> rows = {
      {"--family", "NAME", "the device's chip family (default r307)",
       [](SimOptions& o, const std::string& v, std::string* e) {
         // The name is stored before the check, but a failing taker makes ParseOptions return
         // nullopt, so the stored name is never seen.
         o.family = v;
         if (FindFamily(v) != nullptr) return true;
         *e = "unknown family \"" + v + "\"";
         return false;
       }},
      {"--input", "FILE", "PCM WAV file to play, - for standard input (default: the built-in signal)",
       [](SimOptions& o, const std::string& v, std::string* e) {
         o.input = v;
         if (!v.empty()) return true;
         *e = "--input needs a file name";
         return false;
       }},
      {"--output", "FILE", "where the device's data goes (default kestrel-sim-out.wav)",
       [](SimOptions& o, const std::string& v, std::string* e) {
         o.output = v;
         if (!v.empty()) return true;
         *e = "--output needs a file name";
         return false;
       }},
      {"--seconds", "S", "length of the built-in signal (default 2, at most 600)",
       [](SimOptions& o, const std::string& v, std::string* e) {
         // isfinite rejects nan and inf, which from_chars can parse. A value that fails the range
         // check is still written into o.seconds before the error.
         if (ParseNumber(v, &o.seconds) && std::isfinite(o.seconds) && o.seconds > 0 && o.seconds <= 600) return true;
         *e = "--seconds takes a number above 0 and at most 600";
         return false;
       }},
      {"--channels", "N", "channels of the built-in signal (default 2)",
       [](SimOptions& o, const std::string& v, std::string* e) {
         // Parsed into an unsigned first so that a count above 65535 is refused rather than
         // wrapped by the uint16_t: 70000 fails here.
         unsigned channels = 0;
         if (ParseNumber(v, &channels) && channels >= 1 && channels <= 0xFFFF) {
           o.channels = static_cast<uint16_t>(channels);
           return true;
         }
         *e = "--channels takes a channel count";
         return false;
       }},
      {"--rate", "HZ", "rate of the built-in signal (default 48000)",
       [](SimOptions& o, const std::string& v, std::string* e) {
         // Any rate above 0 passes; nothing here checks whether the device can run it.
         if (ParseNumber(v, &o.rate) && o.rate > 0) return true;
         *e = "--rate takes a sample rate in Hz";
         return false;
       }},
      {"--speakers", "CODE",
       "speaker configuration: 1 headphones, 4 stereo, 3 quad, 6 5.1, 7 7.1,\n"
       "                    19 and 20 the other 5.1 layouts (default: from the input's layout)",
       [](SimOptions& o, const std::string& v, std::string* e) {
         // Only the listed codes pass: 2 parses as a number but is not among them, so it fails.
         if (ParseNumber(v, &o.speakers) &&
             std::find(std::begin(kSpeakerCodes), std::end(kSpeakerCodes), o.speakers) != std::end(kSpeakerCodes)) {
           return true;
         }
         *e = "--speakers takes 1, 3, 4, 5, 6, 7, 19 or 20";
         return false;
       }},
      {"--set", "NAME=VALUE", "an engine setting, sent as the control program sends it (repeatable):",
       [](SimOptions& o, const std::string& v, std::string* e) {
         // Only checked here, by name and range. The text is kept in the given order for
         // ApplySettings, which parses it again and sends it.
         if (!CheckSetting(v, e)) return false;
         o.settings.push_back(v);
         return true;
       }},
      {"--quiet", nullptr, "no progress line",
       [](SimOptions& o, const std::string&, std::string*) { return o.quiet = true; }},
      // The capture road has its own options: main hands such a command line to it before this table.
      {"--capture", nullptr, "record through the capture road instead (--capture --help)",
       [](SimOptions&, const std::string&, std::string*) { return true; }},
      {"--help", nullptr, "this text (with --family: what that family plays)",
       [](SimOptions& o, const std::string&, std::string*) { return o.help = true; }},
  };
  return rows;
}

}  // namespace

// 3 and 5 give four channels, 6, 19 and 20 give six, and 7 gives eight. Every other code,
// headphones and stereo included, gives 2.
uint32_t SpeakerWidth(uint32_t code) {
  switch (code) {
    case 3:
    case 5: return 4;
    case 6:
    case 19:
    case 20: return 6;
    case 7: return 8;
    default: return 2;
  }
}

// Picks a configuration from the channel count first, then narrows it to what the device carries.
uint32_t SpeakersForLayout(uint16_t channels, uint32_t mask, uint32_t maxChannels) {
  constexpr uint32_t kStereo = 4, kQuad = 3, kFiveOne = 6, kSevenOne = 7;
  uint32_t code = kStereo;
  switch (channels) {
    case 1:
    case 2: code = kStereo; break;
    // A four-channel input with no mask, or with one of the two masks listed, plays as quad; any
    // other four-channel mask goes to 5.1.
    case 4: code = (mask == 0 || mask == 0x33 || mask == 0x603) ? kQuad : kFiveOne; break;
    case 3:
    case 5:
    case 6: code = kFiveOne; break;
    // Seven or more channels map to 7.1; a count of 0 also lands here and gets stereo.
    default: code = channels >= 7 ? kSevenOne : kStereo; break;
  }
  // Example: 8 channels give 7.1, which needs 8 outputs, so on a device with maxChannels 6 the
  // fallback picks 5.1. With maxChannels 2, a 6-channel input gets stereo, and a device narrower
  // than 2 still gets stereo.
  if (SpeakerWidth(code) <= maxChannels) return code;
  return maxChannels >= 6 ? kFiveOne : maxChannels >= 4 ? kQuad : kStereo;
}

// Built from the option table, so a new row shows up here with no further change. The --family row
// is followed by the family list and the --set row by the settings list.
std::string Usage(const std::string& family) {
  std::string text =
      "usage: kestrel-sim [options]\n"
      "Plays a WAV file (or a built-in test signal) through the driver's render road into a\n"
      "simulated USB device and writes what the device received as a WAV file.\n";
  for (const OptionRow& row : Options()) {
    std::string head = std::string("  ") + row.name + (row.value ? std::string(" ") + row.value : "");
    // Pads the option column to 20 characters, or to one space past a longer head, so the help
    // texts line up: "  --family NAME" is 15 characters and gets 5 spaces.
    head.resize(std::max<size_t>(head.size() + 1, 20), ' ');
    text += head + row.help + "\n";
    if (std::string(row.name) == "--family") {
      for (const FamilyChoice& f : Families()) text += "                      " + f.name + "  " + f.description + "\n";
    }
    if (std::string(row.name) == "--set") text += SettingsUsage();
  }
  text +=
      "Effects on by default: at start the driver loads its stored settings, and with none stored it\n"
      "switches the global reverb on (preset 0, medium room). That takes every voice that is not 3D\n"
      "through the reverb's 44.1 kHz spatial tier and back: a few frames later, the highest tones a\n"
      "little weaker and with interpolation products, never bit-exact. The report's \"effects:\"\n"
      "lines list every feature at work, the defaults included, each with the setting that\n"
      "switches it off:\n"
      "                      reverb=off, eq=off, headphone-virtualizer=off, speaker-virtualizer=off,\n"
      "                      upmix=off, neo-upmix=off, limiter=off, bass-management=off, key-shift=0,\n"
      "                      digital=off\n";
  // The family line is added only when the caller passes a description.
  if (!family.empty()) text += "The chosen family plays: " + family + "\n";
  return text;
}

// Reads the arguments left to right and stops at the first bad one. A repeated option overwrites
// the earlier value, except --set, which appends.
std::optional<SimOptions> ParseOptions(const std::vector<std::string>& args, std::string* error) {
  SimOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // -h is the only short alias. Every other argument must match a row name exactly, so
    // --family=r318 is unknown.
    const std::string name = arg == "-h" ? "--help" : arg;
    const auto& rows = Options();
    auto row = std::find_if(rows.begin(), rows.end(), [&](const OptionRow& r) { return name == r.name; });
    if (row == rows.end()) {
      *error = "unknown argument \"" + arg + "\"";
      return std::nullopt;
    }
    std::string value;
    // An option with a value always takes the next argument, even one starting with --: "--output
    // --quiet" writes to a file named --quiet.
    if (row->value != nullptr) {
      if (i + 1 >= args.size()) {
        *error = arg + " needs a value";
        return std::nullopt;
      }
      value = args[++i];
    }
    // Takers write their reason through error with no null check, as does the unknown-argument
    // path, so callers must pass a valid pointer.
    if (!row->take(options, value, error)) return std::nullopt;
  }
  return options;
}

}  // namespace kestrel::sim
