// scripts/run-app as a person runs it: when the machine's host dies under the
// application, or the application dies of a signal, run-app says so with a
// failure and leaves nothing behind, and
// killed outright it leaves nothing either; its screenshot is the main
// window, not the tray icon that carries its title; it keeps the log of
// either product.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_program.h"
#include "tests/support/machine_wait.h"
#include "tests/support/run_program.h"
#include "tests/support/served_machine.h"
#include "tests/support/signal_generators.h"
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

// The processes run-app started leave no signal of their own but /proc: it
// is looked at every 50 ms.
void PauseBetweenLooks() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

// Waits (host time, bounded) until nothing names `text` and `folder` is empty.
bool AwaitNothingLeft(const std::string& text, const std::string& folder) {
  return ktest::WaitForOtherSide(
      [&] {
        std::error_code error;
        return ktest::ProcessesNaming(text).empty() && std::filesystem::is_empty(folder, error);
      },
      PauseBetweenLooks);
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
  EXPECT_TRUE(std::filesystem::is_empty(temporary.Path())) << "run-app's and the host's folders are gone";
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
  int hostPid = 0;
  do {
    line = runApp.Line();
  } while (std::sscanf(line.c_str(), "run-app: kestrel-host %d is ready", &hostPid) != 1 &&
           line.rfind("<ended", 0) != 0);
  ASSERT_GT(hostPid, 0) << line;

  ASSERT_EQ(kill(hostPid, SIGKILL), 0);
  EXPECT_NE(runApp.Wait(), 0) << "the host's death is a failure";
  EXPECT_TRUE(std::filesystem::is_empty(temporary.Path())) << "run-app's and the host's folders are gone";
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
  std::vector<int> found;
  ktest::WaitForOtherSide(
      [&] { return (found = ktest::ProcessesNaming(visible, temporary.Path())).size() == 1; }, PauseBetweenLooks);
  ASSERT_EQ(found.size(), 1u) << "the application did not start";

  ASSERT_EQ(kill(found[0], SIGKILL), 0);
  std::string line, said;
  while ((line = runApp.Line()).rfind("<ended", 0) != 0) said += line + "\n";
  EXPECT_NE(runApp.Wait(), 0) << "the application's death is a failure";
  EXPECT_NE(said.find("the application died of signal 9"), std::string::npos) << said;
  EXPECT_TRUE(AwaitNothingLeft(temporary.Path(), temporary.Path())) << "run-app leaves no program or folder";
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
  int hostPid = 0;
  do {
    line = runApp.Line();
  } while (std::sscanf(line.c_str(), "run-app: kestrel-host %d is ready", &hostPid) != 1 &&
           line.rfind("<ended", 0) != 0);
  ASSERT_GT(hostPid, 0) << line;
  // The host, the player and the application joined it (each names the machine's socket).
  const std::string socket = "KESTREL_START_HOST_SOCKET=" + temporary.Path();
  ktest::WaitForOtherSide([&] { return ktest::ProcessesNaming(socket).size() >= 2; }, PauseBetweenLooks);
  ASSERT_GE(ktest::ProcessesNaming(socket).size(), 2u) << "the player and the application did not start";

  ASSERT_EQ(kill(runApp.Pid(), SIGKILL), 0);
  runApp.Wait();
  EXPECT_TRUE(AwaitNothingLeft(temporary.Path(), temporary.Path()))
      << ktest::ProcessesNaming(temporary.Path()).size() << " programs of run-app stay; folder empty: "
      << std::filesystem::is_empty(temporary.Path());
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

}  // namespace
