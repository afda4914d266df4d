// kestrel-sim: the main job. Boots the simulated machine, plugs a device of a
// chip family, loads and starts the driver, plays a WAV file (or standard
// input, or the built-in test signal) through the render road, and writes
// what the device received.
#include <ksim/usb_device.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tools/kestrel-sim/capture_mode.h"
#include "tools/kestrel-sim/interrupt.h"
#include "tools/kestrel-sim/pcm_input.h"
#include "tools/kestrel-sim/render_job.h"
#include "tools/kestrel-sim/render_pin.h"
#include "tools/kestrel-sim/run_cost.h"
#include "tools/kestrel-sim/sim_machine.h"
#include "tools/kestrel-sim/sim_options.h"
#include "tools/kestrel-sim/sim_settings.h"

using namespace kestrel::sim;

namespace {

// Failed runs exit with 1 and bad arguments with 2, the same codes the capture mode uses.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Prints the message and returns the code, so callers can write return Fail(...).
int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "kestrel-sim: %s\n", message.c_str());
  return code;
}

// Maps a speaker configuration code to a readable name. Any code not listed gets "unknown" rather
// than an error.
const char* SpeakerName(uint32_t code) {
  switch (code) {
    case 1: return "headphones";
    case 3: return "quad";
    case 4: return "stereo";
    case 5: return "surround";
    case 6: return "5.1";
    case 7: return "7.1";
    case 19: return "5.1 (second layout)";
    case 20: return "5.1 (third layout)";
    default: return "unknown";
  }
}

// Each of the four enumerators has its own return. The trailing "" is reached only by a value
// outside them.
const char* Width(ktest::WavSampleFormat format) {
  switch (format) {
    case ktest::WavSampleFormat::kInt16: return "16-bit";
    case ktest::WavSampleFormat::kInt24: return "24-bit";
    case ktest::WavSampleFormat::kInt32: return "32-bit";
    case ktest::WavSampleFormat::kFloat32: return "32-bit float";
  }
  return "";
}

// The rates the family's device runs at, from the device's own descriptors.
std::vector<uint32_t> DeviceRates(const FamilyChoice& family) {
  // Builds a separate device from the family's profile only to read its descriptors; the machine's
  // own device is not touched.
  ksim::usb::SimDevice device(family.profile());
  std::vector<uint32_t> rates;
  // Collects the rates of every format record on endpoint 0x01, possibly with repeats, and passes
  // them to OpenableRates.
  for (const ksim::usb::OutRecord& f : device.OutFormats(0x01)) rates.insert(rates.end(), f.rates.begin(), f.rates.end());
  return OpenableRates(rates);
}

