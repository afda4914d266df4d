// scripts/run-app as a person runs it: when the machine's host dies under the
// application, run-app says so with a failure and leaves nothing behind; its
// screenshot is the main window, not the tray icon that carries its title.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/child_program.h"
#include "tests/support/served_machine.h"
#include "tests/support/xvfb_server.h"

namespace {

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

TEST(RunAppTest, ScreenshotIsTheMainWindow) {
  ktest::XvfbServer probe;
  if (!probe.Start()) GTEST_SKIP() << "no Xvfb";
  const ktest::TemporaryFolder temporary("/tmp/kestrel-run-app-test-XXXXXX");
  const ktest::TemporaryFolder out("/tmp/kestrel-run-app-shot-XXXXXX");
  ASSERT_FALSE(temporary.Path().empty());
  ASSERT_FALSE(out.Path().empty());
  const std::string png = out.Path() + "/main.png";

  ktest::ChildProgram runApp;
  ASSERT_TRUE(runApp.Start({"/bin/bash", KESTREL_SOURCE_DIR "/scripts/run-app", "--build", KESTREL_BUILD_DIR,
                            "--screenshot", png},
                           {"TMPDIR=" + temporary.Path()}));
  ASSERT_EQ(runApp.Wait(std::chrono::seconds(120)), 0);

  // The main window is the skin's main picture in size.
  const Size expected = JpegSize(KESTREL_BUILD_DIR "/OrvaneAudioCenter/Skin/main.jpg");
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
  ASSERT_TRUE(runApp.Start({"/bin/bash", KESTREL_SOURCE_DIR "/scripts/run-app", "--build", KESTREL_BUILD_DIR},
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

}  // namespace
