// scripts/run-app as a person runs it: when the machine's host dies under the
// application, or the application dies of a signal, run-app says so with a
// failure and leaves nothing behind, and
// killed outright it leaves nothing either; its screenshot is the main
// window, not the tray icon that carries its title; it keeps the log of
// either product. Run again on the display of a running one, it starts the
// program again on that machine, as a second start from the shortcut.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/child_program.h"
#include "tests/support/machine_wait.h"
#include "tests/support/run_program.h"
#include "tests/support/served_machine.h"
#include "tests/support/signal_generators.h"
#include "tests/support/xtest_input.h"
#include "tests/support/xvfb_server.h"
#include "tools/common/wav_file.h"

namespace {

// The script under test and the build it runs, from this test's own folder.
std::string RunApp() { return ktest::ProgramBesideTests(KESTREL_SOURCE_DIR "/scripts/run-app"); }
std::string BuildFolder() { return ktest::ProgramBesideTests(KESTREL_BUILD_DIR); }

struct Size {
  int width = 0, height = 0;
};

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A PNG file's size, from its header chunk.
Size PngSize(const std::string& path) {
  const std::vector<uint8_t> bytes = FileBytes(path);
  if (bytes.size() < 24) return {};
  auto word = [&](size_t at) { return bytes[at] << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3]; };
  return {word(16), word(20)};
}

// A JPEG file's size, from its start-of-frame segment.
Size JpegSize(const std::string& path) {
  const std::vector<uint8_t> bytes = FileBytes(path);
  for (size_t at = 2; at + 9 < bytes.size() && bytes[at] == 0xFF;) {
    const uint8_t marker = bytes[at + 1];
    if (marker >= 0xC0 && marker <= 0xC2) return {bytes[at + 7] << 8 | bytes[at + 8], bytes[at + 5] << 8 | bytes[at + 6]};
    at += 2 + static_cast<size_t>(bytes[at + 2] << 8 | bytes[at + 3]);
  }
  return {};
}

constexpr char kTitle[] = "Pelion Marlo Audio Center";
constexpr int kOtherProgramMs = static_cast<int>(std::chrono::milliseconds(ktest::kOtherProgramLimit).count());

// Waits until nothing names `text` and `folder` is empty: each look comes
// once the programs that still named it have ended (on their own process
// descriptors); only a hung program meets the host-time bound.
bool AwaitNothingLeft(const std::string& text, const std::string& folder) {
  const auto deadline = std::chrono::steady_clock::now() + ktest::kOtherProgramLimit;
  for (;;) {
    const std::vector<int> left = ktest::ProcessesNaming(text);
    std::error_code error;
    if (left.empty()) return std::filesystem::is_empty(folder, error);
    const auto rest =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (rest.count() <= 0 || !ktest::AwaitProcessesEnd(left, rest)) return false;
  }
}

// Waits, an X round trip between looks, until the application's tray icon
// (or any window of its title) shows on the display: its program has started.
bool AwaitApplicationWindow(ktest::XTestInput& screen) {
  return screen.WaitUntil([&] { return !screen.FindAllByTitle(kTitle).empty(); }, kOtherProgramMs);
}

// The sizes ("600x356") of the viewable windows of the application's title.
std::vector<std::string> ApplicationWindowSizes(ktest::XTestInput& screen) {
  std::vector<std::string> sizes;
  for (unsigned long w : screen.FindAllByTitle(kTitle)) {
    ktest::XTestInput::Rect r;
    if (screen.RootRect(w, &r)) sizes.push_back(std::to_string(r.width) + "x" + std::to_string(r.height));
  }
  return sizes;
}

