// Five programs of one kestrel-host at once, each a copy of the hook
// library's test game (tests/hook/hook_game_program.cpp) in another role: one
// plays through DirectSound with the hook library (a 1.5 kHz tone in the left
// channel), one through waveOut (a 1 kHz tone in the right channel), one
// records the device's input (750 Hz) through waveIn, one moves the endpoint
// volume, one holds the mixer and an endpoint volume callback. This test
// serves the machine and its window station as kestrel-host does. Each
// stream is checked at the device in its own place and each notice in the
// program that waits for it; then the programs are killed one by one and
// those left go on playing and recording, and the machine frees what each
// held (the verifier and the pool's record are checked as the fixture ends).
//
// The programs' streams run on the host's clock (they pump in real time),
// so the checks measure levels and frequencies over stretches of the
// device's output gathered until long enough, never counts after sleeps.
#include <gtest/gtest.h>
#include <hostlink/audio_notices.h>
#include <hostlink/hostlink.h>
#include <hostlink/mixer_notices.h>
#include <hostlink/station_hub.h>
#include <ksim/clock.h>
#include <ksim/usb_device.h>
#include <unistd.h>
#include <w32sim/machine.h>
#include <w32sim/modules.h>
#include <w32sim/user.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/machine_wait.h"
#include "tests/hook/hook_machine_fixture.h"
#include "tests/support/child_program.h"
#include "tests/support/run_program.h"
#include "tests/support/served_machine.h"
#include "tests/support/signal_meters.h"
#include "tests/support/win32_fixture.h"
#include "tools/kestrel-sim/capture_job.h"
#include "tools/kestrel-sim/render_job.h"
#include "tools/kestrel-sim/sim_machine.h"
#include "tools/product-modules/grapnel_module.h"

namespace {

constexpr double kHookedHz = 1500.0;  // DirectSound through the hook library, left
constexpr double kWaveOutHz = 1000.0;  // waveOut, right
constexpr double kInputHz = 750.0;     // the device's input, recorded through waveIn
const double kToneDb = 20 * std::log10(0.25);

enum Role { kHooked, kWaveOut, kRecorder, kVolume, kHolder, kRoles };

// One of the programs; killed when reset.
using Program = std::unique_ptr<ktest::ChildProgram>;

class FiveProgramsTest : public ktest::Win32Test {
 protected:
  void SetUp() override {
    Win32Test::SetUp();
    std::string error;
    static const kestrel::sim::FamilyChoice hooking{"9112-2c5a", "9112 product that allows hooking",
                                                    hooktest::HookingProduct};
    ASSERT_TRUE(machine_.Boot(&error)) << error;
    ASSERT_TRUE(machine_.PlugAndStart(hooking, &error)) << error;
    ksim::Advance(std::chrono::milliseconds(50));
    machine_.Device().SetInSource(kestrel::sim::kCaptureEndpoint, ksim::usb::MakeToneSource(kInputHz, 0.5));
    w32sim::ServeProgramAudio();
    ASSERT_TRUE(served_.Serve("/tmp/kestrel-five-programs-XXXXXX"));
    ASSERT_TRUE(w32sim::JoinWindowStation(served_.Socket()));
  }
  void TearDown() override {
    for (Program& p : programs_) Kill(p);
    w32sim::LeaveWindowStation();
    if (module_ != nullptr) {
      auto remove = reinterpret_cast<int (*)()>(GetProcAddress(module_, "removeCOMHook"));
      if (remove != nullptr) remove();
      FreeLibrary(module_);
    }
    w32sim::UnregisterModule(GRAPNEL_MODULE_PATH);
    ksim::SetClockMode(ksim::ClockMode::Stepped);
    served_.Stop();
    w32sim::UseInProcessMachine();
    machine_.Shutdown();
    Win32Test::TearDown();
  }

  void Start(Role role) {
    Program& p = programs_[role];
    p = std::make_unique<ktest::ChildProgram>();
    ASSERT_TRUE(p->Start({ktest::ProgramBesideTests(HOOK_GAME_PROGRAM), served_.Socket()},
                         {"KESTREL_PROGRAM_ID=" + std::to_string(0x6500 + role)}));
    ASSERT_EQ(Line(role), "joined");
  }
  void Tell(Role role, const std::string& command) {
    if (programs_[role]) programs_[role]->Tell(command.c_str());
  }
  std::string Line(Role role) { return programs_[role] ? programs_[role]->Line() : "<never started>"; }
  static void Kill(Program& p) { p.reset(); }

