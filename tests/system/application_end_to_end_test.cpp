// The control application as a person uses it, heard at the device: run-app
// sets the machine up with a tone mix playing and the device recorded, on a
// private X display; every input is XTest at the place on the screen where
// the control shows, and every effect is measured in the recording after the
// click, against what the engine, the volume range or the format predicts.
// Waits are on the screen and on the recording's content, bounded in host
// time only to catch a hang. The recording and the application's log are
// written in the test's own folder and judged there (another run of the test
// at the same time has its own); screenshots, and copies of both at the end,
// are kept in the test artifact folder, never read back from it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_program.h"
#include "tests/support/machine_wait.h"
#include "tests/support/main_window_spots.h"
#include "tests/support/run_program.h"
#include "tests/support/served_machine.h"
#include "tests/support/signal_generators.h"
#include "tests/support/signal_meters.h"
#include "tests/support/test_artifacts.h"
#include "tests/support/xtest_input.h"
#include "tests/support/xvfb_server.h"
#include "tests/support/growing_recording.h"
#include "tests/support/sanitizer_build.h"
#include "tools/common/wav_file.h"

// The sanitizer build runs the short form: the window opened from the tray
// and run-app ended; its programs are too slow there for real-time sound.

namespace {

#ifdef KESTREL_SANITIZED
constexpr bool kShortForm = true;
#else
constexpr bool kShortForm = false;
#endif

namespace fs = std::filesystem;

constexpr char kTitle[] = "Pelion Marlo Audio Center";
constexpr int kPatienceMs = 60000;  // only a hung program takes this long
constexpr double kPlayRate = 48000;
// One tone in each part of the equalizer's range, each a whole number of
// cycles in the one-second loop the player repeats.
constexpr double kTonesHz[] = {60, 250, 1000, 4000, 10000};
constexpr double kToneAmplitude = 0.05;
// The "Rock" preset's bands (30 Hz .. 16 kHz), in dB, as its sliders show them.
constexpr double kRockBandsDb[10] = {6.0, 2.8, -8.0, -12.0, -4.4, 3.2, 8.0, 10.4, 10.0, 6.8};
// The equalizer of the music mode's file ("Dance"), as the build writes the AppMode folder.
constexpr double kMusicBandsDb[10] = {5.2, 2.0, 0, -10.0, -4.8, -0.4, 5.6, 9.6, 11.6, 11.2};
// The master volume's range on the device: the endpoint's scalar is linear in dB across it.
constexpr double kVolumeRangeDb = 96.0;

// The main window's spots (tests/support/main_window_spots.h).
using namespace ktest::app_spots;

// Level of each tone in a stretch of one channel, dB re full scale, each read
// where it is within +-`pitchTolerance` (relative) of its frequency. The
// device's are: the player's 48 kHz stream is mixed at 44.1 kHz, for the room
// reverb, and plays 51.9 ppm flat, which a reading at exactly 10 kHz would
// count as 0.37 dB lost over half a second and 0.1 dB over a quarter.
std::vector<double> ToneLevels(const std::vector<double>& samples, double rate, double pitchTolerance = 0) {
  std::vector<double> levels;
  for (double hz : kTonesHz) {
    levels.push_back(ktest::AmplitudeToDb(ktest::MeasureToneNear(samples, hz, rate, pitchTolerance).amplitude));
  }
  return levels;
}

std::string Figures(const std::vector<double>& levels) {
  std::ostringstream text;
  text.precision(2);
  text << std::fixed;
  for (size_t i = 0; i < levels.size(); ++i) text << (i ? ", " : "") << kTonesHz[i] << " Hz " << levels[i] << " dB";
  return text.str();
}

// The tone mix as the player loops it: one second, stereo, 48 kHz.
ktest::WavAudio ToneMix() {
  ktest::WavAudio mix;
  mix.sampleRate = static_cast<uint32_t>(kPlayRate);
  mix.channels = 2;
  std::vector<double> sum(static_cast<size_t>(kPlayRate), 0.0);
  for (double hz : kTonesHz) {
    const std::vector<double> tone = ktest::Sine(hz, kPlayRate, sum.size(), kToneAmplitude);
    for (size_t i = 0; i < sum.size(); ++i) sum[i] += tone[i];
  }
  for (double s : sum) {
    mix.samples.push_back(s);
    mix.samples.push_back(s);
  }
  return mix;
}

// The tone levels kestrel-sim's engine gives the mix with `settings`, on
// its front-left output, from the second half of the run.
std::optional<std::vector<double>> SimulatedLevels(const std::string& input, const std::string& output,
                                                   const std::vector<std::string>& settings) {
  std::vector<std::string> argv = {ktest::ProgramBesideTests(KESTREL_SIM_PATH), "--input", input, "--output", output,
                                   "--quiet", "--set", "reverb=off"};
  for (const std::string& s : settings) argv.insert(argv.end(), {"--set", s});
  ktest::ChildProgram sim;
  if (!sim.Start(argv)) return std::nullopt;
  std::string line;
  do {
    line = sim.Line();
  } while (line.rfind("<ended", 0) != 0 && line.rfind("<no line", 0) != 0);
  if (line != "<ended 0>") return std::nullopt;
  sim.Wait();
  const ktest::WavAudio out = ktest::ReadWav(output);
  if (out.Frames() < out.sampleRate) return std::nullopt;
  std::vector<double> front;
  for (size_t i = out.Frames() / 2; i < out.Frames(); ++i) front.push_back(out.samples[i * out.channels]);
  return ToneLevels(front, out.sampleRate);
}

class ApplicationEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display_.Start(1024, 768)) GTEST_SKIP() << "no Xvfb";
    ASSERT_FALSE(folder_.Path().empty());
    fs::create_directory(folder_.Path() + "/tmp");
    artifacts_ = ktest::ArtifactDirectory() / "ApplicationEndToEndTest";
    fs::create_directories(artifacts_);
    recordPath_ = fs::path(folder_.Path()) / "device.wav";
    input_ = std::make_unique<ktest::XTestInput>(display_.display());
    ASSERT_TRUE(input_->ok());
  }
  void TearDown() override {
    if (runApp_.Pid() != 0) {
      kill(runApp_.Pid(), SIGTERM);  // run-app ends what it started
      runApp_.Wait();
    }
    Keep();
  }

  // The recordings (the host starts another file at each format change) and
  // the application's log copied beside the screenshots for a person, in
  // place of an earlier run's.
  void Keep() {
    if (artifacts_.empty() || folder_.Path().empty()) return;
    for (const char* name : {"device.wav", "device.2.wav", "device.3.wav", "application.log"}) {
      const fs::path from = fs::path(folder_.Path()) / name, kept = artifacts_ / (keptPrefix_ + name);
      std::error_code error;
      if (fs::exists(from, error)) {
        fs::copy_file(from, kept, fs::copy_options::overwrite_existing, error);
      } else {
        fs::remove(kept, error);
      }
    }
  }

  // run-app with the tone mix playing and the device recorded, until the host is ready.
  // `mixPath` empty: nothing plays; `device` adds run-app's device arguments.
  void StartRunApp(const std::string& mixPath, const std::vector<std::string>& device = {}) {
    std::vector<std::string> argv = {"/bin/bash", ktest::ProgramBesideTests(KESTREL_SOURCE_DIR "/scripts/run-app"), "--build",
                                     ktest::ProgramBesideTests(KESTREL_BUILD_DIR),
                                     "--record", recordPath_.string(), "--log", folder_.Path() + "/application.log"};
    if (!mixPath.empty()) argv.insert(argv.end(), {"--play", mixPath});
    argv.insert(argv.end(), device.begin(), device.end());
    ASSERT_TRUE(runApp_.Start(argv, {"DISPLAY=" + display_.display(), "TMPDIR=" + folder_.Path() + "/tmp"}));
    std::string line;
    int hostPid = 0;
    do {
      line = runApp_.Line();
    } while (std::sscanf(line.c_str(), "run-app: kestrel-host %d is ready", &hostPid) != 1 &&
             line.rfind("<ended", 0) != 0 && line.rfind("<no line", 0) != 0);
    ASSERT_GT(hostPid, 0) << line;
  }

  // The viewable X window of the title whose width is more than `minWidth`.
  unsigned long FindWindow(int minWidth, ktest::XTestInput::Rect* place) {
    for (unsigned long w : input_->FindAllByTitle(title_)) {
      if (input_->RootRect(w, place) && place->width > minWidth) return w;
    }
    return 0;
  }

  ktest::XTestInput::Rect Region(const Area& area) const {
    return {window_.x + area.x, window_.y + area.y, area.width, area.height};
  }
  std::vector<uint32_t> Pixels(const ktest::XTestInput::Rect& rect) {
    std::vector<uint32_t> pixels;
    input_->ReadScreen(rect, &pixels);
    return pixels;
  }
  // A click as a hand gives it: the pointer comes to the control, then presses.
  void ClickAt(Spot spot, unsigned button = 1) {
    input_->MoveTo(window_.x + spot.x - 3, window_.y + spot.y - 2);
    input_->MoveTo(window_.x + spot.x, window_.y + spot.y);
    input_->Press(button);
    input_->Release(button);
  }
  // One click, then what the screen shows in `region` differs from before
  // (within the patience): every click counts, the first one included.
  bool ClickAndAwaitChange(Spot spot, const ktest::XTestInput::Rect& region) {
    const std::vector<uint32_t> before = Pixels(region);
    return ClickAndAwait(spot, [&] { return Pixels(region) != before; });
  }
  bool ClickAndAwait(Spot spot, const std::function<bool()>& shown) { return ClickAndAwait(spot, 1, shown); }
  bool ClickAndAwait(Spot spot, unsigned button, const std::function<bool()>& shown) {
    ClickAt(spot, button);
    return input_->WaitUntil(shown, kPatienceMs);
  }
  // Pixels of the selected face's orange frame in `area`.
  int OrangePixels(const Area& area) {
    int count = 0;
    for (uint32_t p : Pixels(Region(area))) {
      const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      count += r > 180 && g > 80 && g < 180 && b < 100;
    }
    return count;
  }
  void Screenshot(const std::string& name) {
    EXPECT_TRUE(input_->SavePng(window_, (artifacts_ / (name + ".png")).string())) << name;
  }

  // Waits until the recording holds `frames` (host-time bound).
  bool AwaitFrames(uint64_t frames) {
    return input_->WaitUntil([&] { return recording_->Frames() >= frames; }, kPatienceMs);
  }
  // The patience in the device's own time: how much recording a settling may take.
  uint64_t PatienceFrames() const { return static_cast<uint64_t>(recording_->rate()) * kPatienceMs / 1000; }
  // The tone levels of front left over [first, first + 0.5 s), once recorded.
  std::vector<double> LevelsAt(uint64_t first) {
    const uint64_t count = static_cast<uint64_t>(recording_->rate() / 2);
    if (!AwaitFrames(first + count)) return {};
    return ToneLevels(recording_->Channel(first, count, 0), recording_->rate(), ktest::kVoicePitchTolerance);
  }
  // From `first`, the first half second whose levels agree within 0.2 dB
  // with the half second before: the application has settled the device.
  std::vector<double> SteadyLevels(uint64_t first) {
    const uint64_t half = static_cast<uint64_t>(recording_->rate() / 2);
    std::vector<double> previous = LevelsAt(first);
    for (uint64_t from = first + half; !previous.empty() && from < first + PatienceFrames(); from += half) {
      std::vector<double> now = LevelsAt(from);
      if (now.empty()) return {};
      bool same = true;
      for (size_t i = 0; i < now.size(); ++i) same = same && std::abs(now[i] - previous[i]) < 0.2;
      if (same) return now;
      previous = now;
    }
    return {};
  }
  // From `first`, the first quarter second whose levels satisfy `changed`
  // and, half a second later, half a second that still does: the settled
  // state after the change, with `at` the frame where the change showed.
  // Empty when none came within the patience; `lastSeen_` then holds the
  // last levels measured.
  // Two measurements half a second apart agree: each tone within 0.25 dB,
  // or silent in both.
  static bool Steady(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (a[i] < -90 && b[i] < -90) continue;
      if (!(std::abs(a[i] - b[i]) <= 0.25)) return false;
    }
    return true;
  }
  std::vector<double> LevelsAfterChange(uint64_t first, const std::function<bool(const std::vector<double>&)>& changed,
                                        uint64_t* at = nullptr) {
    const uint64_t quarter = static_cast<uint64_t>(recording_->rate() / 4);
    for (uint64_t from = first; from < first + PatienceFrames(); from += quarter / 2) {
      if (!AwaitFrames(from + quarter)) return {};
      lastSeen_ = ToneLevels(recording_->Channel(from, quarter, 0), recording_->rate(), ktest::kVoicePitchTolerance);
      if (!changed(lastSeen_)) continue;
      if (at != nullptr) *at = from;
      const uint64_t settled = from + quarter + static_cast<uint64_t>(recording_->rate() / 2);
      const std::vector<double> seen = lastSeen_;
      lastSeen_ = LevelsAt(settled);
      // A change that is still under way (a preset's bands arriving one by
      // one) can pass the test half done: the levels must also have stopped.
      if (lastSeen_.size() == std::size(kTonesHz) && changed(lastSeen_) && Steady(seen, lastSeen_)) return lastSeen_;
      from = settled;
    }
    return {};
  }

  // run-app's own folder (its machine's socket and state folder are in it).
  fs::path RunAppFolder() const {
    std::error_code error;
    for (const fs::directory_entry& e : fs::directory_iterator(folder_.Path() + "/tmp", error)) {
      if (e.path().filename().string().rfind("kestrel-run-app-", 0) == 0) return e.path();
    }
    return {};
  }
  // Whether the application's log holds `text`.
  bool LogSays(const std::string& text) const {
    std::ifstream in(LogPath());
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return log.find(text) != std::string::npos;
  }
  // The tray icon double-clicked until the main window shows, painted.
  void OpenFromTray(ktest::XTestInput::Rect* icon) {
    ASSERT_TRUE(input_->WaitUntil([&] { return FindWindow(0, icon) != 0; }, kPatienceMs)) << "no tray icon";
    ASSERT_LT(icon->width, 64) << "the main window shows before it is asked for";
    input_->DoubleClick(icon->CentreX(), icon->CentreY());
    ASSERT_TRUE(input_->WaitUntil([&] { return FindWindow(64, &window_) != 0; }, kPatienceMs))
        << "the double click on the tray icon showed no window";
    ASSERT_TRUE(input_->WaitUntil(
        [&] { return input_->PixelAt(window_.x + kWheelCentre.x, window_.y + kWheelCentre.y) != 0; }, kPatienceMs));
  }

  // The application's log as it writes it, in run-app's state folder.
  fs::path LogPath() const {
    std::error_code error;
    for (const fs::directory_entry& e : fs::directory_iterator(folder_.Path() + "/tmp", error)) {
      const fs::path log = e.path() / "state/C/Users/kestrel/AppData/Local/Temp/PelionMarloAudioCenter.log.txt";
      if (e.path().filename().string().rfind("kestrel-run-app-", 0) == 0 && fs::exists(log)) return log;
    }
    return {};
  }
  // Processes that name this test's folder in their command line or
  // environment: run-app's host and the programs of its machine.
  // With `also`, only those whose environment or command line also holds it.
  std::vector<int> ProgramsOfTheMachine(const std::string& also = "") const {
    return ktest::ProcessesNaming(folder_.Path(), also);
  }

  // The application mode the application last stored ([CUSTOMER] APP_MODE of
  // the per-user settings file, an INI under the name OrvaneAudioCenter.dll, in
  // run-app's state folder); empty before any.
  std::string StoredAppMode() const {
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder_.Path() + "/tmp", error), end; !error && it != end;
         it.increment(error)) {
      // The per-user copy of the settings file (the program folder holds its template).
      if (it->path().filename() != "OrvaneAudioCenter.dll" || it->path().string().find("/Program Files/") != std::string::npos) {
        continue;
      }
      std::ifstream in(it->path());
      std::string line;
      while (std::getline(in, line)) {
        if (line.rfind("APP_MODE=", 0) == 0) {
          std::string value = line.substr(9);
          while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
          return value;
        }
      }
    }
    return {};
  }
  // A mode button clicked until the application stores `mode` (a click lost
  // on the way is given again; one that arrived is not, as a second one would
  // leave the mode).
  bool ClickMode(Spot spot, const std::string& mode) {
    return ClickAndAwait(spot, [&] { return StoredAppMode() == mode; });
  }
  // Levels within `tolerance` dB of `expected` (per tone), settled after `first`.
  std::vector<double> LevelsNear(uint64_t first, const std::vector<double>& expected, double tolerance) {
    return LevelsAfterChange(first, [&](const std::vector<double>& now) {
      for (size_t i = 0; i < now.size(); ++i) {
        if (std::abs(now[i] - expected[i]) > tolerance) return false;
      }
      return true;
    });
  }

  // What the application's log says of the volume wheel: the master volume
  // scalars it set, in order, the wheel's last position while dragged, and
  // whether the endpoint's change notice was handled after that position.
  struct WheelLog {
    std::vector<double> sets;
    int position = -1;
    bool settled = false;
  };
  WheelLog ReadWheelLog() const {
    std::ifstream in(LogPath());
    WheelLog log;
    std::string line;
    while (std::getline(in, line)) {
      if (size_t at = line.find("s_VistaSetMasterVolumeScalar bSet(1), fLevel("); at != std::string::npos) {
        log.sets.push_back(std::atof(line.c_str() + at + 45));
      } else if (size_t at = line.find(": nPos:"); at != std::string::npos) {
        log.position = std::atoi(line.c_str() + at + 7);
        log.settled = false;
      } else if (line.find("Timer ID_TIMER_VistaVolChange done") != std::string::npos) {
        log.settled = true;
      }
    }
    return log;
  }

  ktest::XvfbServer display_;
  ktest::TemporaryFolder folder_{"/tmp/kestrel-app-e2e-XXXXXX"};
  fs::path artifacts_, recordPath_;
  std::string keptPrefix_;  // of the copies Keep() makes
  std::unique_ptr<ktest::XTestInput> input_;
  ktest::ChildProgram runApp_;
  std::unique_ptr<ktest::GrowingRecording> recording_;
  std::vector<double> lastSeen_;
  ktest::XTestInput::Rect window_;
  std::string title_ = kTitle;
};

