// The application object's pieces in this test's process: how it reads its
// role from the command line, how it starts the monitor copy and the HID
// watcher (the program by name, its path quoted in the command line), and
// which files the uninstall clean-up deletes.
#include "app/shell/orvane_audio_center_app.h"

#include <gtest/gtest.h>
#include <w32sim/processes.h>

#include <string>

#include "app/shell/common/product_table.h"
#include "tests/app/support/app_files_fixture.h"

namespace {

TEST(OrvaneAudioCenterAppTest, TheRoleIsTheFirstArgumentAsWritten) {
  const struct {
    const char* commandLine;
    const char* first;
  } cases[] = {
      {"", ""},
      {nullptr, ""},
      {"   ", ""},
      {"-usb_monitor", "-usb_monitor"},
      {"  -uninstall  -usb_monitor", "-uninstall"},
      {"\"HiFiMode\" x", "HiFiMode"},
      {"\"-show_trayicon", "-show_trayicon"},
      {"-USB_MONITOR", "-USB_MONITOR"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(COrvaneAudioCenterApp::FirstArgument(c.commandLine), c.first) << (c.commandLine ? c.commandLine : "null");
  }
}

class AppStartsTest : public apptest::AppFilesTest {
 protected:
  void SetUp() override {
    AppFilesTest::SetUp();
    w32sim::ClearLaunchRequests();
  }
  void TearDown() override {
    w32sim::ClearLaunchRequests();
    SetProductCode(0);
    AppFilesTest::TearDown();
  }
  COrvaneAudioCenterApp app_;
};

// (The process keeps the Windows version it first saw: Windows 7, the
// branch that starts it shown normally.)
TEST_F(AppStartsTest, TheMonitorCopyIsStartedByNameWithTheQuotedPath) {
  app_.InvokeKvUsbMonitor();
  const std::vector<w32sim::LaunchRequest> launches = w32sim::LaunchRequests();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].call, "CreateProcess");
  EXPECT_EQ(launches[0].file, apptest::kProgramPath);
  EXPECT_EQ(launches[0].commandLine, std::string("\"") + apptest::kProgramPath + "\" -usb_monitor");
  EXPECT_EQ(launches[0].show, SW_SHOWNORMAL);
}

TEST_F(AppStartsTest, TheHidWatcherStartsForTheFirstProductOnly) {
  const struct {
    int product;
    int flag;
    bool starts;
  } cases[] = {{201, 1, true}, {201, 0, false}, {202, 1, false}};
  for (const auto& c : cases) {
    SetProductCode(c.product);
    w32sim::ClearLaunchRequests();
    app_.InvokeWatchHID(c.flag);
    const std::vector<w32sim::LaunchRequest> launches = w32sim::LaunchRequests();
    ASSERT_EQ(launches.size(), c.starts ? 1u : 0u) << c.product << " " << c.flag;
    if (!c.starts) continue;
    EXPECT_EQ(launches[0].call, "ShellExecute");
    EXPECT_EQ(launches[0].operation, "Open");
    EXPECT_EQ(launches[0].file, "C:\\Windows\\system\\Kestreleye.exe");
    EXPECT_EQ(launches[0].commandLine,
              std::string("\"C:\\Windows\\system\\Kestreleye.exe\" /\"") + apptest::kProgramPath + "\"");
    EXPECT_EQ(launches[0].show, SW_SHOWNORMAL);
  }
}

TEST_F(AppStartsTest, UninstallDeletesTheFolderFilesButNotItsSubFolders) {
  const std::string folder = "C:\\Users\\kestrel\\AppData\\Roaming\\ORVANE\\T\\";
  ASSERT_TRUE(MakeSureDirectoryPathExists((folder + "AppMode\\").c_str()));
  for (const char* name : {"a.dll", "PARAMS_ORVANE.DAT"}) {
    ASSERT_TRUE(WritePrivateProfileStringA("x", "y", "z", (folder + name).c_str()));
  }
  ASSERT_TRUE(WritePrivateProfileStringA("x", "y", "z", (folder + "AppMode\\kept.ini").c_str()));
  DeleteUnusedFiles(folder);
  EXPECT_FALSE(Exists(folder + "a.dll"));
  EXPECT_FALSE(Exists(folder + "PARAMS_ORVANE.DAT"));
  EXPECT_TRUE(Exists(folder + "AppMode\\kept.ini"));
}

}  // namespace
