// The application's settings: product table, locale map, the per-user INI
// made from its template, the AppData folder rules, skin settings, the
// language texts, the skin font and the headphone plug state.
#include "app/shell/common/app_settings.h"

#include <gtest/gtest.h>
#include <ksim/registry.h>

#include "app/shell/common/language_table.h"
#include "app/shell/common/music_handler.h"
#include "app/shell/common/product_table.h"
#include "tests/app/support/app_files_fixture.h"

namespace {

using apptest::kProgramFolder;

// Registry key under the current user whose AppData value gives the per-user folder; SetAppData
// below writes or deletes that value, and ResetRegistry removes the key entirely.
constexpr char kShellFolders[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
// The folder the AppData value set in SetUp expands to, with the program's own subfolders
// appended; the per-user settings file lives here.
constexpr char kSettingsFolder[] = "C:\\Users\\kestrel\\AppData\\Roaming\\ORVANE\\Pelion Marlo Audio Center\\";

class AppSettingsTest : public apptest::AppFilesTest {
 protected:
  // Each case starts from an empty registry with an AppData value holding one variable. The module
  // paths are initialised first so that the program folder, which the fallbacks return, is already
  // known.
  void SetUp() override {
    AppFilesTest::SetUp();
    ksim::ResetRegistry();
    SetAppData("%USERPROFILE%\\AppData\\Roaming");
    settings_.InitModulePaths();
  }
  void TearDown() override {
    ksim::ResetRegistry();
    AppFilesTest::TearDown();
  }
  // A null value deletes AppData but keeps the key, which is a different case from an empty string
  // (a one-byte value holding just the terminator). The written size counts the NUL.
  static void SetAppData(const char* value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kShellFolders, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    if (value != nullptr) {
      RegSetValueExA(key, "AppData", 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                     static_cast<DWORD>(strlen(value) + 1));
    } else {
      RegDeleteValueA(key, "AppData");
    }
    RegCloseKey(key);
  }
  // The per-user settings file takes the template's file name from the program folder, although
  // its contents are read as INI text.
  std::string SettingsIni() { return std::string(kSettingsFolder) + "OrvaneAudioCenter.dll"; }

  CAppSettings settings_;
};

// The third id contains two product ids yet yields 201, so when several rows match, the first
// row's code wins wherever in the string it matches. Letter case never matters, and a miss leaves
// the output untouched.
TEST(ProductTableTest, FirstRowContainedInTheIdWinsInAnyCase) {
  const struct {
    const char* id;
    BOOL found;
    int code;
  } cases[] = {
      {"USB\\VID_7E21&PID_2C41&REV_0100", TRUE, 201},
      {"usb\\vid_7e21&pid_2c5a&mi_00", TRUE, 202},
      {"USB\\VID_7E21&PID_2C47&PID_2C5A", TRUE, 201},
      {"USB\\VID_7E21&PID_2C42", FALSE, -7},
      {"", FALSE, -7},
  };
  for (const auto& c : cases) {
    // -7 is a sentinel: after a miss, the expected code is still -7, showing that the lookup did
    // not write the output.
    int code = -7;
    EXPECT_EQ(MapHardwareIdToProduct(&code, c.id), c.found) << c.id;
    EXPECT_EQ(code, c.code) << c.id;
  }
  EXPECT_EQ(GetProductCode(), -1) << "set only by start-up";
  EXPECT_FALSE(IsSecondAsioProduct(201));
  EXPECT_TRUE(IsSecondAsioProduct(151));
}

// Sub-languages of primary 0x04 split into two groups: 1, 3 and 5 give index 2, while 2 and 4 give
// index 1. An unlisted primary such as 0x15 falls back to index 0.
TEST(LanguageTableTest, LocaleSelectsTheLanguage) {
  const struct {
    unsigned primary, sub;
    int index;
  } cases[] = {{0x09, 1, 0}, {0x04, 1, 2}, {0x04, 3, 2}, {0x04, 5, 2}, {0x04, 2, 1}, {0x04, 4, 1},
               {0x07, 1, 4}, {0x0C, 1, 3}, {0x11, 1, 6}, {0x21, 1, 18}, {0x1F, 1, 17}, {0x15, 1, 0}};
  for (const auto& c : cases) EXPECT_EQ(LanguageIndexForLocale(c.primary, c.sub), c.index) << c.primary;
  EXPECT_STREQ(kLanguageCodes[8], "EspLat");
  EXPECT_STREQ(kLanguageCodes[30], "Slovenian");
}

// With no driver INI, ReadVerFromInf gives 1. Once the INI sets VerFromInf=0 and the other product
// flag, the title changes; code 202 then sets its own title even though that flag is still in the
// file.
TEST_F(AppSettingsTest, ProductTitleFollowsTheCodeAndTheDriverIni) {
  EXPECT_EQ(settings_.GetProductTitle(), "Pelion Marlo Audio Center");
  EXPECT_EQ(ReadVerFromInf(), 1) << "no driver INI";
  ASSERT_TRUE(MakeSureDirectoryPathExists("C:\\Windows\\system\\"));
  WriteWhole("C:\\Windows\\system\\kestrel.ini", "[Marlo_ver]\r\nFor_Quendal=1\r\n[driver]\r\nVerFromInf=0\r\n");
  EXPECT_EQ(ReadVerFromInf(), 0);
  EXPECT_EQ(settings_.GetProductTitle(), "Quendal Audio Center");
  SetProductCode(202);
  EXPECT_EQ(settings_.GetProductTitle(), "Pelion Tresk Audio Center");
  // -1 is the unset code seen by GetProductCode in the table test, restored so that later cases
  // begin as before start-up.
  SetProductCode(-1);
}

// A variable is used only if it both closes and expands. An unknown name or a missing closing %
// falls back to the program folder, and a lone trailing % stays literal. An empty or absent value
// yields just the appended backslash.
TEST_F(AppSettingsTest, AppDataFolderExpandsOneVariableOrFallsBack) {
  const std::string program = kProgramFolder;
  const struct {
    const char* value;
    std::string folder;
  } cases[] = {
      {"%USERPROFILE%\\AppData\\Roaming", "C:\\Users\\kestrel\\AppData\\Roaming\\"},
      {"D:\\Data", "D:\\Data\\"},
      {"", "\\"},
      {"%NOT_SET_ANYWHERE%\\x", program},
      {"%USERPROFILE", program},
      {"C:\\odd%", "C:\\odd%\\"},
      {nullptr, "\\"},
  };
  for (const auto& c : cases) {
    SetAppData(c.value);
    EXPECT_EQ(settings_.GetAppDataFolder(), c.folder) << (c.value ? c.value : "(no value)");
  }
  // Without the key itself the program folder is used, unlike the absent value above, which gave
  // "\".
  ksim::ResetRegistry();
  EXPECT_EQ(settings_.GetAppDataFolder(), program) << "no Shell Folders key";
}

// The first init copies the template's bytes unchanged. The second sees an existing file, keeps
// its contents and clears the read-only attribute.
TEST_F(AppSettingsTest, SettingsFileComesFromTheTemplateOnce) {
  WriteWhole((std::string(kProgramFolder) + "OrvaneAudioCenter.dll").c_str(), "[CUSTOMER]\r\nAPP_MODE=2\r\n");
  settings_.InitUserSettingsFile();
  EXPECT_EQ(settings_.SettingsFile(), SettingsIni());
  EXPECT_EQ(ReadWhole(SettingsIni()), "[CUSTOMER]\r\nAPP_MODE=2\r\n");

  // A user's file stays as it is, and loses its read-only mark.
  WriteWhole(SettingsIni().c_str(), "[CUSTOMER]\r\nAPP_MODE=1\r\n");
  ASSERT_TRUE(SetFileAttributesA(SettingsIni().c_str(), FILE_ATTRIBUTE_READONLY));
  settings_.InitUserSettingsFile();
  EXPECT_EQ(ReadWhole(SettingsIni()), "[CUSTOMER]\r\nAPP_MODE=1\r\n");
  EXPECT_EQ(GetFileAttributesA(SettingsIni().c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
}

// No template in the program folder: the file is still created, empty.
TEST_F(AppSettingsTest, MissingTemplateGivesAnEmptySettingsFile) {
  settings_.InitUserSettingsFile();
  EXPECT_EQ(ReadWhole(SettingsIni()), "");
}

// Defaults when the settings file has no SKIN or COLOR entries: the Skin and Help folders under
// the program folder, and text colour 0xC0C0C0.
TEST_F(AppSettingsTest, SkinFolderAndColoursFromTheSettingsFile) {
  settings_.InitUserSettingsFile();
  settings_.LoadSkinSettings();
  EXPECT_EQ(settings_.SkinFolder(), std::string(kProgramFolder) + "Skin\\");
  EXPECT_EQ(settings_.HelpFolder(), std::string(kProgramFolder) + "Help\\");
  EXPECT_EQ(settings_.TextColor(), 0xC0C0C0u);

  // Colours are R,G,B triples stored as 0x00BBGGRR, so 255,0,0 becomes 0x0000FF. Only two numbers
  // give white, and 256 keeps its low 8 bits, which are 0.
  WriteWhole(SettingsIni().c_str(),
             "[SKIN]\r\nDEFAULT=Blue\r\n[COLOR]\r\nTEXT_COLOR=255,0,0\r\nTEXT_ACTIVE_COLOR=1,2\r\n"
             "TEXT_DISABLE_COLOR=256,0,0\r\n");
  settings_.LoadSkinSettings();
  EXPECT_EQ(settings_.SkinFolder(), std::string(kProgramFolder) + "Blue\\");
  EXPECT_EQ(settings_.TextColor(), 0x0000FFu);
  EXPECT_EQ(settings_.ActiveTextColor(), 0xFFFFFFu) << "two numbers give white";
  EXPECT_EQ(settings_.DisabledTextColor(), 0x000000u) << "each number cut to 8 bits";
}

// Only the STRING section is read. The value is split at the first '=', the last duplicate key
// wins, and lookups are case-sensitive.
TEST_F(AppSettingsTest, LanguageTextsFromTheStringSection) {
  const std::string folder = kProgramFolder;
  WriteWhole((folder + "OrvaneAudioCenterResEnu.dll").c_str(),
             "[STRING]\r\nIDS_PLUGIN_DEVICE_MSG=Plug in the device\r\nIDS_EQ=a=b\r\nIDS_X=first\r\nIDS_X=second\r\n"
             "[OTHER]\r\nIDS_Y=no\r\n");
  EXPECT_EQ(settings_.GetLangString("IDS_EQ"), "") << "no table yet";

  // Index 8 has no file here: English is loaded and index 0 kept.
  EXPECT_TRUE(settings_.LoadResourceStrings(8));
  EXPECT_EQ(settings_.LanguageIndex(), 0);
  EXPECT_EQ(settings_.LanguageFile(), folder + "OrvaneAudioCenterResEnu.dll");
  EXPECT_EQ(settings_.SkinTextFolder(), folder + "Skin\\Text\\Enu\\");
  EXPECT_EQ(settings_.GetLangString("IDS_PLUGIN_DEVICE_MSG"), "Plug in the device");
  EXPECT_EQ(settings_.GetLangString("IDS_EQ"), "a=b") << "split at the first equals sign";
  EXPECT_EQ(settings_.GetLangString("IDS_X"), "second") << "a later duplicate replaces";
  EXPECT_EQ(settings_.GetLangString("ids_x"), "") << "keys are case-sensitive";
  EXPECT_EQ(settings_.GetLangString("IDS_Y"), "");
  // Asking again for the index already loaded returns false and reloads nothing.
  EXPECT_FALSE(settings_.LoadResourceStrings(0)) << "the index already loaded";
  // 99 has no row, so English is loaded; this returns true because it is a fresh load.
  EXPECT_TRUE(settings_.LoadResourceStrings(99)) << "an index with no row loads English";
}

// LCID 0x0407 is primary 0x07, sub 1, which the locale table maps to index 4. LCID 0x0C04 is
// primary 0x04, sub 3, which maps to index 2, and -1 asks for the system locale.
TEST_F(AppSettingsTest, LanguageFromTheSystemLocale) {
  w32sim::SetSystemDefaultLcid(0x0407);  // German (Germany)
  EXPECT_EQ(settings_.GetResourceString(), "Deu");
  EXPECT_EQ(settings_.LanguageIndex(), 4);
  w32sim::SetSystemDefaultLcid(0x0C04);  // Chinese (Hong Kong): sub-language 3
  EXPECT_TRUE(settings_.LoadResourceStrings(-1));
  EXPECT_EQ(settings_.LanguageFile(), std::string(kProgramFolder) + "OrvaneAudioCenterResCht.dll");
  EXPECT_EQ(settings_.GetLangString("IDS_PLUGIN_DEVICE_MSG"), "") << "no file: every text empty";
}

// The skin's font is this program's own: nothing is written machine-wide.
TEST_F(AppSettingsTest, SkinFontIsNeverRegisteredMachineWide) {
  // The machine-wide fonts key is created beforehand, so an absent value shows that nothing was
  // written, not that the key was missing.
  constexpr char kFonts[] = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kFonts, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  settings_.InitUserSettingsFile();
  settings_.LoadSkinSettings();
  auto value = [&]() -> std::string {
    char text[MAX_PATH] = {};
    DWORD size = sizeof text, type = 0;
    HKEY fonts = nullptr;
    RegOpenKeyExA(HKEY_LOCAL_MACHINE, kFonts, 0, KEY_READ, &fonts);
    LONG result = RegQueryValueExA(fonts, "standard 07_57 (TrueType)", nullptr, &type,
                                   reinterpret_cast<LPBYTE>(text), &size);
    RegCloseKey(fonts);
    return result == ERROR_SUCCESS ? std::string(text, size) : "<none>";
  };
  // Both arguments are tried, 0 and 1, and neither writes the value.
  settings_.InstallSkinFont(0);
  EXPECT_EQ(value(), "<none>");
  settings_.InstallSkinFont(1);
  EXPECT_EQ(value(), "<none>");
}

// The shared settings instance fills the music handler singleton's plug state from CUSTOMER during
// InitUserSettingsFile. Deleting the handler writes the changed value back to the per-user file.
TEST_F(AppSettingsTest, HeadphonePlugStateLivesInTheSettingsFile) {
  CAppSettings* shared = CAppSettings::GetInstance();
  shared->InitModulePaths();
  WriteWhole((std::string(kProgramFolder) + "OrvaneAudioCenter.dll").c_str(), "[CUSTOMER]\r\nJACK_HP_PLUGIN=1\r\n");
  shared->InitUserSettingsFile();
  EXPECT_EQ(CMusicHandler::GetInstance()->jackHpPlugin, 1);
  CMusicHandler::GetInstance()->SetJackHpPlugin(0);
  CMusicHandler::DeleteInstance();  // saves
  // The default of 7 would reveal a missing key; 0 proves the value was saved.
  EXPECT_EQ(GetPrivateProfileIntA("CUSTOMER", "JACK_HP_PLUGIN", 7, SettingsIni().c_str()), 0u);
}

}  // namespace
