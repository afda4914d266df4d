// The process decision: executable names, the name lists and the settings
// key against what the library decides, and the log's tag filter.
#include <gtest/gtest.h>
#include <dsound.h>
#include <w32sim/modules.h>

#include <string>
#include <vector>

#include "hook/hook_entry.h"
#include "hook/hook_log.h"
#include "hook/hook_settings.h"
#include "tests/support/win32_fixture.h"

namespace {

// The per-user settings key the library reads. The fixture deletes it after each test, so values
// never carry over.
const char kKey[] = "Software\\Kelvra\\Hook";

class HookSettingsTest : public ktest::Win32Test {
 protected:
  void SetUp() override {
    Win32Test::SetUp();
    // Reset on both sides of each test, because the library's settings and process state are
    // global.
    ResetHookProcessState();
  }
  void TearDown() override {
    RegDeleteKeyA(HKEY_CURRENT_USER, kKey);
    ResetHookProcessState();
    Win32Test::TearDown();
  }
  // Sets the simulated process's main module to the given path. The executable name checked by the
  // library is taken from this module.
  static void RunAs(const char* executable) {
    w32sim::ModuleDefinition program;
    program.path = executable;
    w32sim::SetMainModule(program);
  }
  struct Value {
    const char* name;
    DWORD number;
  };
  // Writes each pair as REG_DWORD. Numeric settings need that type, because text values are
  // ignored, as the wrong-shape test shows.
  static void WriteSettings(const std::vector<Value>& values) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    for (const Value& v : values) {
      RegSetValueExA(key, v.name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v.number), sizeof(DWORD));
    }
    RegCloseKey(key);
  }
  static void WriteText(const char* name, const char* text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The length includes the terminating null, as REG_SZ data should.
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(strlen(text) + 1));
    RegCloseKey(key);
  }
};

TEST_F(HookSettingsTest, DecisionFollowsNamesListsAndSettings) {
  struct Case {
    const char* executable;
    std::vector<Value> values;
    bool rmaa, rightMark, voip, enable, hooked;
  };
  // The cases cover: hooking by default; Enable=0 turning it off; the shell never hooked, even
  // when enabled; the measuring programs, whatever their letter case and with a trailing digit,
  // hooked despite Enable=0 while EnableHook itself stays false; a VoIP program flagged and
  // hooked; and listed names left alone with EnableHook false.
  const Case cases[] = {
      {"C:\\Games\\Game.exe", {}, false, false, false, true, true},
      {"C:\\Games\\Game.exe", {{"Enable", 0}}, false, false, false, false, false},
      {"C:\\Windows\\Explorer.exe", {{"Enable", 1}}, false, false, false, false, false},
      {"C:\\Tools\\RMAA.exe", {{"Enable", 0}}, true, false, false, false, true},
      {"C:\\Tools\\rmaa6.exe", {}, true, false, false, true, true},
      {"C:\\Bench\\RightMark3DSoundBench.exe", {{"Enable", 0}}, false, true, false, false, true},
      {"C:\\Program Files\\Skype\\Skype.exe", {}, false, false, true, true, true},
      {"C:\\Program Files\\foobar2000\\FOOBAR2000.EXE", {}, false, false, false, false, false},
      {"C:\\Games\\pelionvantel.exe", {}, false, false, false, false, false},
      {"C:\\Games\\codwawmp.exe", {}, false, false, false, false, false},
      {"C:\\Games\\my.game.exe", {}, false, false, false, true, true},  // only the last extension goes
  };
  // Each case starts from reset settings and no key, so earlier values cannot leak. The key is
  // written before ReadHookConfig reads it.
  for (const Case& c : cases) {
    ResetHookSettings();
    RegDeleteKeyA(HKEY_CURRENT_USER, kKey);
    if (!c.values.empty()) WriteSettings(c.values);
    RunAs(c.executable);
    ReadHookConfig();
    EXPECT_EQ(HookSettings.IsRmaa, c.rmaa) << c.executable;
    EXPECT_EQ(HookSettings.IsRightMark3D, c.rightMark) << c.executable;
    EXPECT_EQ(HookSettings.VoIPApp, c.voip) << c.executable;
    EXPECT_EQ(HookSettings.EnableHook, c.enable) << c.executable;
    EXPECT_EQ(ShouldHookProcess(), c.hooked) << c.executable;
  }
  // ModuleName drops only the final extension: "my.game.exe" becomes "my.game", not "my".
  RunAs("C:\\Games\\my.game.exe");
  ReadHookConfig();
  EXPECT_STREQ(HookSettings.ModuleName, "my.game");
}

