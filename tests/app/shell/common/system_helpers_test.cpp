// The system helpers: version classes, the driver INI's place, a file's
// version text, text shortening and the broadcaster.
#include "app/shell/common/system_helpers.h"

#include <gtest/gtest.h>

#include <cstring>

#include "app/shell/common/usb_eye_func.h"
#include "tests/app/support/app_files_fixture.h"
#include "tests/support/user_fixture.h"

namespace {

TEST(OsVersionClassTest, PlatformAndVersionSelectTheClass) {
  struct Case {
    DWORD platform, major, minor;
    const char* servicePack;
    int expected;
  } cases[] = {
      {1, 4, 0, "", 0},     {1, 4, 10, " B", 1},  {1, 4, 10, " A", 2},  {1, 4, 90, "", 3},
      {1, 5, 0, "", 20},    {2, 3, 51, "", 4},    {2, 4, 0, "", 4},     {2, 5, 0, "", 5},
      {2, 5, 1, "", 6},     {2, 5, 2, "", 6},     {2, 6, 0, "", 7},     {2, 6, 2, "", 7},
      {2, 10, 0, "", 7},    {0, 6, 1, "", 20},
  };
  for (const Case& c : cases) {
    // Only the platform, the version numbers and the service-pack text are set; every other field
    // stays zero.
    OSVERSIONINFOA info = {};
    info.dwPlatformId = c.platform;
    info.dwMajorVersion = c.major;
    info.dwMinorVersion = c.minor;
    std::strcpy(info.szCSDVersion, c.servicePack);
    EXPECT_EQ(ClassifyOsVersion(info), c.expected) << c.platform << " " << c.major << "." << c.minor;
  }
}

class SystemHelpersTest : public apptest::AppFilesTest {};

// A machine reporting Windows 8 passes every "or later" check. After the report switches to Vista,
// the Windows 7 check fails, so that answer is read again on each call.
TEST_F(SystemHelpersTest, WindowsEightReportTakesEveryVistaPath) {
  w32sim::SetWindowsVersion(w32sim::WindowsVersion::Eight);
  EXPECT_EQ(GetOsVersionClass(), OS_CLASS_VISTA);
  EXPECT_TRUE(IsOsVistaOrLater());
  EXPECT_TRUE(IsOsWindows7OrLater());
  EXPECT_TRUE(IsOsWindows8OrLater());
  w32sim::SetWindowsVersion(w32sim::WindowsVersion::Vista);
  EXPECT_FALSE(IsOsWindows7OrLater()) << "the minor version is asked afresh";
  EXPECT_FALSE(IsWow64()) << "a 64-bit program";
}

// A null buffer returns 0. Without the .imi file, the path points into the system folder. Once
// kestrel.ini.imi exists in the Windows folder, it is chosen instead.
TEST_F(SystemHelpersTest, DriverIniPrefersTheImiFileInTheWindowsFolder) {
  EXPECT_EQ(GetDriverIniPath(nullptr), 0);
  char path[MAX_PATH];
  ASSERT_EQ(GetDriverIniPath(path), 1);
  EXPECT_STREQ(path, "C:\\Windows\\system\\kestrel.ini");
  ASSERT_TRUE(MakeSureDirectoryPathExists("C:\\Windows\\"));
  WriteWhole("C:\\Windows\\kestrel.ini.imi", "[KV_LOG]\r\nOUTPUT_LOG=1\r\n");
  ASSERT_EQ(GetDriverIniPath(path), 1);
  EXPECT_STREQ(path, "C:\\Windows\\kestrel.ini.imi");
}

// A revision below ten gets a leading zero, so 7 becomes "07" while 15 stays "15". The other
// numbers are never padded.
TEST_F(SystemHelpersTest, FileVersionTextPadsTheLastNumberBelowTen) {
  struct Case {
    const char* path;
    uint16_t major, minor, build, revision;
    const char* text;
  } cases[] = {
      {"C:\\Windows\\system32\\Grapnel.dll", 1, 0, 3, 7, "1.0.3.07"},
      {"C:\\Windows\\system32\\GrapnelTwo.dll", 2, 11, 0, 15, "2.11.0.15"},
  };
  for (const Case& c : cases) {
    w32sim::ModuleDefinition module;
    module.path = c.path;
    w32sim::FileVersion version;
    version.major = c.major;
    version.minor = c.minor;
    version.build = c.build;
    version.revision = c.revision;
    module.version = version;
    // The module is registered just for the call and removed afterwards, so the second case cannot
    // find the first case's entry.
    w32sim::RegisterModule(module);
    std::string text;
    EXPECT_TRUE(GetFileVersionString(c.path, &text));
    EXPECT_EQ(text, c.text);
    w32sim::UnregisterModule(c.path);
  }
  // For an unknown file the call returns false and leaves the caller's text as it was.
  std::string text = "unchanged";
  EXPECT_FALSE(GetFileVersionString("C:\\Windows\\system32\\none.dll", &text));
  EXPECT_EQ(text, "unchanged");
}

// A text longer than n keeps n-2 characters and gets "...": "abcdef" with 4 becomes "ab...". With
// n=1 nothing is kept, so only the dots remain. A text no longer than n is returned unchanged.
TEST(TruncateWithEllipsisTest, KeepsNMinusTwoCharactersAndAddsDots) {
  const struct {
    const char* text;
    int n;
    const char* result;
  } cases[] = {
      {"abcdef", 4, "ab..."}, {"abcdef", 5, "abc..."}, {"abcdef", 6, "abcdef"},
      {"abcdef", 9, "abcdef"}, {"abcdef", 1, "..."},    {"", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TruncateWithEllipsis(c.text, c.n), c.result) << c.text << " " << c.n;
}

class BroadcastTest : public ktest::UserTest {};

// Broadcast returns 1 and queues the message with the same wParam and lParam in each top-level
// window. PM_REMOVE takes each copy out, and the windows are destroyed at the end.
TEST_F(BroadcastTest, ReachesEveryTopLevelWindow) {
  const UINT message = RegisterWindowMessageA("Kelvra HiFi Led Message");
  HWND first = MakeWindow("first"), second = MakeWindow("second");
  EXPECT_EQ(CUsbEyeFunc::GetInstance()->Broadcast(message, 1, 2), 1);
  for (HWND window : {first, second}) {
    MSG got;
    ASSERT_TRUE(PeekMessageA(&got, window, message, message, PM_REMOVE));
    EXPECT_EQ(got.wParam, 1u);
    EXPECT_EQ(got.lParam, 2);
  }
  DestroyWindow(first);
  DestroyWindow(second);
}

}  // namespace
