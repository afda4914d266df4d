// Version, names, environment, folders and code pages as our programs read
// them, with the buffer-size answers they check.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/win32_fixture.h"

namespace {

using SystemInfoTest = ktest::Win32Test;

TEST_F(SystemInfoTest, VersionFollowsTheMachineSetting) {
  // Each row gives a version setting and what the calls below must then report.
  struct Case {
    w32sim::WindowsVersion version;
    DWORD major, minor;
    char servicePack;  // last character of szCSDVersion ("Service Pack N"), 0 when none
    bool vistaWdm;     // the driver sees a Vista-or-later kernel
  } cases[] = {
      {w32sim::WindowsVersion::XP, 5, 1, '3', false},
      {w32sim::WindowsVersion::Vista, 6, 0, '2', true},
      {w32sim::WindowsVersion::Seven, 6, 1, '1', true},
      {w32sim::WindowsVersion::Eight, 6, 2, 0, true},
  };
  for (const Case& c : cases) {
    w32sim::SetWindowsVersion(c.version);
    // GetVersion packs the major version in the low byte and the minor in the next byte. A clear
    // top bit marks the NT family.
    DWORD packed = GetVersion();
    EXPECT_EQ(LOBYTE(packed), c.major);
    EXPECT_EQ(HIBYTE(LOWORD(packed)), c.minor);
    EXPECT_EQ(packed & 0x80000000u, 0u) << "NT";
    OSVERSIONINFOEXA ex = {};
    ex.dwOSVersionInfoSize = sizeof(ex);
    // The larger EX structure is passed through the base pointer, and dwOSVersionInfoSize tells
    // the call which structure it received.
    ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&ex)));
    EXPECT_EQ(ex.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
    EXPECT_EQ(ex.dwMajorVersion, c.major);
    EXPECT_EQ(ex.dwMinorVersion, c.minor);
    std::string pack = ex.szCSDVersion;
    // An empty szCSDVersion, as in the Eight row, compares as 0.
    EXPECT_EQ(pack.empty() ? 0 : pack.back(), c.servicePack);
    // Asking for WDM 6.0 succeeds only on the Vista-or-later rows. WDM 1.0x20 succeeds on all
    // four.
    EXPECT_EQ(IoIsWdmVersionAvailable(6, 0) != FALSE, c.vistaWdm);
    EXPECT_TRUE(IoIsWdmVersionAvailable(1, 0x20));
  }
  w32sim::ResetUserMode();
  OSVERSIONINFOA plain = {};
  plain.dwOSVersionInfoSize = sizeof(plain);
  ASSERT_TRUE(GetVersionExA(&plain));
  // After ResetUserMode the minor version is 1, the version the Seven row reports.
  EXPECT_EQ(plain.dwMinorVersion, 1u) << "Windows 7 by default";
  // A size of 100 matches neither structure, so the call fails.
  plain.dwOSVersionInfoSize = 100;
  EXPECT_FALSE(GetVersionExA(&plain));
  // wow64 starts TRUE so that the call must actually clear it.
  BOOL wow64 = TRUE;
  EXPECT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
  EXPECT_FALSE(wow64);
}