TEST_F(HookSettingsTest, EaxValuesAreReadOnlyUnderOverwritePolicy) {
  struct Case {
    std::vector<Value> values;
    bool fake30, fake40, fake50, translate40, useSwitch;
  };
  // Without OverwritePolicy the EAX values are ignored. With it, TranslateEAX40 also turns on EAX
  // 4 support, and any nonzero value, such as 2, counts as on. UseHookSwitch is read either way
  // and defaults to on.
  const Case cases[] = {
      {{{"TranslateEAX40", 1}, {"FakeEAX50Support", 1}}, false, false, false, false, true},
      {{{"OverwritePolicy", 1}, {"TranslateEAX40", 1}}, false, true, false, true, true},
      {{{"OverwritePolicy", 1}, {"FakeEAX30Support", 1}, {"FakeEAX50Support", 2}}, true, false, true, false, true},
      {{{"UseHookSwitch", 0}}, false, false, false, false, false},
  };
  // The executable is set once; the cases differ only in their registry values.
  RunAs("C:\\Games\\Game.exe");
  for (const Case& c : cases) {
    ResetHookSettings();
    RegDeleteKeyA(HKEY_CURRENT_USER, kKey);
    WriteSettings(c.values);
    ReadHookConfig();
    EXPECT_EQ(HookSettings.FakeEAX30Support, c.fake30);
    EXPECT_EQ(HookSettings.FakeEAX40Support, c.fake40);
    EXPECT_EQ(HookSettings.FakeEAX50Support, c.fake50);
    EXPECT_EQ(HookSettings.TranslateEAX40, c.translate40);
    EXPECT_EQ(HookSettings.UseHookSwitch, c.useSwitch);
  }
}

TEST_F(HookSettingsTest, ReadingMakesAMissingKeyAndIgnoresValuesOfTheWrongShape) {
  RunAs("C:\\Games\\Game.exe");
  // Reading with no key creates the key and writes nothing into it. values starts at 99 so the
  // query has to overwrite it.
  ReadHookConfig();
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key), ERROR_SUCCESS) << "the key is made, empty";
  DWORD values = 99;
  EXPECT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(values, 0u);
  RegCloseKey(key);
  EXPECT_TRUE(HookSettings.EnableHook);
  // The defaults are: hooking enabled and the log prefix "D:".
  EXPECT_STREQ(HookSettings.LogFilePrefix, "D:");

  WriteText("Enable", "0");  // text, not a number: the default stands
  WriteText("LogAPITable", "[HKD][DSB]");
  // Reset before reading again, so the earlier defaults cannot hide what the second read does.
  ResetHookSettings();
  ReadHookConfig();
  EXPECT_TRUE(HookSettings.EnableHook);
  EXPECT_STREQ(HookSettings.LogAPITable, "[HKD][DSB]");
}

