// One run of the capture road: a WAV file (or the built-in test signal)
// plays into the simulated device's capture endpoint, the driver carries it
// through the capture host to its capture pin, and what a program recording
// from that pin receives comes back as audio.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tools/common/wav_file.h"
#include "tools/kestrel-sim/sim_machine.h"

namespace pcsim {
class WaveClient;
}

namespace kestrel::sim {

// The capture endpoint of the devices that record.
inline constexpr uint8_t kCaptureEndpoint = 0x82;

struct CaptureSettings {
  ktest::WavAudio input;       // what the device's microphone hears (stereo)
  uint32_t pinRate = 48000;    // the rate the program records at (16-bit stereo)
  double tailSeconds = 0.1;    // recorded on after the input so the road drains
  double progressEvery = 0.5;  // virtual seconds between progress calls; 0 = none
  std::function<bool()> stop;  // true: end the recording now, keeping what came so far
};

struct CaptureReport {
  uint64_t framesCaptured = 0;
  std::vector<double> peakDb;  // per channel, dBFS (-inf as -200)
  double virtualSeconds = 0;
  ktest::WavAudio output;      // 16-bit stereo at the pin's rate
};

// The driver's capture pin of the started machine, opened for 16-bit stereo
// at `sampleRate`; null with the reason on failure.
std::unique_ptr<pcsim::WaveClient> OpenCaptureClient(SimMachine& machine, uint32_t sampleRate, std::string* error);
// Feeds the device's capture endpoint with the audio (16-bit, played once, then silence).
void FeedDeviceInput(SimMachine& machine, const ktest::WavAudio& audio);
// Records from the capture pin while the input plays. False with the reason on failure.
bool RunCapture(SimMachine& machine, const CaptureSettings& settings,
                const std::function<void(double, double)>& progress, CaptureReport* report, std::string* error);
// Interleaved 16-bit little-endian PCM back into audio.
ktest::WavAudio FromPcm16(const std::vector<uint8_t>& bytes, uint32_t sampleRate, uint16_t channels);

}  // namespace kestrel::sim