// What a run-app run to its end said (standard error too) and its exit
// code. One that starts a machine of its own instead is stopped at once
// (code -1): it would run until it is ended.
struct Said {
  int code = -1000;
  std::string text;
};
Said RunAppToItsEnd(const std::vector<std::string>& options, const std::vector<std::string>& environment) {
  std::vector<std::string> argv = {"/bin/bash", "-c", "exec /bin/bash \"$0\" \"$@\" 2>&1", RunApp(), "--build",
                                   BuildFolder()};
  argv.insert(argv.end(), options.begin(), options.end());
  Said said;
  ktest::ChildProgram runApp;
  if (!runApp.Start(argv, environment)) return said;
  std::string line;
  while ((line = runApp.Line()).rfind("<ended", 0) != 0 && line.rfind("<no line", 0) != 0) {
    said.text += line + "\n";
    if (line.rfind("run-app: kestrel-host ", 0) == 0) {
      kill(runApp.Pid(), SIGTERM);
      runApp.Wait();
      said.code = -1;
      return said;
    }
  }
  said.text += line + "\n";
  said.code = runApp.Wait();
  return said;
}

// The pid of run-app's host once run-app says it is ready; 0 when run-app
// ended or fell silent first (`line`: the last line it said).
int AwaitHostReady(ktest::ChildProgram& runApp, std::string* line) {
  int host = 0;
  do {
    *line = runApp.Line();
  } while (std::sscanf(line->c_str(), "run-app: kestrel-host %d is ready", &host) != 1 && line->rfind("<", 0) != 0);
  return host;
}

// Whether the process runs (a zombie, ended but not waited for, does not).
bool Runs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t state = text.rfind(") ");
  return state != std::string::npos && state + 2 < text.size() && text[state + 2] != 'Z';
}

TEST(RunAppTest, ScreenshotIsTheMainWindow) {
  ktest::XvfbServer probe;
  if (!probe.Start()) GTEST_SKIP() << "no Xvfb";
  const ktest::TemporaryFolder temporary("/tmp/kestrel-run-app-test-XXXXXX");
  const ktest::TemporaryFolder out("/tmp/kestrel-run-app-shot-XXXXXX");
  ASSERT_FALSE(temporary.Path().empty());
  ASSERT_FALSE(out.Path().empty());
  const std::string png = out.Path() + "/main.png";

  ktest::ChildProgram runApp;
  ASSERT_TRUE(runApp.Start({"/bin/bash", RunApp(), "--build", BuildFolder(),
                            "--screenshot", png},
                           {"TMPDIR=" + temporary.Path()}));
  ASSERT_EQ(runApp.Wait(), 0);

  // The main window is the skin's main picture in size.
  const Size expected = JpegSize(BuildFolder() + "/OrvaneAudioCenter/Skin/main.jpg");
  ASSERT_GT(expected.width, 100);
  const Size saved = PngSize(png);
  EXPECT_EQ(saved.width, expected.width);
  EXPECT_EQ(saved.height, expected.height);
  EXPECT_TRUE(std::filesystem::is_empty(temporary.Path()))
      << "run-app's and the host's folders are gone; left:\n" << ktest::WhatIsLeftIn(temporary.Path());
}

TEST(RunAppTest, ExitsWithAFailureAndLeavesNothingWhenTheHostDies) {
  ktest::XvfbServer display;
  if (!display.Start()) GTEST_SKIP() << "no Xvfb";
  const ktest::TemporaryFolder temporary("/tmp/kestrel-run-app-test-XXXXXX");
  ASSERT_FALSE(temporary.Path().empty());

  ktest::ChildProgram runApp;
  ASSERT_TRUE(runApp.Start({"/bin/bash", RunApp(), "--build", BuildFolder()},
                           {"DISPLAY=" + display.display(), "TMPDIR=" + temporary.Path()}));
  std::string line;
  const int hostPid = AwaitHostReady(runApp, &line);
  ASSERT_GT(hostPid, 0) << line;

  ASSERT_EQ(kill(hostPid, SIGKILL), 0);
  EXPECT_NE(runApp.Wait(), 0) << "the host's death is a failure";
  EXPECT_TRUE(std::filesystem::is_empty(temporary.Path()))
      << "run-app's and the host's folders are gone; left:\n" << ktest::WhatIsLeftIn(temporary.Path());
}