  // The device's output from now on, gathered until `seconds` of it came
  // (the device plays on the machine's real-time clock; nothing comes once
  // its pin has stopped), its first 500 ms dropped: what was queued before
  // now has played out by then.
  ktest::WavAudio Stretch(double seconds) {
    machine_.Device().ClearOut(0x01);
    ktest::WavAudio out{};
    ktest::WaitOnMachineClock(
        [&] {
          out = kestrel::sim::DecodeRecord(machine_.Device().Out(0x01), kestrel::sim::DeviceChannels(2));
          return out.Frames() > 0 && out.Frames() >= out.sampleRate * (seconds + 0.5);
        },
        300, 50);
    ktest::WavAudio steady = out;
    const size_t skip = std::min(out.Frames(), static_cast<size_t>(out.sampleRate / 2));
    steady.samples.assign(out.samples.begin() + static_cast<std::ptrdiff_t>(skip * 2), out.samples.end());
    return steady;
  }
  static std::vector<double> Channel(const ktest::WavAudio& audio, int channel) {
    std::vector<double> x;
    for (size_t f = 0; f < audio.Frames(); ++f) x.push_back(audio.samples[f * audio.channels + channel]);
    return x;
  }
  // A tone's level in each 200 ms of a stretch (the device's input,
  // monitored, sits beside the tones, so a distortion figure would count it).
  static std::vector<double> WindowLevels(const std::vector<double>& x, double hz, double rate) {
    std::vector<double> levels;
    const size_t window = static_cast<size_t>(rate / 5);
    for (size_t at = 0; at + window <= x.size(); at += window) {
      levels.push_back(ktest::ToneLevelDb(std::vector<double>(x.begin() + static_cast<std::ptrdiff_t>(at),
                                                              x.begin() + static_cast<std::ptrdiff_t>(at + window)),
                                          hz, rate));
    }
    return levels;
  }
  // The programs stream in real time from processes of their own, so a
  // busy host can leave one window short of a few milliseconds; gaps are
  // judged exactly by the link tests on the stepped clock. Here the tone
  // must hold its level in most windows: a wrong route, gain or a stream
  // broken for good moves the median.
  static void ExpectSteady(const std::vector<double>& x, double hz, double rate, double tolerance, const char* what) {
    std::vector<double> levels = WindowLevels(x, hz, rate);
    ASSERT_GE(levels.size(), 4u) << what;
    size_t near = 0;
    for (size_t i = 0; i < levels.size(); ++i) near += std::abs(levels[i] - kToneDb) <= tolerance ? 1 : 0;
    EXPECT_GT(near * 2, levels.size()) << what << ": windows at the tone's level";
    std::nth_element(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(levels.size() / 2), levels.end());
    EXPECT_NEAR(levels[levels.size() / 2], kToneDb, tolerance) << what << ", median of the 200 ms windows";
  }
  // Both tones where they belong (or silence where their program is gone).
  void ExpectTones(bool hooked, bool waveOut, const std::string& when) {
    SCOPED_TRACE(when);
    const ktest::WavAudio out = Stretch(1.0);
    if (!hooked && !waveOut && out.Frames() == 0) return;  // nothing plays: the render pin stopped
    ASSERT_GE(out.Frames(), out.sampleRate * 9 / 10) << "the device plays on";
    const std::vector<double> left = Channel(out, 0), right = Channel(out, 1);
    const double rate = out.sampleRate;
    if (hooked) {
      ExpectSteady(left, kHookedHz, rate, 3.0, "DirectSound's tone, left");
    } else {
      EXPECT_LT(ktest::ToneLevelDb(left, kHookedHz, rate), -80.0) << "its program is gone";
    }
    if (waveOut) {
      ExpectSteady(right, kWaveOutHz, rate, 1.0, "waveOut's tone, right");
    } else {
      EXPECT_LT(ktest::ToneLevelDb(right, kWaveOutHz, rate), -80.0) << "its program is gone";
    }
    EXPECT_LT(ktest::ToneLevelDb(left, kWaveOutHz, rate), -60.0) << "each tone in its own channel";
    EXPECT_LT(ktest::ToneLevelDb(right, kHookedHz, rate), -60.0);
  }
  // The recorder's 500 ms of the device's input: all buffers back, at the input's level and frequency.
  void ExpectRecording(const std::string& when) {
    SCOPED_TRACE(when);
    Tell(kRecorder, "waverecord");
    EXPECT_EQ(Line(kRecorder), "wavein 0") << "winmm's own handle, not the hook library's";
    const std::string recorded = Line(kRecorder);
    unsigned back = 0, peak = 0;
    double hz = 0;
    ASSERT_EQ(std::sscanf(recorded.c_str(), "recorded %u %u %lf", &back, &peak, &hz), 3) << recorded;
    EXPECT_EQ(back, 5u);
    EXPECT_NEAR(peak, 16384, 300) << "the device's input at its level";
    EXPECT_NEAR(hz, kInputHz, 2.0);
  }
  // What kestrel-host's session threads do once a program is gone.
  template <typename Condition>
  static bool Eventually(Condition condition) {
    return ktest::WaitForOtherProgram(condition);
  }