// equivalent handles existing files, links included. The fallback compares weakly canonical paths,
// so an output that does not exist yet but names the input's path still matches. The !ec check
// keeps two failed canonicalisations, both empty, from counting as equal.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  if (std::filesystem::equivalent(a, b, ec)) return true;
  return std::filesystem::weakly_canonical(a, ec) == std::filesystem::weakly_canonical(b, ec) && !ec;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  std::vector<std::string> args(argv + 1, argv + argc);
  // Installed before either mode runs, so a signal during capture or while waiting on a standard
  // input header is noted.
  CatchInterrupts();
  // The capture mode handles the whole argument list with its own parser and exit codes.
  if (WantsCaptureMode(args)) return RunCaptureMode(args);
  auto options = ParseOptions(args, &error);
  if (!options) {
    std::fprintf(stderr, "kestrel-sim: %s\n\n%s", error.c_str(), Usage().c_str());
    return kExitUsage;
  }
  const FamilyChoice& family = *FindFamily(options->family);
  SimMachine machine;
  // Help boots and starts the machine to list what the pin plays. If any step fails, the usage
  // text is still printed, just without that list.
  if (options->help) {
    PlayableFormats playable;
    std::string plays;
    if (machine.Boot(&error) && machine.PlugAndStart(family, &error) && ReadPlayableFormats(machine, &playable, &error)) {
      plays = DescribePlayable(playable);
    }
    std::fputs(Usage(plays).c_str(), stdout);
    return 0;
  }

  // The input's header is read (and a bad one refused) before any work.
  std::unique_ptr<PcmInput> input;
  const bool builtIn = options->input.empty();
  // Refused before the input is opened, so the output can never be written over the input.
  // Standard input ("-") and the built-in signal skip this check.
  if (!builtIn && options->input != "-" && SameFile(options->input, options->output)) {
    return Fail(kExitUsage, "the output " + options->output + " is the input file; choose another --output");
  }
  try {
    input = builtIn ? BuiltInInput(options->rate, options->channels, options->seconds) : OpenWavInput(options->input);
  } catch (const std::exception& e) {
    // A read that fails after a signal arrived counts as an interruption, not a read error.
    if (InterruptSignal() != 0) return 128 + InterruptSignal();  // stopped while waiting for the header
    return Fail(kExitFailed, "cannot read " + (options->input == "-" ? std::string("standard input") : options->input) +
                                 ": " + e.what());
  }
  const ktest::WavFormat& format = input->Format();

  if (!machine.Boot(&error)) return Fail(kExitFailed, error);
  // The device opens at the input's rate when it runs at it.
  const std::vector<uint32_t> deviceRates = DeviceRates(family);
  const bool nativeRate = std::find(deviceRates.begin(), deviceRates.end(), format.sampleRate) != deviceRates.end();
  constexpr uint32_t kDriverDefaultRate = 48000;
  // Only a native rate other than 48000 changes the settings. For example, a 44100 Hz file on a
  // device listing 44100 sets OutputFormat to 44100, while a rate the device lacks leaves the
  // default, and the rate conversion is reported later.
  if (nativeRate && format.sampleRate != kDriverDefaultRate) {
    machine.SetSetting(u"OutputFormat", format.sampleRate);
    machine.SetSetting(u"SpDigitalOut", 0);  // PCM at the configured rate, not the digital output's fixed one
  }
  PrepareSettings(machine, options->settings);
  PlayableFormats playable;
  if (!machine.PlugAndStart(family, &error) || !ReadPlayableFormats(machine, &playable, &error)) {
    return Fail(kExitFailed, error);
  }
  // A format the pin cannot take is refused before anything plays.
  const int refusal = builtIn ? kExitUsage : kExitFailed;
  if (format.channels > playable.maxChannels) {
    return Fail(refusal, input->Name() + " has " + std::to_string(format.channels) + " channels; the " + family.name +
                             " render pin takes 1 to " + std::to_string(playable.maxChannels));
  }
  if (!playable.TakesRate(format.sampleRate)) {
    return Fail(refusal, input->Name() + " is at " + std::to_string(format.sampleRate) + " Hz; the " + family.name +
                             " render pin takes " + std::to_string(playable.minRate) + " to " +
                             std::to_string(playable.maxRate) + " Hz");
  }
  if (options->speakers != 0 && SpeakerWidth(options->speakers) > playable.deviceChannels) {
    return Fail(kExitUsage, std::string("speaker configuration ") + std::to_string(options->speakers) + " (" +
                                SpeakerName(options->speakers) + ") needs " +
                                std::to_string(SpeakerWidth(options->speakers)) + " channels; the " + family.name +
                                " device has " + std::to_string(playable.deviceChannels));
  }
  // With no --speakers given, the configuration is derived from the input's channel count and mask
  // and the device's channel count.
  const uint32_t speakers =
      options->speakers != 0 ? options->speakers : SpeakersForLayout(format.channels, format.channelMask, playable.deviceChannels);
  // Engine settings reach the driver as the control program's requests, the speakers first.
  std::vector<std::string> engineSettings = {"speakers=" + std::to_string(speakers)};
  // The user's --set entries follow the speakers entry, so they are applied after it.
  engineSettings.insert(engineSettings.end(), options->settings.begin(), options->settings.end());
  if (!ApplySettings(machine, engineSettings, &error)) return Fail(kExitFailed, error);

  auto progress = [&](double seconds, double fraction) {
    if (options->quiet) return;
    // A negative fraction prints the virtual seconds alone, without a percentage.
    if (fraction >= 0) {
      std::fprintf(stderr, "\rplaying: %6.2f s virtual  %3.0f%%", seconds, fraction * 100.0);
    } else {
      std::fprintf(stderr, "\rplaying: %6.2f s virtual", seconds);
    }
    std::fflush(stderr);
  };
  RenderSettings settings;
  settings.input = input.get();
  settings.outputPath = options->output;
  settings.stop = [] { return InterruptSignal() != 0; };
  RenderReport report;
  // The meter spans only RunRender, so the speed line compares the playback's virtual seconds to
  // its cost.
  const RunCostMeter meter;
  const bool played = RunRender(machine, playable, settings, progress, &report, &error);
  const RunCost cost = meter.Elapsed();
  if (!options->quiet) std::fputc('\n', stderr);
  if (!played) return Fail(kExitFailed, error);

  const ChannelPlacement& placement = report.placement;
  std::printf("device:        %s\n", family.description.c_str());
  // A channel mask of 0 means the usual layout for the count, so the default mask is used for the
  // names.
  std::printf("input:         %s, %u channels (%s), %u Hz, %s", input->Name().c_str(), format.channels,
              SpeakerNames(format.channelMask ? format.channelMask : ktest::DefaultChannelMask(format.channels),
                           format.channels).c_str(),
              format.sampleRate, Width(format.format));
  // The frame count is printed only when the input knows it.
  if (input->Frames()) std::printf(", %llu frames", static_cast<unsigned long long>(*input->Frames()));
  std::printf("\n");
  std::printf("speakers:      %s (code %u), %u output channels\n", SpeakerName(speakers), speakers,
              placement.outputChannels);
  const std::vector<ActiveFeature> features = ActiveFeatures(machine);
  if (features.empty()) std::printf("effects:       none; the engine passes the audio through\n");
  for (const ActiveFeature& f : features) std::printf("effects:       %s (off: --set %s)\n", f.what.c_str(), f.off.c_str());
  if (!placement.discrete) {
    std::string folded;
    const std::string names =
        SpeakerNames(format.channelMask ? format.channelMask : ktest::DefaultChannelMask(format.channels), format.channels);
    // Folded channels are listed 1-based; for example, input channel index 2 prints as 3.
    for (uint16_t c : placement.folded) folded += " " + std::to_string(c + 1);
    std::printf("fold-down:     input channel(s)%s have no speaker of their own on %s speakers; the driver mixes them "
                "into the %u channels written (%s)\n",
                folded.c_str(), SpeakerName(speakers), placement.channels,
                SpeakerNames(placement.channelMask, placement.channels).c_str());
  }
  if (report.deviceRate != format.sampleRate) {
    std::printf("converted:     %u Hz resampled by the driver to the device's %u Hz\n", format.sampleRate,
                report.deviceRate);
  }
  // A 16-bit input prints nothing here, and neither does a 24-bit input given to the pin at 24
  // bits. Other non-16-bit inputs not given at 24 bits report the pin's width, and 32-bit integer
  // or float inputs given at 24 bits take the second branch.
  if (format.format != ktest::WavSampleFormat::kInt16 && report.pinBits != 24) {
    std::printf("converted:     %s samples given to the pin as %u-bit PCM\n", Width(format.format), report.pinBits);
  } else if (format.format == ktest::WavSampleFormat::kInt32 || format.format == ktest::WavSampleFormat::kFloat32) {
    std::printf("converted:     %s samples given to the pin as 24-bit PCM\n", Width(format.format));
  }
  // Reported only when the pin's samples are wider than the device's.
  if (report.pinBits > report.deviceBits) {
    std::printf("converted:     %u-bit samples reduced by the driver to the device's %u bits\n", report.pinBits,
                report.deviceBits);
  }
  if (report.clippedSamples != 0) {
    std::printf("clipped:       %llu input samples out of range or not a number (played clipped or silent)\n",
                static_cast<unsigned long long>(report.clippedSamples));
  }
  if (input->EndedShort()) {
    std::printf("input ended:   after %llu frames, before the length its header gave\n",
                static_cast<unsigned long long>(report.framesPlayed));
  }
  std::printf("frames played: %llu\n", static_cast<unsigned long long>(report.framesPlayed));
  std::printf("device format: %u channels, %u bits, %u Hz; %llu frames received\n", report.deviceChannels,
              report.deviceBits, report.deviceRate, static_cast<unsigned long long>(report.deviceFrames));
  std::printf("peak levels:  ");
  for (double db : report.peakDb) std::printf(" %.1f", db);
  std::printf(" dBFS\n");
  std::printf("underruns:     %u (client starved %u times)\n", report.underruns, report.starvations);
  std::printf("output:        %s, %u channels (%s)\n", options->output.c_str(), placement.channels,
              SpeakerNames(placement.channelMask ? placement.channelMask : ktest::DefaultChannelMask(placement.channels),
                           placement.channels).c_str());
  // The speed line is printed only when some wall time was measured.
  if (cost.wallSeconds > 0) std::printf("speed:         %s\n", DescribeSpeed(report.virtualSeconds, cost).c_str());
  if (report.stopped) std::printf("interrupted:   signal %d; the output holds what was played until then\n", InterruptSignal());
  std::fflush(stdout);
  machine.Shutdown();
  // Like the capture mode, an interrupted run keeps its output but exits with 128 plus the signal.
  return report.stopped ? 128 + InterruptSignal() : 0;
}