TEST_F(ApplicationEndToEndTest, EveryClickReachesTheDeviceAsAPersonHearsIt) {
  const std::string mixPath = folder_.Path() + "/mix.wav";
  ktest::WriteWav(mixPath, ToneMix());
  // What the engine's equalizer makes of the mix with the preset, and without.
  std::optional<std::vector<double>> flat, rocked, musical;
  if (!kShortForm) {
    flat = SimulatedLevels(mixPath, folder_.Path() + "/flat.wav", {});
    std::vector<std::string> rock;
    for (int b = 0; b < 10; ++b) rock.push_back("eq.band" + std::to_string(b) + "=" + std::to_string(kRockBandsDb[b]));
    rocked = SimulatedLevels(mixPath, folder_.Path() + "/rock.wav", rock);
    std::vector<std::string> music;
    for (int b = 0; b < 10; ++b) {
      music.push_back("eq.band" + std::to_string(b) + "=" + std::to_string(kMusicBandsDb[b]));
    }
    musical = SimulatedLevels(mixPath, folder_.Path() + "/music.wav", music);
    ASSERT_TRUE(flat && rocked && musical) << "kestrel-sim did not play the mix";
  }

  StartRunApp(mixPath);
  recording_ = std::make_unique<ktest::GrowingRecording>(recordPath_);
  ASSERT_TRUE(input_->WaitUntil([&] { return recording_->Open(); }, kPatienceMs)) << "no recording started";
  const double rate = recording_->rate();

  // At start only the tray icon shows; a double click on it brings the window.
  ktest::XTestInput::Rect icon;
  unsigned long iconWindow = 0;
  ASSERT_TRUE(input_->WaitUntil([&] { return (iconWindow = FindWindow(0, &icon)) != 0; }, kPatienceMs))
      << "no tray icon";
  ASSERT_LT(icon.width, 64) << "the main window shows before it is asked for";
  input_->DoubleClick(icon.CentreX(), icon.CentreY());
  ASSERT_TRUE(input_->WaitUntil([&] { return FindWindow(64, &window_) != 0; }, kShortForm ? 3 * kPatienceMs : kPatienceMs))
      << "the double click on the tray icon showed no window";
  // Painted: the volume wheel's face is drawn over the empty screen.
  ASSERT_TRUE(input_->WaitUntil([&] { return input_->PixelAt(window_.x + kWheelCentre.x, window_.y + kWheelCentre.y) != 0; },
                                kShortForm ? 3 * kPatienceMs : kPatienceMs));
  std::printf("main window %dx%d at %d,%d\n", window_.width, window_.height, window_.x, window_.y);
  Screenshot("1-shown");
  if (kShortForm) {
    ASSERT_EQ(kill(runApp_.Pid(), SIGTERM), 0);
    runApp_.Wait();
    EXPECT_TRUE(fs::is_empty(folder_.Path() + "/tmp")) << "run-app's and the host's folders are gone";
    return;
  }

  // The tone reaches the listener; its levels before any click.
  const std::vector<double> before = SteadyLevels(recording_->Frames());
  ASSERT_EQ(before.size(), std::size(kTonesHz)) << "the device's sound never settled";
  std::printf("before: %s\n", Figures(before).c_str());
  for (double level : before) ASSERT_GT(level, -60.0) << "the mix does not reach the device: " << Figures(before);

  // "Effect" tab, then the "Rock" preset: each band moves by what the engine's
  // equalizer predicts for the preset (within 1 dB).
  ASSERT_TRUE(ClickAndAwaitChange(kEffectTab, Region(kPage))) << "the Effect tab did not open";
  Screenshot("2-effect-tab");
  const uint64_t rockClick = recording_->Frames();
  ASSERT_TRUE(ClickAndAwait(kRockPreset, [&] { return OrangePixels(kRockButton) > 20; })) << "Rock never showed selected";
  std::vector<double> predicted;
  for (size_t i = 0; i < before.size(); ++i) predicted.push_back((*rocked)[i] - (*flat)[i]);
  uint64_t rockAt = 0;
  const std::vector<double> afterRock = LevelsAfterChange(
      rockClick,
      [&](const std::vector<double>& now) {
        for (size_t i = 0; i < now.size(); ++i) {
          if (std::abs(now[i] - before[i] - predicted[i]) > 1.0) return false;
        }
        return true;
      },
      &rockAt);
  Screenshot("3-rock");
  ASSERT_EQ(afterRock.size(), before.size()) << "the recording never changed as the preset predicts ("
                                             << Figures(predicted) << " from " << Figures(before) << "; last measured "
                                             << Figures(lastSeen_) << ")";
  std::printf("rock (%.2f s after the click in the recording): %s\n  predicted change: %s\n",
              static_cast<double>(rockAt - rockClick) / rate, Figures(afterRock).c_str(), Figures(predicted).c_str());
  for (size_t i = 0; i < afterRock.size(); ++i) {
    EXPECT_NEAR(afterRock[i] - before[i], predicted[i], 1.0) << kTonesHz[i] << " Hz, settled";
  }

  // MUTE: the device receives silence; again: the tones come back at their level.
  const uint64_t muteClick = recording_->Frames();
  ASSERT_TRUE(ClickAndAwaitChange(kMute, Region(kWheelFace))) << "MUTE did not show on the wheel";
  const std::vector<double> muted =
      LevelsAfterChange(muteClick, [](const std::vector<double>& now) { return *std::max_element(now.begin(), now.end()) < -90; });
  Screenshot("4-muted");
  ASSERT_FALSE(muted.empty()) << "MUTE never silenced the device; last measured " << Figures(lastSeen_);
  std::printf("muted: %s\n", Figures(muted).c_str());
  const uint64_t unmuteClick = recording_->Frames();
  ASSERT_TRUE(ClickAndAwaitChange(kMute, Region(kWheelFace))) << "the second MUTE click did not show on the wheel";
  const std::vector<double> unmuted = LevelsAfterChange(
      unmuteClick, [&](const std::vector<double>& now) {
        for (size_t i = 0; i < now.size(); ++i) {
          if (std::abs(now[i] - afterRock[i]) > 0.5) return false;
        }
        return true;
      });
  ASSERT_EQ(unmuted.size(), afterRock.size()) << "the second MUTE click never brought the tones back to "
                                             << Figures(afterRock) << "; last measured " << Figures(lastSeen_);
  std::printf("unmuted: %s\n", Figures(unmuted).c_str());
  for (size_t i = 0; i < unmuted.size(); ++i) EXPECT_NEAR(unmuted[i], afterRock[i], 0.5) << kTonesHz[i] << " Hz";

  // The MUSIC mode button: the application keeps the present state and loads
  // the music mode's file, whose equalizer the recording shows as the engine
  // predicts it from the flat mix. Hi-Fi next loads its own file, which
  // switches every effect off: the flat levels return. Hi-Fi again leaves the
  // modes and loads the state kept before MUSIC: Rock is back.
  std::vector<double> musicPredicted;
  for (size_t i = 0; i < before.size(); ++i) musicPredicted.push_back(before[i] + (*musical)[i] - (*flat)[i]);
  const uint64_t musicClick = recording_->Frames();
  ASSERT_TRUE(ClickMode(kMusicMode, "1")) << "MUSIC was never stored as the mode (now \"" << StoredAppMode() << "\")";
  const std::vector<double> inMusic = LevelsNear(musicClick, musicPredicted, 1.0);
  Screenshot("5-music-mode");
  ASSERT_EQ(inMusic.size(), before.size()) << "the music mode never reached the device: predicted "
                                           << Figures(musicPredicted) << "; last measured " << Figures(lastSeen_);
  std::printf("music mode: %s\n  predicted: %s\n", Figures(inMusic).c_str(), Figures(musicPredicted).c_str());
  const uint64_t hifiClick = recording_->Frames();
  ASSERT_TRUE(ClickMode(kHifiMode, "3")) << "Hi-Fi was never stored as the mode (now \"" << StoredAppMode() << "\")";
  // The equalizer's shape is gone: each tone against 1 kHz as before any click
  // (within 0.5 dB); the whole level stays within 1.5 dB of it.
  const std::vector<double> inHifi = LevelsAfterChange(hifiClick, [&](const std::vector<double>& now) {
    for (size_t i = 0; i < now.size(); ++i) {
      if (std::abs((now[i] - now[2]) - (before[i] - before[2])) > 0.5) return false;
    }
    return std::abs(now[2] - before[2]) < 1.5;
  });
  ASSERT_EQ(inHifi.size(), before.size()) << "Hi-Fi never brought the flat levels " << Figures(before)
                                          << "; last measured " << Figures(lastSeen_);
  std::printf("Hi-Fi mode: %s\n", Figures(inHifi).c_str());
  const uint64_t leaveClick = recording_->Frames();
  ASSERT_TRUE(ClickMode(kHifiMode, "-1")) << "Hi-Fi again did not leave the modes (now \"" << StoredAppMode() << "\")";
  const std::vector<double> leftModes = LevelsNear(leaveClick, unmuted, 0.5);
  ASSERT_EQ(leftModes.size(), before.size()) << "leaving the modes never brought Rock's levels " << Figures(unmuted)
                                             << " back; last measured " << Figures(lastSeen_);
  std::printf("modes left: %s\n", Figures(leftModes).c_str());

  // The volume wheel turned down along its rim, from the thumb at full: the
  // level falls to what the wheel's new value (the scalar the application
  // sets, in its log) gives across the device's range.
  constexpr double kPi = 3.14159265358979323846;
  const double full = kWheelFull;  // the thumb's angle at 100
  // One move of 30 degrees: the wheel refuses a jump of more than an eighth
  // of its range (33.75 degrees), and one move gives one value.
  constexpr double kTurn = 30 * kPi / 180;
  auto rim = WheelThumbAt;
  const size_t volumeSetsBefore = ReadWheelLog().sets.size();
  const uint64_t wheelTurn = recording_->Frames();
  Spot at = rim(full);
  input_->MoveTo(window_.x + at.x, window_.y + at.y);
  input_->Press();
  at = rim(full + kTurn);
  input_->MoveTo(window_.x + at.x, window_.y + at.y);
  input_->Release();
  WheelLog log;
  ASSERT_TRUE(input_->WaitUntil([&] { return (log = ReadWheelLog()).sets.size() > volumeSetsBefore; }, kPatienceMs))
      << "the wheel set no volume (log " << LogPath() << ")";
  const double scalar = log.sets.back();
  auto wheelDb = [&] { return -kVolumeRangeDb * (1.0 - scalar); };
  auto atWheel = [&](const std::vector<double>& now) {
    for (size_t i = 0; i < now.size(); ++i) {
      if (std::abs(now[i] - unmuted[i] - wheelDb()) > 0.5) return false;
    }
    return true;
  };
  const std::vector<double> turned = LevelsAfterChange(wheelTurn, atWheel);
  Screenshot("6-wheel");
  ASSERT_EQ(turned.size(), unmuted.size()) << "the level never reached the wheel's value " << scalar << " ("
                                           << wheelDb() << " dB) from " << Figures(unmuted) << "; last measured "
                                           << Figures(lastSeen_);
  std::printf("wheel to %.2f (%.2f dB): %s\n", scalar, wheelDb(), Figures(turned).c_str());
  for (size_t i = 0; i < turned.size(); ++i) {
    EXPECT_NEAR(turned[i] - unmuted[i], wheelDb(), 0.5) << kTonesHz[i] << " Hz after the wheel";
  }

  // The main setting page's sample-rate list, its other rate (44.1 kHz, the
  // first of the two): the device opens at it, and the host goes on
  // recording in a second file of that format.
  ASSERT_TRUE(ClickAndAwaitChange(kMainTab, Region(kPage))) << "the Main tab did not open";
  Screenshot("7-main-tab");
  const std::vector<unsigned long> popupsBefore = input_->ViewableTopLevels();
  unsigned long list = 0;
  ktest::XTestInput::Rect listPlace;
  ASSERT_TRUE(ClickAndAwait(kSampleRateArrow, [&] {
    for (unsigned long w : input_->ViewableTopLevels()) {
      if (std::find(popupsBefore.begin(), popupsBefore.end(), w) == popupsBefore.end() &&
          input_->RootRect(w, &listPlace) && listPlace.width > 100) {
        list = w;
        return true;
      }
    }
    return false;
  })) << "the sample-rate list did not drop down";
  input_->SavePng(input_->ScreenRect(), (artifacts_ / "8-rate-list.png").string());
  const fs::path secondPath = fs::path(folder_.Path()) / "device.2.wav";
  const int itemHeight = listPlace.height / 2;
  input_->MoveTo(listPlace.CentreX(), listPlace.y + itemHeight / 2);
  input_->Press();
  input_->Release();
  ktest::GrowingRecording second(secondPath);
  ASSERT_TRUE(input_->WaitUntil([&] { return second.Open(); }, kPatienceMs))
      << "the device's format did not change (no " << secondPath << ")";
  Screenshot("9-44k");
  EXPECT_EQ(second.rate(), 44100.0);
  recording_ = std::make_unique<ktest::GrowingRecording>(secondPath);
  ASSERT_TRUE(recording_->Open());
  const std::vector<double> at44k = SteadyLevels(0);
  ASSERT_EQ(at44k.size(), std::size(kTonesHz)) << "the tones did not settle at 44.1 kHz";
  std::printf("at %.0f Hz: %s\n", recording_->rate(), Figures(at44k).c_str());
  EXPECT_NEAR(at44k[2], turned[2], 1.0) << "1 kHz at 44.1 kHz against 48 kHz";

  // The tray icon's menu, Exit: the application's windows leave the screen
  // and run-app, which ends with the application, leaves nothing behind.
  const std::vector<unsigned long> beforeMenu = input_->ViewableTopLevels();
  ktest::XTestInput::Rect menu;
  ASSERT_TRUE(ClickAndAwait(Spot{icon.CentreX() - window_.x, icon.CentreY() - window_.y}, 3, [&] {
    for (unsigned long w : input_->ViewableTopLevels()) {
      if (std::find(beforeMenu.begin(), beforeMenu.end(), w) == beforeMenu.end() && input_->RootRect(w, &menu) &&
          menu.height > 40) {
        return true;
      }
    }
    return false;
  })) << "the tray icon's menu did not open";
  input_->SavePng(input_->ScreenRect(), (artifacts_ / "10-tray-menu.png").string());
  // Exit is the menu's last item.
  input_->MoveTo(menu.CentreX(), menu.y + menu.height - 12);
  input_->Press();
  input_->Release();
  if (!input_->WaitUntil([&] { return input_->FindAllByTitle(title_).empty(); }, kPatienceMs)) {
    // What the screen shows, and the application's log (run-app copies it
    // as it ends what it started), say where the exit stopped.
    input_->SavePng(input_->ScreenRect(), (artifacts_ / "11-exit-stayed.png").string());
    kill(runApp_.Pid(), SIGTERM);
    runApp_.Wait();
    FAIL() << "the application's windows stayed after Exit; see " << (artifacts_ / "11-exit-stayed.png") << " and "
           << (artifacts_ / "application.log");
  }
  // The device monitor copy stays when the visible copy ends; run-app names
  // it as one of the copies it then ends.
  std::string left, line;
  while ((line = runApp_.Line()).rfind("<", 0) != 0) {
    if (line.rfind("run-app: the application left running: ", 0) == 0) left += line.substr(39) + "; ";
  }
  EXPECT_NE(left.find("-usb_monitor"), std::string::npos) << "copies left running: " << left;
  EXPECT_EQ(runApp_.Wait(), 0) << "run-app ends with the application";
  EXPECT_TRUE(fs::is_empty(folder_.Path() + "/tmp")) << "run-app's and the host's folders are gone";
  // run-app's guard sees it end and leaves as well (host time, bounded).
  EXPECT_TRUE(input_->WaitUntil([&] { return ProgramsOfTheMachine().empty(); }, kPatienceMs))
      << ProgramsOfTheMachine().size() << " programs of the machine outlived run-app";
}

