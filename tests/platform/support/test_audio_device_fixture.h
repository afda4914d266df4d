// Fixture for tests of the user-mode audio stand-ins on the tests' own audio
// device: the user-mode world on a fresh machine (registry, state folder,
// PortCls) with the device started, and the device removed at the end.
#pragma once
#include <gtest/gtest.h>
#include <ksim/clock.h>
#include <ksim/files.h>
#include <ksim/registry.h>
#include <mmreg.h>
#include <pcsim/portcls.h>

#include <chrono>
#include <vector>

#include "tests/platform/support/test_audio_device.h"
#include "tests/support/pcm_format.h"
#include "tests/support/win32_fixture.h"

namespace ktest {

class TestAudioDeviceTest : public Win32Test {
 protected:
  void SetUp() override {
    Win32Test::SetUp();
    ksim::ResetRegistry();
    ASSERT_FALSE(ksim::UseTemporaryStateFolder().empty());
    pcsim::ResetPortCls();
    ASSERT_EQ(device_.Start(), STATUS_SUCCESS);
  }
  void TearDown() override {
    w32sim::UseInProcessMachine();
    device_.Stop();
    ksim::RunUntilIdle();
    EXPECT_EQ(TestAudioDevice::State().liveStreams, 0) << "a stream of the device was left open";
    EXPECT_EQ(TestAudioDevice::State().liveMiniports, 0);
    EXPECT_EQ(pcsim::LiveObjectCount(), 0u);
    pcsim::ResetPortCls();
    ksim::RemoveTemporaryStateFolder();
    Win32Test::TearDown();
  }

  // The machine runs for `ms` of its own time.
  static void Run(int ms) { ksim::Advance(std::chrono::milliseconds(ms)); }

  // Interleaved stereo 16-bit frames whose samples are all distinct and
  // nonzero for the first 16383 frames: left 2n + 1, right -(2n + 1).
  static std::vector<int16_t> NumberedFrames(size_t frames) {
    std::vector<int16_t> pcm(frames * 2);
    for (size_t n = 0; n < frames; ++n) {
      pcm[2 * n] = static_cast<int16_t>(2 * n + 1);
      pcm[2 * n + 1] = static_cast<int16_t>(-static_cast<int>(2 * n + 1));
    }
    return pcm;
  }

  // Where `sent` begins in `played` (the device plays silence before it), or -1.
  static long Find(const std::vector<int16_t>& played, const std::vector<int16_t>& sent) {
    for (size_t at = 0; at + 1 < played.size(); at += 2) {
      if (played[at] == sent[0] && played[at + 1] == sent[1]) return static_cast<long>(at);
    }
    return -1;
  }

  TestAudioDevice device_;
};

}  // namespace ktest
