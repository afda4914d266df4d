// Fixture for tests of the Windows audio APIs: the user-mode world on a
// booted machine with an R307 device plugged and its driver started (reverb
// off, so the chain passes audio through), and what the device played.
#pragma once
#include <gtest/gtest.h>
#include <w32sim/machine.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/win32_fixture.h"
#include "tools/kestrel-sim/render_job.h"
#include "tools/kestrel-sim/render_pin.h"
#include "tools/kestrel-sim/sim_machine.h"

namespace ktest {

class AudioDeviceTest : public Win32Test {
 protected:
  void SetUp() override {
    Win32Test::SetUp();
    std::string error;
    ASSERT_TRUE(machine_.Boot(&error)) << error;
    machine_.SetSetting(u"GlobalReverb", 28);
    if (plugOnSetUp_) Plug();
  }
  void Plug() {
    std::string error;
    ASSERT_TRUE(machine_.PlugAndStart(*kestrel::sim::FindFamily("r307"), &error)) << error;
    ASSERT_TRUE(kestrel::sim::ReadPlayableFormats(machine_, &playable_, &error)) << error;
    machine_.Device().ClearOut(kRenderEndpoint);
  }
  void TearDown() override {
    w32sim::UseInProcessMachine();
    machine_.Shutdown();
    Win32Test::TearDown();
  }
  // What the device received since the last DeviceOutput, its channels as
  // they are; Peek leaves it there.
  WavAudio PeekDeviceOutput() {
    const auto channels = static_cast<uint16_t>(playable_.deviceChannels);
    return kestrel::sim::DecodeRecord(machine_.Device().Out(kRenderEndpoint), kestrel::sim::DeviceChannels(channels));
  }
  WavAudio DeviceOutput() {
    WavAudio out = PeekDeviceOutput();
    machine_.Device().ClearOut(kRenderEndpoint);
    return out;
  }
  static std::vector<double> Channel(const WavAudio& audio, uint16_t channel, size_t skipFrames = 0) {
    std::vector<double> out;
    for (size_t f = skipFrames; f < audio.Frames(); ++f) out.push_back(audio.samples[f * audio.channels + channel]);
    return out;
  }
  // Frequency from the rising zero crossings (for a clean tone).
  static double ZeroCrossingHz(const std::vector<double>& x, double rate) {
    size_t first = 0, last = 0, count = 0;
    for (size_t n = 1; n < x.size(); ++n) {
      if (x[n - 1] < 0 && x[n] >= 0) {
        if (count == 0) first = n;
        last = n;
        ++count;
      }
    }
    return count < 2 ? 0.0 : (count - 1) * rate / static_cast<double>(last - first);
  }

  static constexpr uint8_t kRenderEndpoint = 0x01;
  kestrel::sim::SimMachine machine_;
  kestrel::sim::PlayableFormats playable_;
  bool plugOnSetUp_ = true;
};

}  // namespace ktest
