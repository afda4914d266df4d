// kestrel-sim: the main job. Boots the simulated machine, plugs a device of a
// chip family, loads and starts the driver, plays a WAV file (or the built-in
// test signal) through the render road, and writes what the device received.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/common/wav_file.h"
#include "tools/kestrel-sim/capture_mode.h"
#include "tools/kestrel-sim/render_job.h"
#include "tools/kestrel-sim/sim_machine.h"
#include "tools/kestrel-sim/sim_options.h"
#include "tools/kestrel-sim/sim_settings.h"

using namespace kestrel::sim;

int main(int argc, char** argv) {
  std::string error;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (WantsCaptureMode(args)) return RunCaptureMode(args);
  auto options = ParseOptions(args, &error);
  if (!options) {
    std::fprintf(stderr, "kestrel-sim: %s\n\n%s", error.c_str(), Usage().c_str());
    return 2;
  }
  if (options->help) {
    std::fputs(Usage().c_str(), stdout);
    return 0;
  }

  RenderSettings settings;
  if (!options->input.empty()) {
    try {
      settings.input = ktest::ReadWav(options->input);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kestrel-sim: cannot read %s: %s\n", options->input.c_str(), e.what());
      return 1;
    }
  } else {
    settings.input = BuiltInSignal(options->rate, options->channels, options->seconds);
  }

  const FamilyChoice& family = *FindFamily(options->family);
  SimMachine machine;
  // Engine settings reach the driver as the control program's requests, the speakers first.
  std::vector<std::string> engineSettings = {
      "speakers=" + std::to_string(options->speakers != 0 ? options->speakers : SpeakersForChannels(settings.input.channels))};
  engineSettings.insert(engineSettings.end(), options->settings.begin(), options->settings.end());
  bool started = machine.Boot(&error);
  if (started) PrepareSettings(machine, engineSettings);
  started = started && machine.PlugAndStart(family, &error) && ApplySettings(machine, engineSettings, &error);
  if (!started) {
    std::fprintf(stderr, "kestrel-sim: %s\n", error.c_str());
    return 1;
  }
  auto progress = [&](double seconds, double fraction) {
    if (options->quiet) return;
    std::fprintf(stderr, "\rplaying: %6.2f s virtual  %3.0f%%", seconds, fraction * 100.0);
    std::fflush(stderr);
  };
  RenderReport report;
  const bool played = RunRender(machine, family, settings, progress, &report, &error);
  if (!options->quiet) std::fputc('\n', stderr);
  if (!played) {
    std::fprintf(stderr, "kestrel-sim: %s\n", error.c_str());
    return 1;
  }
  try {
    ktest::WriteWav(options->output, report.output);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestrel-sim: cannot write %s: %s\n", options->output.c_str(), e.what());
    return 1;
  }

  std::printf("device:        %s\n", family.description.c_str());
  std::printf("input:         %s, %u channels, %u Hz, %zu frames\n",
              options->input.empty() ? "built-in signal" : options->input.c_str(), settings.input.channels,
              settings.input.sampleRate, settings.input.Frames());
  std::printf("frames played: %llu\n", static_cast<unsigned long long>(report.framesPlayed));
  std::printf("device format: %u channels, %u bits, %u Hz; %llu frames received\n", report.deviceChannels,
              report.deviceBits, report.deviceRate, static_cast<unsigned long long>(report.deviceFrames));
  std::printf("peak levels:  ");
  for (double db : report.peakDb) std::printf(" %.1f", db);
  std::printf(" dBFS\n");
  std::printf("underruns:     %u (client starved %u times)\n", report.underruns, report.starvations);
  std::printf("output:        %s\n", options->output.c_str());
  std::fflush(stdout);
  machine.Shutdown();
  return 0;
}
