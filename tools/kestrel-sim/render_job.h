// One run of the render road: a program's PCM (a WAV file, standard input
// or the built-in test signal) goes into the driver's render pin block by
// block, and what the device receives is decoded from its slots, as the
// driver placed the channels, and written block by block to a WAV file.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/common/wav_file.h"
#include "tools/kestrel-sim/channel_placement.h"
#include "tools/kestrel-sim/pcm_input.h"
#include "tools/kestrel-sim/render_pin.h"
#include "tools/kestrel-sim/sim_machine.h"

namespace ksim::usb {
struct OutRecord;
}

namespace kestrel::sim {

struct RenderSettings {
  PcmInput* input = nullptr;
  std::string outputPath;
  double tailSeconds = 0.25;     // played on after the input so the road drains
  double progressEvery = 0.5;    // virtual seconds between progress calls; 0 = none
  // Polled between steps: true ends the run early (the output is still finished).
  std::function<bool()> stop;
};

struct RenderReport {
  uint64_t framesPlayed = 0;         // client frames the port took
  uint32_t pinBits = 0;              // the width the pin was opened with
  uint32_t deviceRate = 0;
  uint32_t deviceBits = 0;
  uint32_t deviceChannels = 0;
  uint64_t deviceFrames = 0;
  ChannelPlacement placement;
  std::vector<double> peakDb;        // per output channel, dBFS (-inf as -200)
  uint64_t clippedSamples = 0;       // input samples clipped, or NaN played as silence
  uint32_t underruns = 0;            // while the program still had data
  uint32_t starvations = 0;
  double virtualSeconds = 0;
  bool stopped = false;              // ended by `stop`
};

// Plays the input through the started machine. Progress gets (virtual
// seconds, fraction done or -1 when the length is unknown). False with the
// reason on failure.
bool RunRender(SimMachine& machine, const PlayableFormats& playable, const RenderSettings& settings,
               const std::function<void(double, double)>& progress, RenderReport* report, std::string* error);

// The pin width an input plays at: 16-bit stays 16-bit, wider samples go in
// as wide as the pin takes.
uint32_t PinBitsFor(const ktest::WavFormat& input, const PlayableFormats& playable);

// Device channels by placement: one block of the device's record as
// interleaved samples right-justified in `bits` (16 or 24).
std::vector<int32_t> DecodeBlock(const ksim::usb::OutRecord& record, const ChannelPlacement& placement, uint32_t bits);

// For tests and benchmarks: the first `count` device channels as they are.
ChannelPlacement DeviceChannels(uint16_t count);
// The record decoded by the placement, at full scale 1.0 (16-bit steps).
ktest::WavAudio DecodeRecord(const ksim::usb::OutRecord& record, const ChannelPlacement& placement);
// Plays 16-bit `input` through the started machine's render pin in one go
// for `seconds` of virtual time, and returns what the device received,
// decoded as the driver placed the channels (`placement`, when given, gets
// it). Empty with the reason on failure.
ktest::WavAudio PlayAndDecode(SimMachine& machine, const ktest::WavAudio& input, double seconds, std::string* error,
                              ChannelPlacement* placement = nullptr);

}  // namespace kestrel::sim