// The application crashing (here: killed by a signal) is a failure that
// run-app names, not a normal end.
TEST(RunAppTest, ExitsWithAFailureWhenTheApplicationDiesOfASignal) {
  ktest::XvfbServer display;
  if (!display.Start()) GTEST_SKIP() << "no Xvfb";
  const ktest::TemporaryFolder temporary("/tmp/kestrel-run-app-test-XXXXXX");
  ASSERT_FALSE(temporary.Path().empty());

  // Its messages to standard error as well.
  ktest::ChildProgram runApp;
  ASSERT_TRUE(runApp.Start({"/bin/bash", "-c", "exec /bin/bash \"$0\" \"$@\" 2>&1", RunApp(), "--build",
                            BuildFolder()},
                           {"DISPLAY=" + display.display(), "TMPDIR=" + temporary.Path()}));
  // The visible copy: its command line is the program's path alone (the
  // monitor copy's adds "-usb_monitor").
  const std::string visible =
      std::string("KESTREL_START_COMMAND_LINE=\"C:\\Program Files\\Orvane\\OrvaneAudioCenter.exe\"") + '\0';
  ktest::XTestInput screen(display.display());
  ASSERT_TRUE(screen.ok());
  ASSERT_TRUE(AwaitApplicationWindow(screen)) << "the application showed no window";
  const std::vector<int> found = ktest::ProcessesNaming(visible, temporary.Path());
  ASSERT_EQ(found.size(), 1u) << "the application did not start";

  ASSERT_EQ(kill(found[0], SIGKILL), 0);
  std::string line, said;
  while ((line = runApp.Line()).rfind("<ended", 0) != 0) said += line + "\n";
  EXPECT_NE(runApp.Wait(), 0) << "the application's death is a failure";
  EXPECT_NE(said.find("the application died of signal 9"), std::string::npos) << said;
  EXPECT_TRUE(AwaitNothingLeft(temporary.Path(), temporary.Path()))
      << "run-app leaves no program or folder; left:\n" << ktest::WhatIsLeftIn(temporary.Path());
}

TEST(RunAppTest, KilledOutrightItLeavesNoProgramOrFolder) {
  ktest::XvfbServer display;
  if (!display.Start()) GTEST_SKIP() << "no Xvfb";
  const ktest::TemporaryFolder temporary("/tmp/kestrel-run-app-test-XXXXXX");
  const ktest::TemporaryFolder files("/tmp/kestrel-run-app-files-XXXXXX");
  ASSERT_FALSE(temporary.Path().empty());
  ASSERT_FALSE(files.Path().empty());
  ktest::WavAudio tone;
  tone.sampleRate = 48000;
  tone.channels = 2;
  for (double s : ktest::Sine(1000, 48000, 48000, 0.1)) tone.samples.insert(tone.samples.end(), {s, s});
  ktest::WriteWav(files.Path() + "/tone.wav", tone);

  ktest::ChildProgram runApp;
  ASSERT_TRUE(runApp.Start({"/bin/bash", RunApp(), "--build", BuildFolder(), "--play",
                            files.Path() + "/tone.wav"},
                           {"DISPLAY=" + display.display(), "TMPDIR=" + temporary.Path()}));
  std::string line;
  const int hostPid = AwaitHostReady(runApp, &line);
  ASSERT_GT(hostPid, 0) << line;
  // The host, the player and the application joined it (each names the machine's socket).
  const std::string socket = "KESTREL_START_HOST_SOCKET=" + temporary.Path();
  ktest::XTestInput screen(display.display());
  ASSERT_TRUE(screen.ok());
  ASSERT_TRUE(AwaitApplicationWindow(screen)) << "the application showed no window";
  ASSERT_GE(ktest::ProcessesNaming(socket).size(), 2u) << "the player and the application did not start";

  ASSERT_EQ(kill(runApp.Pid(), SIGKILL), 0);
  runApp.Wait();
  EXPECT_TRUE(AwaitNothingLeft(temporary.Path(), temporary.Path()))
      << "run-app's programs and folders stay:\n" << ktest::WhatIsLeftIn(temporary.Path());
}

