// The hook library end to end: this test serves the machine and its window
// station as kestrel-host does and installs the global hook as the hook
// monitor would; a small game in its own program (hook_game_program.cpp)
// then gets the wrappers, its looping tone arrives in the device's left
// channel whole, its one-shot buffer fires its notifications and stops, and
// losing the foreground silences it. With the driver's hook switch off the
// same game plays through the real DirectSound, across the process boundary
// into the machine's engine.
#include <gtest/gtest.h>
#include <hostlink/hostlink.h>
#include <ksim/clock.h>
#include <ksim/usb_device.h>
#include <ksim/usb_vendor_family_profiles.h>
#include <unistd.h>
#include <w32sim/machine.h>
#include <w32sim/modules.h>
#include <w32sim/user.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <thread>

#include "divo/divo_interfaces.h"
#include "hook/divo_discovery.h"
#include "tools/product-modules/grapnel_module.h"
#include "hook/hook_entry.h"
#include "tests/support/child_program.h"
#include "tests/support/served_machine.h"
#include "tests/support/signal_meters.h"
#include "tests/support/win32_fixture.h"
#include "tests/support/machine_wait.h"
#include "tests/support/run_program.h"
#include "tests/hook/hook_machine_fixture.h"
#include "tools/kestrel-sim/capture_job.h"
#include "tools/kestrel-sim/render_job.h"
#include "tools/kestrel-sim/sim_machine.h"

namespace {

constexpr double kToneHz = 1500.0;

using hooktest::HookingProduct;
using hooktest::SetHookSwitch;

class HookGameTest : public ktest::Win32Test {
 protected:
  void SetUp() override {
    Win32Test::SetUp();
    std::string error;
    static const kestrel::sim::FamilyChoice hooking{"9112-2c5a", "9112 product that allows hooking", HookingProduct};
    ASSERT_TRUE(machine_.Boot(&error)) << error;
    ASSERT_TRUE(machine_.PlugAndStart(hooking, &error)) << error;
    ksim::Advance(std::chrono::milliseconds(50));
    w32sim::ServeProgramAudio();
    ASSERT_TRUE(served_.Serve("/tmp/kestrel-hook-game-XXXXXX"));
    ASSERT_TRUE(w32sim::JoinWindowStation(served_.Socket()));
  }
  void TearDown() override {
    game_.reset();
    w32sim::LeaveWindowStation();
    if (module_ != nullptr) FreeLibrary(module_);
    w32sim::UnregisterModule(GRAPNEL_MODULE_PATH);
    ksim::SetClockMode(ksim::ClockMode::Stepped);
    served_.Stop();
    w32sim::UseInProcessMachine();
    machine_.Shutdown();
    Win32Test::TearDown();
  }
  // `file`: the program's Windows path, when it is not the game's.
  void StartGame(std::string file = {}) {
    std::vector<std::string> argv = {ktest::ProgramBesideTests(HOOK_GAME_PROGRAM), served_.Socket()};
    if (!file.empty()) argv.push_back(file);
    game_ = std::make_unique<ktest::ChildProgram>();
    ASSERT_TRUE(game_->Start(argv));
  }
  void Tell(const char* command) { game_->Tell(command); }
  std::string Line() { return game_->Line(); }
  // Frames the device has taken on its render endpoint so far.
  size_t DeviceFrames() {
    const ksim::usb::OutRecord out = machine_.Device().Out(0x01);
    const uint64_t frameBytes = static_cast<uint64_t>(out.channels) * out.subframeBytes;
    return frameBytes == 0 ? 0 : static_cast<size_t>(out.bytes / frameBytes);
  }
  // Waits until the device has taken `frames` more frames: what is measured
  // then is the stream as it arrived, however fast the host runs.
  bool WaitForDeviceFrames(size_t frames) {
    const size_t start = DeviceFrames();
    return ktest::WaitOnMachineClock([&] { return DeviceFrames() >= start + frames; }, 1000, 5);
  }