TEST_F(HookSettingsTest, LogWritesOnlyListedTagsWhenLoggingIsOn) {
  // CreateDirectoryA fails when the directory already exists, so this also asserts a clean start.
  ASSERT_TRUE(CreateDirectoryA("C:\\HookLogs", nullptr));
  RunAs("C:\\Games\\Game.exe");
  struct Case {
    bool logToFile;
    const char* table;
    const char* message;
    bool written;
  };
  // A line is written only when logging is on and its opening tag appears in the table. An empty
  // table writes nothing. A message shorter than a full tag, such as "[HK" against "[HKD]", does
  // not match.
  const Case cases[] = {
      {true, "[HKD][DSB]", "[DSB] Play\n", true},
      {true, "[HKD][DSB]", "[OSC] Start\n", false},
      {false, "[HKD][DSB]", "[DSB] Play\n", false},
      {true, "", "[DSB] Play\n", false},
      {true, "[HKD]", "[HK", false},  // shorter than a tag
  };
  char file[600];
  for (const Case& c : cases) {
    ResetHookSettings();
    ReadHookConfig();
    HookSettings.LogToFile = c.logToFile;
    strcpy(HookSettings.LogAPITable, c.table);
    strcpy(HookSettings.LogFilePrefix, "C:\\HookLogs");
    // The file is deleted first, so its existence afterwards shows whether this one message was
    // written.
    HookLogFileName(file, sizeof(file));
    DeleteFileA(file);
    void (*log)(const char*, ...) = HookLog;  // the message is its own format, as in the library
    log(c.message);
    // GetFileAttributesA serves only as an existence check.
    const DWORD attributes = GetFileAttributesA(file);
    EXPECT_EQ(attributes != INVALID_FILE_ATTRIBUTES, c.written) << c.message << " / " << c.table;
  }
  // A long line is cut to 255 characters; lines are appended as a text file
  // writes them, each line feed as CR LF.
  ResetHookSettings();
  ReadHookConfig();
  HookSettings.LogToFile = true;
  strcpy(HookSettings.LogAPITable, "[OSC]");
  strcpy(HookSettings.LogFilePrefix, "C:\\HookLogs");
  // Reuses the file name from the loop, which was made from the same prefix.
  DeleteFileA(file);
  HookLog("[OSC] %s\n", std::string(1000, 'x').c_str());
  HookLog("[OSC] two\n");
  HANDLE in = CreateFileA(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(in, INVALID_HANDLE_VALUE);
  char text[2000] = {};
  DWORD got = 0;
  ReadFile(in, text, sizeof(text) - 1, &got, nullptr);
  CloseHandle(in);
  // The 6 characters of "[OSC] " plus 249 x's make the 255 that are kept. The cut also drops the
  // first line's line feed, so the second line follows it directly and ends in CR LF.
  EXPECT_EQ(std::string(text, got), "[OSC] " + std::string(249, 'x') + "[OSC] two\r\n");
  DeleteFileA(file);
  // Removes the file and the directory, leaving the directory in its prior, absent state.
  RemoveDirectoryA("C:\\HookLogs");
}

TEST(HookGuidNameTest, KnownIdsByNameOthersAsBracedText) {
  char text[40];
  // Null gives "NULL", known ids give their names, and any other id gives braced upper-case hex,
  // with Data2 0x12 padded to "0012" and Data3 0xF to "000F". 40 characters fit the 38 of the
  // braced form plus the terminator.
  EXPECT_STREQ(GuidName(nullptr, text, sizeof(text)), "NULL");
  EXPECT_STREQ(GuidName(&GUID_NULL, text, sizeof(text)), "GUID_NULL");
  EXPECT_STREQ(GuidName(&IID_IDirectSound8, text, sizeof(text)), "IID_IDirectSound8");
  const GUID directSound8 = {0x3901CC3F, 0x84B5, 0x4FA4, {0xBA, 0x35, 0xAA, 0x81, 0x72, 0xB8, 0xA0, 0x9B}};
  EXPECT_STREQ(GuidName(&directSound8, text, sizeof(text)), "CLSID_DirectSound8");
  const GUID other = {0x0000ABCD, 0x12, 0xF, {1, 2, 3, 4, 5, 6, 0xAB, 0xCD}};
  EXPECT_STREQ(GuidName(&other, text, sizeof(text)), "{0000ABCD-0012-000F-0102-03040506ABCD}");
}

TEST(HookGuidNameTest, EveryEaxI3dl2AndVoiceManagerSetHasItsName) {
  char text[260];
  const std::pair<GUID, const char*> sets[] = {
      {{0x4A4E6FC1, 0xC341, 0x11D1, {0xB7, 0x3A, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}}, "DSPROPSETID_EAX_ReverbProperties"},
      {{0x0306A6A8, 0xB224, 0x11D2, {0x99, 0xE5, 0x00, 0x00, 0xE8, 0xD8, 0xC7, 0x22}},
       "DSPROPSETID_EAX20_ListenerProperties"},
      {{0xA8FA6881, 0xB476, 0x11D3, {0xBD, 0xB9, 0x00, 0xC0, 0xF0, 0x2D, 0xDF, 0x87}}, "DSPROPSETID_EAX3_BufferProperties"},
      {{0xEFFF08EA, 0xC7D8, 0x44AB, {0x93, 0xAD, 0x6D, 0xBD, 0x5F, 0x91, 0x00, 0x64}}, "EAXPROPERTYID_EAX40_FXSlot3"},
      {{0x91F9590F, 0xC388, 0x407A, {0x84, 0xB0, 0x1B, 0xAE, 0x0E, 0xF7, 0x1A, 0xBC}}, "EAXPROPERTYID_EAX50_FXSlot0"},
      {{0xDA0F0521, 0x300A, 0x11D3, {0x8A, 0x2B, 0x00, 0x60, 0x97, 0x0D, 0xB0, 0x11}}, "DSPROPSETID_I3DL2_BufferProperties"},
      {{0x62A69BAE, 0xDF9D, 0x11D1, {0x99, 0xA6, 0x00, 0xC0, 0x4F, 0xC9, 0x9D, 0x46}}, "DSPROPSETID_VoiceManager"},
      {{0xCA503B60, 0xB176, 0x11D4, {0xA0, 0x94, 0xD0, 0xC0, 0xBF, 0x3A, 0x56, 0x0C}}, "CLSID_EAXDirectSound8"},
  };
  // Each set's GUID must map to exactly its name. The 260-character buffer leaves room for the
  // longest name.
  for (const auto& [guid, name] : sets) EXPECT_STREQ(GuidName(&guid, text, sizeof(text)), name);
}

}  // namespace