TEST(RunAppTest, KeepsTheLogOfEitherProduct) {
  ktest::XvfbServer probe;
  if (!probe.Start()) GTEST_SKIP() << "no Xvfb";
  const struct {
    const char *product, *ids;
  } products[] = {{"201", "VID_7E21&PID_2C41"}, {"202", "VID_7E21&PID_2C5A"}};
  for (const auto& [product, ids] : products) {
    SCOPED_TRACE(product);
    const ktest::TemporaryFolder temporary("/tmp/kestrel-run-app-test-XXXXXX");
    const ktest::TemporaryFolder out("/tmp/kestrel-run-app-shot-XXXXXX");
    ASSERT_FALSE(temporary.Path().empty());
    ASSERT_FALSE(out.Path().empty());
    ktest::ChildProgram runApp;
    ASSERT_TRUE(runApp.Start({"/bin/bash", RunApp(), "--build", BuildFolder(),
                              "--product", product, "--log", out.Path() + "/app.log", "--screenshot",
                              out.Path() + "/main.png"},
                             {"TMPDIR=" + temporary.Path()}));
    ASSERT_EQ(runApp.Wait(), 0);
    const std::vector<uint8_t> log = FileBytes(out.Path() + "/app.log");
    // The application logs the device it found: this product's.
    const std::string device = ids;
    EXPECT_NE(std::search(log.begin(), log.end(), device.begin(), device.end()), log.end())
        << "the kept log (" << log.size() << " bytes) names no " << device;
  }
}

