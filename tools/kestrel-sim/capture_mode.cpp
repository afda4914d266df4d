// kestrel-sim's capture mode: options, the run and its report.
#include "tools/kestrel-sim/capture_mode.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <exception>
#include <optional>

#include "tools/common/wav_file.h"
#include "tools/kestrel-sim/capture_job.h"
#include "tools/kestrel-sim/interrupt.h"
#include "tools/kestrel-sim/render_job.h"
#include "tools/kestrel-sim/sim_machine.h"
#include "tools/kestrel-sim/sim_settings.h"

namespace kestrel::sim {
namespace {

// The rate the simulated devices record at.
constexpr uint32_t kDeviceCaptureRate = 48000;

// Defaults for options that are not given. Parse allows --rate to be 44100 or 48000 only, and
// --seconds to be above 0 and at most 600.
struct CaptureOptions {
  std::string family = "r307";
  std::string input;
  std::string output = "kestrel-sim-capture.wav";
  uint32_t rate = 48000;
  double seconds = 2;
  std::vector<std::string> settings;
  bool quiet = false;
  bool help = false;
};

// Walks the arguments once. A valued option takes the next argument, the first error returns
// nullopt with *error set, and a repeated option keeps its last value, except --set, which
// accumulates.
std::optional<CaptureOptions> Parse(const std::vector<std::string>& args, std::string* error) {
  CaptureOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Refuses when there is no next argument or it is empty, so a trailing "--output" or "--output
    // ''" gives "needs a value". Otherwise it advances i past the value.
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        *error = arg + " needs a value";
        return false;
      }
      *out = args[++i];
      return true;
    };
    std::string text;
    // --capture only selects this mode, so here it is accepted and does nothing.
    if (arg == "--capture") {
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--quiet") {
      options.quiet = true;
    } else if (arg == "--family") {
      // The family is checked as soon as it is read, so an unknown name fails even if later
      // options are valid.
      if (!value(&options.family)) return std::nullopt;
      if (FindFamily(options.family) == nullptr) {
        *error = "unknown family \"" + options.family + "\"";
        return std::nullopt;
      }
    } else if (arg == "--input") {
      if (!value(&options.input)) return std::nullopt;
    } else if (arg == "--output") {
      if (!value(&options.output)) return std::nullopt;
    } else if (arg == "--rate") {
      if (!value(&text)) return std::nullopt;
      // Only these two exact strings pass, so the stoul below always gets a valid number.
      if (text != "44100" && text != "48000") {
        *error = "--rate takes 44100 or 48000";
        return std::nullopt;
      }
      options.rate = static_cast<uint32_t>(std::stoul(text));
    } else if (arg == "--seconds") {
      if (!value(&text)) return std::nullopt;
      char* end = nullptr;
      options.seconds = std::strtod(text.c_str(), &end);
      // The whole text must parse: "2.5" passes, while "2s" fails because end stops at 's'. The
      // negated range test also rejects NaN.
      if (end == text.c_str() || *end != 0 || !(options.seconds > 0 && options.seconds <= 600)) {
        *error = "--seconds takes a number above 0, at most 600";
        return std::nullopt;
      }
    } else if (arg == "--set") {
      // Each setting is only checked here. It is applied to the driver after the machine has
      // started.
      if (!value(&text) || !CheckSetting(text, error)) return std::nullopt;
      options.settings.push_back(text);
    } else {
      *error = "unknown option \"" + arg + "\"";
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace

bool WantsCaptureMode(const std::vector<std::string>& args) {
  // --capture may appear anywhere among the arguments.
  return std::find(args.begin(), args.end(), "--capture") != args.end();
}

std::string CaptureUsage() {
  return "usage: kestrel-sim --capture [options]\n"
         "Plays a stereo WAV file (or a built-in test signal) into the simulated device's capture\n"
         "endpoint and writes what a program recording from the driver's capture pin receives.\n"
         "  --family NAME     the device's chip family (default r307; it must record)\n"
         "  --input FILE      stereo PCM WAV file at 48000 Hz, the device's capture rate\n"
         "                    (default: the built-in signal)\n"
         "  --output FILE     where the recording goes (default kestrel-sim-capture.wav)\n"
         "  --rate HZ         the rate the program records at: 44100 or 48000 (default 48000)\n"
         "  --seconds S       length of the built-in signal (default 2, at most 600)\n"
         "  --set NAME=VALUE  an engine setting, sent as the control program sends it (repeatable)\n"
         "  --quiet           no progress line\n"
         "  --help            this text\n";
}

int RunCaptureMode(const std::vector<std::string>& args) {
  std::string error;
  auto options = Parse(args, &error);
  if (!options) {
    // Bad arguments print the message followed by the usage text, then exit with 2.
    std::fprintf(stderr, "kestrel-sim: %s\n\n%s", error.c_str(), CaptureUsage().c_str());
    return 2;
  }
  // --help is honoured only after the whole parse succeeds, so a bad option next to it still exits
  // with 2.
  if (options->help) {
    std::fputs(CaptureUsage().c_str(), stdout);
    return 0;
  }
  // An output that cannot be written is reported before the run, not after it.
  std::FILE* existing = std::fopen(options->output.c_str(), "rb");
  // Records whether the output existed before this run, so dropProbe removes only a file this run
  // created and never a file that was already there.
  const bool created = existing == nullptr;
  if (existing != nullptr) std::fclose(existing);
  // Append mode creates a missing file but leaves an existing file's contents as they are.
  if (std::FILE* probe = std::fopen(options->output.c_str(), "ab")) {
    std::fclose(probe);
  } else {
    std::fprintf(stderr, "kestrel-sim: cannot write %s: %s\n", options->output.c_str(), std::strerror(errno));
    return 1;
  }
  // Called on each failure before the recording is written. A failure of the WAV write itself does
  // not call it.
  auto dropProbe = [&] {
    if (created) std::remove(options->output.c_str());
  };
  CaptureSettings settings;
  settings.pinRate = options->rate;
  if (!options->input.empty()) {
    try {
      settings.input = ktest::ReadWav(options->input);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kestrel-sim: cannot read %s: %s\n", options->input.c_str(), e.what());
      dropProbe();
      return 1;
    }
    // No conversion happens on the device side, so a file must already be stereo at 48000 Hz.
    // --rate sets only the pin's rate, not the input's.
    if (settings.input.channels != 2 || settings.input.sampleRate != kDeviceCaptureRate) {
      std::fprintf(stderr, "kestrel-sim: %s must be stereo at %u Hz, the rate the device records at\n",
                   options->input.c_str(), kDeviceCaptureRate);
      dropProbe();
      return 1;
    }
  } else {
    // --seconds is used only here, so it has no effect when --input is given.
    settings.input = BuiltInSignal(kDeviceCaptureRate, 2, options->seconds);
  }

  // SIGINT or SIGTERM ends the recording early; what came so far is written.
  settings.stop = [] { return InterruptSignal() != 0; };

  SimMachine machine;
  bool started = machine.Boot(&error);
  // Settings are prepared after boot and before the device is plugged, then applied after it
  // starts. A boot failure skips both.
  if (started) PrepareSettings(machine, options->settings);
  // Short-circuit: each step runs only if the previous one succeeded, so error holds the first
  // failure.
  started = started && machine.PlugAndStart(*FindFamily(options->family), &error) &&
            ApplySettings(machine, options->settings, &error);
  if (!started) {
    std::fprintf(stderr, "kestrel-sim: %s\n", error.c_str());
    dropProbe();
    return 1;
  }
  // The progress line goes to stderr and uses \r to overwrite itself, which keeps the report on
  // stdout free of it.
  auto progress = [&](double seconds, double fraction) {
    if (options->quiet) return;
    std::fprintf(stderr, "\rrecording: %6.2f s virtual  %3.0f%%", seconds, fraction * 100.0);
    std::fflush(stderr);
  };
  CaptureReport report;
  const bool recorded = RunCapture(machine, settings, progress, &report, &error);
  // Ends the \r progress line so the next message starts on a fresh line.
  if (!options->quiet) std::fputc('\n', stderr);
  if (!recorded) {
    std::fprintf(stderr, "kestrel-sim: %s\n", error.c_str());
    machine.Shutdown();
    dropProbe();
    return 1;
  }
  try {
    // Also reached after an interrupt, because stop ends the recording early and keeps what
    // arrived.
    ktest::WriteWav(options->output, report.output);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestrel-sim: cannot write %s: %s\n", options->output.c_str(), e.what());
    machine.Shutdown();
    return 1;
  }
  std::printf("device:          %s\n", FindFamily(options->family)->description.c_str());
  std::printf("device input:    %s, 2 channels, %u Hz, %zu frames\n",
              options->input.empty() ? "built-in signal" : options->input.c_str(), settings.input.sampleRate,
              settings.input.Frames());
  std::printf("frames recorded: %llu at %u Hz\n", static_cast<unsigned long long>(report.framesCaptured),
              settings.pinRate);
  std::printf("peak levels:    ");
  for (double db : report.peakDb) std::printf(" %.1f", db);
  std::printf(" dBFS\n");
  std::printf("output:          %s\n", options->output.c_str());
  std::fflush(stdout);
  machine.Shutdown();
  // An interrupted run still writes its output but exits with 128 plus the signal; for example,
  // SIGINT (2) gives 130.
  return InterruptSignal() != 0 ? 128 + InterruptSignal() : 0;
}

}  // namespace kestrel::sim