  kestrel::sim::SimMachine machine_;
  ktest::ServedMachine served_;
  HMODULE module_ = nullptr;
  Program programs_[kRoles];
};

TEST_F(FiveProgramsTest, FiveProgramsPlayRecordAndNotifyAtOnceAndEachDeathFreesOnlyItsOwn) {
  RegisterGrapnelModule();
  module_ = LoadLibraryA(GRAPNEL_MODULE_PATH);
  ASSERT_NE(module_, nullptr);
  for (int role = 0; role < kRoles; ++role) Start(static_cast<Role>(role));
  auto install = reinterpret_cast<int (*)()>(GetProcAddress(module_, "installCOMHook"));
  ASSERT_NE(install, nullptr);
  ASSERT_EQ(install(), 1);
  // Each copy loads the library on a loader thread of its own, on the
  // host's time: each program answers once its loader holds it.
  for (int role = 0; role < kRoles; ++role) Tell(static_cast<Role>(role), "modules 1");
  for (int role = 0; role < kRoles; ++role) {
    ASSERT_EQ(Line(static_cast<Role>(role)), "modules 1") << "program " << role << "'s loader mapping the hook library";
  }
  ksim::SetClockMode(ksim::ClockMode::RealTime);

  // The recorder's window takes its notices; the hooked game's, made last, has the foreground.
  Tell(kRecorder, "window");
  ASSERT_EQ(Line(kRecorder), "attached 1 testgame");
  Tell(kHooked, "window");
  ASSERT_EQ(Line(kHooked), "attached 1 testgame");
  Tell(kHooked, "play");
  ASSERT_EQ(Line(kHooked), "wrapped 1") << "its DirectSound is the hook library's";
  ASSERT_EQ(Line(kHooked), "playing");
  Tell(kHooked, "wait");
  EXPECT_EQ(Line(kHooked), "ended 1 half 1 stopped 1 status 0") << "its one-shot buffer's notices, in its program";
  Tell(kWaveOut, "wavetone");
  EXPECT_EQ(Line(kWaveOut), "waveout 0") << "winmm's own handle";
  ASSERT_EQ(Line(kWaveOut), "playing");
  Tell(kHolder, "hold");
  ASSERT_EQ(Line(kHolder), "holding");
  EXPECT_EQ(hostlink::MachineMixerWatchCount(), 1u);

  ExpectTones(true, true, "all five running");
  ExpectRecording("all five running");

  // The endpoint volume moved in one program: the holder's callback hears
  // it, and its mixer reads the driver's node that moved.
  Tell(kVolume, "volume 0.2");
  float was = -1;
  ASSERT_EQ(std::sscanf(Line(kVolume).c_str(), "volume was %f", &was), 1);
  Tell(kHolder, "hear");
  float heard = -1;
  unsigned lowered = 0, restored = 0;
  ASSERT_EQ(std::sscanf(Line(kHolder).c_str(), "heard %f mixer %u", &heard, &lowered), 2);
  EXPECT_NEAR(heard, 0.2, 0.01);
  Tell(kVolume, "volume " + std::to_string(was));
  ASSERT_EQ(Line(kVolume).rfind("volume was ", 0), 0u);
  Tell(kHolder, "hear");
  ASSERT_EQ(std::sscanf(Line(kHolder).c_str(), "heard %f mixer %u", &heard, &restored), 2);
  EXPECT_NEAR(heard, was, 0.01);
  EXPECT_LT(lowered, restored) << "the mixer reads the node the endpoint volume moved";

  // Killed one by one: each death leaves the others playing and recording.
  Program& volume = programs_[kVolume];
  Kill(volume);
  ExpectTones(true, true, "the volume program killed");
  ExpectRecording("the volume program killed");

  Tell(kRecorder, "waverecord");  // killed while recording
  EXPECT_EQ(Line(kRecorder), "wavein 0");
  Kill(programs_[kRecorder]);
  ExpectTones(true, true, "the recorder killed while recording");

  Kill(programs_[kHooked]);
  ExpectTones(false, true, "the hooked game killed");

  Kill(programs_[kHolder]);
  EXPECT_TRUE(Eventually([] { return hostlink::MachineMixerWatchCount() == 0; })) << "the holder's mixer watch";
  ExpectTones(false, true, "the mixer holder killed");

  Kill(programs_[kWaveOut]);
  ExpectTones(false, false, "the waveOut program killed");

  // Nothing of theirs is left in kestrel-host (this program leaves the station first).
  w32sim::LeaveWindowStation();
  EXPECT_TRUE(served_.Server()->WaitUntilNoSessions(std::chrono::seconds(30))) << served_.Server()->Sessions() << " sessions left";
  EXPECT_TRUE(Eventually([] { return hostlink::audio::NoticeClientCount() == 0; })) << "endpoint notice connections";
  EXPECT_TRUE(Eventually([] { return hostlink::StationWindowCount() == 0; })) << "the games' windows";
}

}  // namespace