// Run again on the display (as a person clicks the shortcut again), run-app
// starts the program again on the running one's machine: the first copy's
// main window shows beside its one tray icon, the second run-app ends with
// the copy's status and the first runs on. A machine of its own asked for
// beside it neither takes nor ends the first one's name for the display; a
// name whose host is gone is passed over and replaced; the first one's end
// removes it.
TEST(RunAppTest, RunAgainItStartsTheProgramAgainOnTheRunningMachine) {
  ktest::XvfbServer display;
  if (!display.Start()) GTEST_SKIP() << "no Xvfb";
  const ktest::TemporaryFolder temporary("/tmp/kestrel-run-app-test-XXXXXX");
  const ktest::TemporaryFolder runtime("/tmp/kestrel-run-app-runtime-XXXXXX");
  ASSERT_FALSE(temporary.Path().empty());
  ASSERT_FALSE(runtime.Path().empty());
  const std::vector<std::string> environment = {"DISPLAY=" + display.display(), "TMPDIR=" + temporary.Path(),
                                                "XDG_RUNTIME_DIR=" + runtime.Path()};
  // A name left for this display by a run-app whose host is gone (the
  // process named still runs: this test).
  const std::string machines = runtime.Path() + "/kestrel-machines-" + std::to_string(getuid());
  ASSERT_EQ(mkdir(machines.c_str(), 0700), 0);
  std::ofstream(machines + "/display-" + display.display())
      << "pid=" << getpid() << "\nsocket=" << runtime.Path() << "/gone\nstate=" << runtime.Path()
      << "\nbuild=" << BuildFolder() << "\nfamily=r307\nproduct=201\n";

  ktest::ChildProgram first;
  ASSERT_TRUE(first.Start({"/bin/bash", RunApp(), "--build", BuildFolder()}, environment));
  std::string line;
  int firstHost = 0;
  do {
    line = first.Line();
    std::sscanf(line.c_str(), "run-app: kestrel-host %d is ready", &firstHost);
  } while (line.rfind("run-app: the application's group ", 0) != 0 && line.rfind("<", 0) != 0);
  ASSERT_GT(firstHost, 0) << line;
  const std::string onTheFirst = "again on the machine of run-app " + std::to_string(first.Pid()) + "\n";

  Said again = RunAppToItsEnd({}, environment);
  ASSERT_EQ(again.code, 0) << again.text;
  EXPECT_NE(again.text.find(onTheFirst), std::string::npos) << again.text;
  const Size main = JpegSize(BuildFolder() + "/OrvaneAudioCenter/Skin/main.jpg");
  const std::string mainSize = std::to_string(main.width) + "x" + std::to_string(main.height);
  ktest::XTestInput screen(display.display());
  ASSERT_TRUE(screen.ok());
  std::vector<std::string> windows;
  screen.WaitUntil(
      [&] {
        windows = ApplicationWindowSizes(screen);
        return std::count(windows.begin(), windows.end(), mainSize) == 1;
      },
      kOtherProgramMs);
  ASSERT_EQ(std::count(windows.begin(), windows.end(), mainSize), 1) << "the first copy's main window did not show";
  EXPECT_EQ(windows.size(), 2u) << "a second tray icon or main window shows: " << ::testing::PrintToString(windows);
  EXPECT_TRUE(Runs(first.Pid())) << "the first run-app ended";

  // A machine of its own, ended while the first one runs.
  {
    ktest::ChildProgram beside;
    ASSERT_TRUE(beside.Start({"/bin/bash", RunApp(), "--build", BuildFolder(), "--new-machine"}, environment));
    const int host = AwaitHostReady(beside, &line);
    EXPECT_GT(host, 0) << line;
    EXPECT_NE(host, firstHost);
    kill(beside.Pid(), SIGTERM);
    beside.Wait();
  }
  again = RunAppToItsEnd({"--again"}, environment);
  EXPECT_EQ(again.code, 0) << again.text;
  EXPECT_NE(again.text.find(onTheFirst), std::string::npos) << again.text;
  EXPECT_TRUE(Runs(first.Pid())) << "the first run-app ended";

  // Ended, it has ended every program of its machine (the copies the second
  // starts left too) and removed its folders: nothing is left to wait for.
  kill(first.Pid(), SIGTERM);
  first.Wait();
  EXPECT_EQ(ktest::WhatIsLeftIn(runtime.Path()), "") << "the name of the first one's machine stays";
  EXPECT_EQ(ktest::WhatIsLeftIn(temporary.Path()), "") << "run-app's and the host's folders or programs stay";
}

// --again starts nothing of its own: with no machine on the display, or
// with what only a machine of its own can honour, it fails saying why.
TEST(RunAppTest, AgainFailsSayingWhyWhereNoMachineCanTakeIt) {
  const ktest::TemporaryFolder temporary("/tmp/kestrel-run-app-test-XXXXXX");
  const ktest::TemporaryFolder runtime("/tmp/kestrel-run-app-runtime-XXXXXX");
  ASSERT_FALSE(temporary.Path().empty());
  ASSERT_FALSE(runtime.Path().empty());
  const struct {
    std::vector<std::string> options;
    const char* says;
  } cases[] = {
      {{"--again"}, "no run-app's machine runs on display :0"},
      {{"--again", "--record", temporary.Path() + "/out.wav"}, "cannot honour --record"},
      {{"--again", "--new-machine"}, "--again or --new-machine, not both"},
  };
  for (const auto& [options, says] : cases) {
    SCOPED_TRACE(says);
    const Said said = RunAppToItsEnd(
        options, {"DISPLAY=:0", "TMPDIR=" + temporary.Path(), "XDG_RUNTIME_DIR=" + runtime.Path()});
    EXPECT_GT(said.code, 0) << said.text;
    EXPECT_NE(said.text.find(says), std::string::npos) << said.text;
  }
  EXPECT_TRUE(std::filesystem::is_empty(temporary.Path()));
  EXPECT_TRUE(std::filesystem::is_empty(runtime.Path()));
}

}  // namespace