// The hook switch on the device whose driver allows the hook library: a
// DirectSound program started after the click finds its DirectSound taken
// by the hook library (the global hook the started monitor plants), and its
// tones reach the device's speakers through the hook-support rings at the
// level the program plays them, less the device's own volume.
TEST_F(ApplicationEndToEndTest, TheHookSwitchTakesADirectSoundProgramStartedAfterIt) {
  if (kShortForm) GTEST_SKIP() << "real-time sound only in the normal build";
  const std::string mixPath = folder_.Path() + "/mix.wav";
  ktest::WriteWav(mixPath, ToneMix());
  title_ = "Pelion Tresk Audio Center";
  keptPrefix_ = "hook-";
  StartRunApp("", {"--family", "9112-hook", "--product", "202"});
  ktest::XTestInput::Rect icon;
  OpenFromTray(&icon);
  Screenshot("hook-1-shown");

  // The hook button (the bottom row's right one on this device). The
  // driver's switch may already read on (the button shows it), but only a
  // click that switches it on starts the monitor: a first click on an "on"
  // switch turns it off, and a second one then turns it on.
  struct HookSets {
    int count = 0;
    std::string last;
  };
  auto hookSets = [&] {
    std::ifstream in(LogPath());
    std::string text;
    HookSets sets;
    while (std::getline(in, text)) {
      if (text.find("SetHookEnable set(1), return (1)") != std::string::npos) ++sets.count, sets.last = "on";
      if (text.find("SetHookEnable set(0), return (1)") != std::string::npos) ++sets.count, sets.last = "off";
    }
    return sets;
  };
  const int setsBefore = hookSets().count;
  ASSERT_TRUE(ClickAndAwait(kHook, [&] { return hookSets().count > setsBefore; }))
      << "the first click on the hook switch set nothing (log " << LogPath() << ")";
  if (hookSets().last != "on") {
    ASSERT_TRUE(ClickAndAwait(kHook, [&] { return hookSets().last == "on"; }))
        << "the second click did not switch the hook on (log " << LogPath() << ")";
  }
  Screenshot("hook-2-on");

  const fs::path machine = RunAppFolder();
  ASSERT_FALSE(machine.empty());
  // The monitor the click started, a program of the machine.
  ASSERT_TRUE(input_->WaitUntil([&] { return !ProgramsOfTheMachine("\\Hookwarden.exe").empty(); }, kPatienceMs))
      << "the hook switch started no monitor";
  // A DirectSound player started now. The global hook reaches the windows
  // made after the monitor planted it; a player whose window came first is
  // not taken, and is started again, as a person would.
  std::unique_ptr<ktest::ChildProgram> player;
  std::string line;
  int starts = 0;
  auto startPlayer = [&] {
    player = std::make_unique<ktest::ChildProgram>();
    ++starts;
    line = "<not started>";
    if (!player->Start({ktest::ProgramBesideTests(KESTREL_PLAY_PATH), "--direct-sound", "--await-hook", mixPath},
                       {"KESTREL_START_HOST_SOCKET=" + (machine / "machine").string(),
                        "KESTREL_START_STATE_FOLDER=" + (machine / "state").string(),
                        "KESTREL_START_PROGRAM_PATH=C:\\Program Files\\Kestrel Player\\kestrel-play.exe"})) {
      return;
    }
    do {
      line = player->Line();
    } while (line.rfind("detoured ", 0) != 0 && line.rfind("<", 0) != 0);
  };
  // Each start's own answer is the signal: only a monitor that never plants its hook meets the bound.
  ktest::WaitForOtherSide([&] {
    startPlayer();
    return line != "detoured 0";
  }, {}, 3 * std::chrono::milliseconds(kPatienceMs));
  ASSERT_EQ(line, "detoured 1") << "the player's DirectSound never led to the hook library (" << starts << " starts)";
  std::printf("player started %d times\n", starts);
  do {
    line = player->Line();
  } while (line.rfind("playing ", 0) != 0 && line.rfind("<", 0) != 0);
  ASSERT_EQ(line.rfind("playing ", 0), 0u) << line;
  // The device's recording starts with the first sound.
  recording_ = std::make_unique<ktest::GrowingRecording>(recordPath_);
  ASSERT_TRUE(input_->WaitUntil([&] { return recording_->Open(); }, kPatienceMs)) << "no recording started";

  // Its tones at the speakers, each at the level it is played less the
  // device's own volume: this product starts on headphones, where the driver
  // sets the master unit to -31 dB for the lowest impedance class. Within
  // 1 dB; the highest tone within 1.5 dB, as the engine's default room
  // reverb (its 44.1 kHz tier) leaves it a little weaker.
  constexpr double kHeadphoneGainDb = -31.0;
  const std::vector<double> expected(std::size(kTonesHz), 20 * std::log10(kToneAmplitude) + kHeadphoneGainDb);
  const std::vector<double> heard = LevelsAfterChange(recording_->Frames(), [&](const std::vector<double>& now) {
    for (size_t i = 0; i < now.size(); ++i) {
      if (std::abs(now[i] - expected[i]) > (i + 1 == now.size() ? 1.5 : 1.0)) return false;
    }
    return true;
  });
  EXPECT_EQ(hookSets().last, "on") << "the hook switch went off again";
  Screenshot("hook-3-playing");
  ASSERT_EQ(heard.size(), std::size(kTonesHz)) << "the program's tones never reached the speakers at "
                                                << Figures(expected) << "; last measured " << Figures(lastSeen_);
  std::printf("through the hook library: %s\n  expected: %s\n", Figures(heard).c_str(), Figures(expected).c_str());
}

}  // namespace