  // Tone levels in the device's first two channels in windows of `frames`,
  // the median of its last five (fewer when it has not played that much).
  // The game streams in real time from a process of its own, which a busy
  // host may hold back past the ring's lead for a window; a stream that is
  // wrong or broken for good still moves the median.
  std::pair<double, double> Levels(size_t frames) {
    const ktest::WavAudio out =
        kestrel::sim::DecodeRecord(machine_.Device().Out(0x01), kestrel::sim::DeviceChannels(2));
    if (out.Frames() < frames) return {-999, -999};
    std::vector<double> lefts, rights;
    for (size_t end = out.Frames(); end >= frames && lefts.size() < 5; end -= frames) {
      std::vector<double> left, right;
      for (size_t i = end - frames; i < end; ++i) {
        left.push_back(out.samples[i * 2]);
        right.push_back(out.samples[i * 2 + 1]);
      }
      lefts.push_back(ktest::ToneLevelDb(left, kToneHz, out.sampleRate));
      rights.push_back(ktest::ToneLevelDb(right, kToneHz, out.sampleRate));
    }
    auto median = [](std::vector<double> v) {
      std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
      return v[v.size() / 2];
    };
    return {median(lefts), median(rights)};
  }

  // THD+N of the left channel's tone in windows of `frames`, the device's
  // last three (fewer when it has not played that much), fitted where the
  // tone is (the 48 kHz stream is mixed at 44.1 kHz and plays 51.9 ppm flat):
  // low only when the stream arrived whole, without gaps or repeats. The game streams in real
  // time from a process of its own, so a busy host may leave one window a
  // few milliseconds short; the median of three stands for the stream, and
  // a stream that breaks again and again still fails it.
  double LeftDistortionDb(size_t frames) {
    const ktest::WavAudio out =
        kestrel::sim::DecodeRecord(machine_.Device().Out(0x01), kestrel::sim::DeviceChannels(2));
    if (out.Frames() < frames) return 0.0;
    std::vector<double> ratios;
    for (size_t end = out.Frames(); end >= frames && ratios.size() < 3; end -= frames) {
      std::vector<double> left;
      for (size_t i = end - frames; i < end; ++i) left.push_back(out.samples[i * 2]);
      ratios.push_back(ktest::ThdPlusNoise(left, kToneHz, out.sampleRate, ktest::kVoicePitchTolerance).ratioDb);
    }
    std::sort(ratios.begin(), ratios.end());
    return ratios.size() == 3 ? ratios[1] : ratios.back();
  }

  kestrel::sim::SimMachine machine_;
  ktest::ServedMachine served_;
  HMODULE module_ = nullptr;
  std::unique_ptr<ktest::ChildProgram> game_;