TEST_F(SystemInfoTest, StringAnswersTellTheSizeTheyNeed) {
  char buffer[64];
  DWORD size = 4;
  // "KESTREL-PC" is 10 characters. A size of 4 fails with ERROR_BUFFER_OVERFLOW and sets size to
  // 11, counting the NUL. On success, size is 10, without the NUL.
  EXPECT_FALSE(GetComputerNameA(buffer, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
  EXPECT_EQ(size, 11u);
  size = sizeof buffer;
  EXPECT_TRUE(GetComputerNameA(buffer, &size));
  EXPECT_STREQ(buffer, "KESTREL-PC");
  EXPECT_EQ(size, 10u);

  // If the buffer is too small, the return is the size needed with the NUL (11). On success it is
  // the length without the NUL (10). "C:\Windows\system32" is 19 characters by the same rule.
  EXPECT_EQ(GetWindowsDirectoryA(buffer, 5), 11u);
  EXPECT_EQ(GetWindowsDirectoryA(buffer, sizeof buffer), 10u);
  EXPECT_STREQ(buffer, "C:\\Windows");
  EXPECT_EQ(GetSystemDirectoryA(buffer, sizeof buffer), 19u);
  EXPECT_STREQ(buffer, "C:\\Windows\\system32");
  GetTempPathA(sizeof buffer, buffer);
  // The temporary path is checked to end in a backslash.
  EXPECT_EQ(std::string(buffer).back(), '\\');
}

TEST_F(SystemInfoTest, EnvironmentIgnoresCaseAndExpands) {
  char buffer[128];
  // The variable name is matched ignoring case.
  EXPECT_EQ(GetEnvironmentVariableA("systemroot", buffer, sizeof buffer), 10u);
  EXPECT_STREQ(buffer, "C:\\Windows");
  EXPECT_EQ(GetEnvironmentVariableA("NO_SUCH_VARIABLE", buffer, sizeof buffer), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
  ASSERT_TRUE(SetEnvironmentVariableA("KvHome", "D:\\kv"));
  // A buffer of 3 is too small for "D:\kv". The return is 6, the 5 characters plus the NUL.
  EXPECT_EQ(GetEnvironmentVariableA("KVHOME", buffer, 3), 6u);
  // The undefined %none% and the lone trailing % stay as written. The returned count includes the
  // NUL.
  DWORD needed = ExpandEnvironmentStringsA("%KvHome%\\log %none% 100%", buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "D:\\kv\\log %none% 100%");
  EXPECT_EQ(needed, std::string(buffer).size() + 1);
  // A null value deletes the variable.
  ASSERT_TRUE(SetEnvironmentVariableA("KvHome", nullptr));
  EXPECT_EQ(GetEnvironmentVariableA("KvHome", buffer, sizeof buffer), 0u);
}

TEST_F(SystemInfoTest, SystemMessagesForErrorCodes) {
  LPSTR text = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the call stores an allocated pointer through the buffer
  // argument. That is why &text is cast to LPSTR.
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
                                ERROR_FILE_NOT_FOUND, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                reinterpret_cast<LPSTR>(&text), 0, nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(length, std::string(text).size());
  // The length excludes the NUL, and the message ends in CRLF.
  EXPECT_EQ(std::string(text).substr(length - 2), "\r\n");
  EXPECT_EQ(LocalFree(text), nullptr);
  char small[8];
  // An 8-byte buffer cannot hold the message, so the call fails with ERROR_INSUFFICIENT_BUFFER.
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_FILE_NOT_FOUND, 0, small, sizeof small, nullptr),
            0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // A code with no message gives ERROR_MR_MID_NOT_FOUND.
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0x1234567, 0, small, sizeof small, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
}

TEST_F(SystemInfoTest, CodePage1252RoundTripsAndMarksWhatItLacks) {
  const char ansi[] = "caf\xE9 \x80 \x93x\x94";
  WCHAR wide[32];
  // With a length of -1 the count includes the terminator: 10 bytes plus the NUL gives 11 units.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, ansi, -1, nullptr, 0), 11);
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, ansi, -1, wide, 32), 11);
  EXPECT_EQ(std::u16string(wide), u"caf\u00E9 \u20AC \u201Cx\u201D");
  // Room for 5 units is too little, so nothing is returned.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, ansi, -1, wide, 5), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  char back[32];
  BOOL usedDefault = TRUE;
  // Converting back reproduces the original bytes, and usedDefault is cleared.
  ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, wide, -1, back, 32, nullptr, &usedDefault), 11);
  EXPECT_STREQ(back, ansi);
  EXPECT_FALSE(usedDefault);
  // A character that code page 1252 lacks becomes '?' and sets usedDefault. An explicit count of 2
  // yields 2 bytes with no terminator.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u4E2D!", 2, back, 32, nullptr, &usedDefault), 2);
  EXPECT_EQ(std::string(back, 2), "?!");
  EXPECT_TRUE(usedDefault);
  // UTF-8, and the ANSI page switched to it.
  w32sim::SetAnsiCodePage(CP_UTF8);
  // With the ANSI page switched to UTF-8, CP_ACP decodes these 3 bytes as one UTF-16 unit.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "\xE2\x82\xAC", 3, wide, 32), 1);
  EXPECT_EQ(wide[0], u'\u20AC');
  // A lone lead byte with MB_ERR_INVALID_CHARS fails with ERROR_NO_UNICODE_TRANSLATION.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xC3", 1, wide, 32), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
}

}  // namespace
