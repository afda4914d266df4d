// Fixture for the wave and mixer API tests: the user-mode world with windows,
// a started R307 device under it, and helpers to pump a window's notices and
// to read back what the device's slots received.
#pragma once
#include <mmsystem.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "tests/support/pcm_format.h"
#include "tests/support/user_fixture.h"
#include "tools/kestrel-sim/render_job.h"
#include "tools/kestrel-sim/sim_machine.h"

namespace ktest {

class WinmmMachineTest : public UserTest {
 protected:
  static constexpr uint8_t kRenderEndpoint = 0x01;

  void SetUp() override {
    UserTest::SetUp();
    std::string error;
    ASSERT_TRUE(machine_.Boot(&error)) << error;
    ASSERT_TRUE(machine_.PlugAndStart(*kestrel::sim::FindFamily("r307"), &error)) << error;
  }
  void TearDown() override {
    machine_.Shutdown();
    UserTest::TearDown();
  }

  static void Run(double seconds) {
    ksim::Advance(std::chrono::duration_cast<ksim::Interval>(std::chrono::duration<double>(seconds)));
  }

  struct Notice {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  };
  // The posted notices waiting for `window`, in order (only MM_* messages).
  static std::vector<Notice> Notices(HWND window) {
    std::vector<Notice> out;
    MSG msg;
    while (PeekMessageA(&msg, window, 0, 0, PM_REMOVE)) {
      if (msg.message >= MM_WOM_OPEN && msg.message <= MM_MIXM_CONTROL_CHANGE) {
        out.push_back({msg.message, msg.wParam, msg.lParam});
      } else {
        DispatchMessageA(&msg);
      }
    }
    return out;
  }

  // Interleaved 16-bit PCM of a sine on every channel.
  static std::vector<int16_t> Tone(double hz, double amplitude, uint32_t rate, uint16_t channels, size_t frames) {
    std::vector<int16_t> pcm(frames * channels);
    for (size_t i = 0; i < frames; ++i) {
      const double v = amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate);
      for (uint16_t c = 0; c < channels; ++c) pcm[i * channels + c] = static_cast<int16_t>(std::lround(v * 32767));
    }
    return pcm;
  }

  // One device channel of what arrived since the last clear, full scale 1.0.
  std::vector<double> DeviceChannel(uint16_t channel) {
    ktest::WavAudio audio =
        kestrel::sim::DecodeRecord(machine_.Device().Out(kRenderEndpoint), kestrel::sim::DeviceChannels(channel + 1));
    std::vector<double> out;
    for (size_t i = 0; i < audio.Frames(); ++i) out.push_back(audio.samples[i * audio.channels + channel]);
    return out;
  }

  kestrel::sim::SimMachine machine_;
};

}  // namespace ktest