  void InstallAndStartGame(const std::string& file = {}) {
    RegisterGrapnelModule();
    module_ = LoadLibraryA(GRAPNEL_MODULE_PATH);
    ASSERT_NE(module_, nullptr);
    StartGame(file);
    ASSERT_EQ(Line(), "joined");
    auto install = reinterpret_cast<int (*)()>(GetProcAddress(module_, "installCOMHook"));
    ASSERT_NE(install, nullptr);
    ASSERT_EQ(install(), 1);
    // The game loads the library on a loader thread of its own.
    Tell("modules 1");
    ASSERT_EQ(Line(), "modules 1");
  }
  void QuitGame() {
    Tell("quit");
    EXPECT_EQ(Line(), "done");
    EXPECT_EQ(game_->Wait(), 0) << "the game's failed step";
    auto remove = reinterpret_cast<int (*)()>(GetProcAddress(module_, "removeCOMHook"));
    EXPECT_EQ(remove(), 1);
  }
};

TEST_F(HookGameTest, TheGamesFirstWindowBringsTheJudgementAndTheDetours) {
  InstallAndStartGame();
  Tell("window");
  EXPECT_EQ(Line(), "attached 1 testgame");
  QuitGame();
}

TEST_F(HookGameTest, GamePlaysThroughTheWrappersAfterTheMonitorInstallsTheHook) {
  InstallAndStartGame();
  Tell("window");
  ASSERT_EQ(Line(), "attached 1 testgame");
  // The game's audio is pumped on its own real-time clock; the machine follows it.
  ksim::SetClockMode(ksim::ClockMode::RealTime);
  Tell("play");
  EXPECT_EQ(Line(), "wrapped 1") << "the game's DirectSound is the wrapper";
  ASSERT_EQ(Line(), "playing");
  Tell("wait");
  EXPECT_EQ(Line(), "ended 1 half 1 stopped 1 status 0")
      << "the one-shot buffer notified its start, middle and stop, in that order, and stopped";
  ASSERT_TRUE(WaitForDeviceFrames(38400)) << "the device takes the game's stream";
  const auto playing = Levels(4800);
  EXPECT_NEAR(playing.first, 20 * std::log10(0.25), 3.0) << "the looping tone in the left channel";
  EXPECT_LT(playing.second, -80.0);
  EXPECT_LT(LeftDistortionDb(9600), -40.0) << "the ring carries the game's stream whole, without gaps";

  Tell("blur");
  EXPECT_EQ(Line(), "blurred");
  // A second: what the game queued before it heard of the blur has played out
  // well before the last five windows the level is judged by.
  ASSERT_TRUE(WaitForDeviceFrames(48000)) << "the device goes on taking the (silent) stream";
  EXPECT_LT(Levels(4800).first, -80.0) << "silent once another program has the foreground";

  QuitGame();
}

// With the driver's hook switch off the game keeps the real DirectSound, which
// in a program of kestrel-host mixes in the game and plays through the
// machine's engine: the same tone, whole, and the same notifications.
TEST_F(HookGameTest, GameWithTheHookSwitchOffPlaysThroughTheRealDirectSound) {
  SetHookSwitch(0);
  InstallAndStartGame();
  Tell("window");
  ASSERT_EQ(Line(), "attached 1 testgame");
  ksim::SetClockMode(ksim::ClockMode::RealTime);
  Tell("play");
  EXPECT_EQ(Line(), "wrapped 0") << "the switch sends the game to the real DirectSound";
  ASSERT_EQ(Line(), "playing");
  Tell("wait");
  EXPECT_EQ(Line(), "ended 1 half 1 stopped 1 status 0");
  ASSERT_TRUE(WaitForDeviceFrames(38400)) << "the device takes the game's stream";
  const auto playing = Levels(4800);
  EXPECT_NEAR(playing.first, 20 * std::log10(0.25), 3.0) << "the game's tone through the machine's engine";
  EXPECT_LT(playing.second, -80.0);
  EXPECT_LT(LeftDistortionDb(9600), -40.0) << "the game's mix reaches the engine whole, without gaps";

  QuitGame();
}

// The measuring program in a program of kestrel-host: the hook library
// replaces its window-callback wave handles with the driver's rings; its
// tone arrives whole in the device's left channel, every buffer comes back,
// and recording returns the device's input.
TEST_F(HookGameTest, MeasuringProgramsWaveHandlesPlayAndRecordThroughTheRings) {
  machine_.Device().SetInSource(kestrel::sim::kCaptureEndpoint, ksim::usb::MakeToneSource(1000.0, 0.5));
  InstallAndStartGame("C:\\Program Files\\RMAA\\RMAA6.exe");
  Tell("window");
  ASSERT_EQ(Line(), "attached 1 rmaa6");
  ksim::SetClockMode(ksim::ClockMode::RealTime);
  Tell("waveplay");
  EXPECT_EQ(Line(), "waveout 1") << "the handle is the hook library's";
  ASSERT_EQ(Line(), "playing");
  ASSERT_TRUE(WaitForDeviceFrames(38400)) << "the device takes the program's stream";
  const auto playing = Levels(9600);
  EXPECT_NEAR(playing.first, 20 * std::log10(0.25), 1.0) << "the program's tone in the left channel";
  EXPECT_LT(playing.second, -80.0);
  EXPECT_LT(LeftDistortionDb(9600), -40.0) << "the ring carries the stream whole, without gaps";
  Tell("wavewait");
  EXPECT_EQ(Line(), "wavedone 20") << "every buffer came back to the program's window";

  Tell("waverecord");
  EXPECT_EQ(Line(), "wavein 1");
  const std::string recorded = Line();
  unsigned back = 0, peak = 0;
  double hz = 0;
  ASSERT_EQ(std::sscanf(recorded.c_str(), "recorded %u %u %lf", &back, &peak, &hz), 3) << recorded;
  EXPECT_EQ(back, 5u);
  EXPECT_NEAR(peak, 16384, 200) << "the device's input at its level";
  EXPECT_NEAR(hz, 1000.0, 2.0);
  QuitGame();
}

}  // namespace
