// The files shipped beside the program, read through the application's own
// readers: the English language file has a text for every key the
// application looks up, and the per-user settings template gives the
// settings file the shell's defaults.
#include <gtest/gtest.h>
#include <ksim/registry.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/shell/app_settings.h"
#include "tests/app/app_files_fixture.h"
#include "tests/support/run_program.h"

namespace {

using apptest::kProgramFolder;

std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The build's program folder and this folder's data, beside the tests.
std::string BuiltProgramFile(const char* name) {
  return ktest::ProgramBesideTests(std::string(ORVANE_PROGRAM_FOLDER) + "/" + name);
}

std::vector<std::string> LanguageKeys() {
  std::istringstream lines(ReadHostFile(ktest::ProgramBesideTests(std::string(APP_SHELL_TEST_DATA) +
                                                                  "/language_keys.txt")));
  std::vector<std::string> keys;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] != '#') keys.push_back(line);
  }
  return keys;
}

class ProgramFilesTest : public apptest::AppFilesTest {
 protected:
  void SetUp() override {
    AppFilesTest::SetUp();
    ksim::ResetRegistry();
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const char appData[] = "C:\\Users\\kestrel\\AppData\\Roaming";
    RegSetValueExA(key, "AppData", 0, REG_SZ, reinterpret_cast<const BYTE*>(appData), sizeof appData);
    RegCloseKey(key);
    for (const char* name : {"OrvaneAudioCenterResEnu.dll", "OrvaneAudioCenter.dll"}) {
      const std::string content = ReadHostFile(BuiltProgramFile(name));
      ASSERT_FALSE(content.empty()) << BuiltProgramFile(name);
      WriteWhole((std::string(kProgramFolder) + name).c_str(), content);
    }
    settings_.InitModulePaths();
  }
  void TearDown() override {
    ksim::ResetRegistry();
    AppFilesTest::TearDown();
  }

  CAppSettings settings_;
};

TEST_F(ProgramFilesTest, EnglishFileHasATextForEveryKey) {
  const std::vector<std::string> keys = LanguageKeys();
  ASSERT_GT(keys.size(), 150u);
  ASSERT_TRUE(settings_.LoadResourceStrings(0));
  EXPECT_EQ(settings_.LanguageFile(), std::string(kProgramFolder) + "OrvaneAudioCenterResEnu.dll");
  for (const std::string& key : keys) EXPECT_FALSE(settings_.GetLangString(key).empty()) << key;
  // Texts the code cuts or joins: the mixer's playback tab keeps 8 characters.
  EXPECT_LE(settings_.GetLangString("IDS_MIXER_LBL_PLAYBACK_Txt").size(), 8u);
}

TEST_F(ProgramFilesTest, EnglishFileLinesAreUniqueAndShort) {
  // A repeated key would silently replace the first text; the reader keeps
  // lines of at most 499 characters.
  std::istringstream lines(ReadHostFile(BuiltProgramFile("OrvaneAudioCenterResEnu.dll")));
  std::set<std::string> seen;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    EXPECT_LE(line.size(), 499u) << line.substr(0, 40);
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    EXPECT_TRUE(seen.insert(line.substr(0, equals)).second) << "repeated " << line.substr(0, equals);
  }
}

TEST_F(ProgramFilesTest, SettingsTemplateGivesTheShellDefaults) {
  settings_.InitUserSettingsFile();
  const std::string ini = settings_.SettingsFile();
  ASSERT_TRUE(Exists(ini));
  settings_.LoadSkinSettings();
  EXPECT_EQ(settings_.SkinFolder(), std::string(kProgramFolder) + "Skin\\") << "no [SKIN] DEFAULT";
  EXPECT_EQ(settings_.TextColor(), CAppSettings::kDefaultTextColor);
  EXPECT_EQ(settings_.ActiveTextColor(), CAppSettings::kDefaultActiveTextColor);
  EXPECT_EQ(settings_.DisabledTextColor(), CAppSettings::kDefaultDisabledTextColor);

  // Each key the template sets holds the value its reader takes when it is
  // missing; keys whose absence means something ([LANGUAGE] and [SKIN]
  // DEFAULT, [CUSTOMER] APP_MODE) stay out.
  const struct {
    const char* section;
    const char* key;
    const char* value;
  } keys[] = {
      {"AppMain", "ShowMainDlg", "0"},
      {"CUSTOMER", "SETTING_INDEX", "0"},
      {"CUSTOMER", "STATUS_PANEL_OPEN", "false"},
      {"CUSTOMER", "DDL_UPMIX_PROLIIx", "0"},
      {"CUSTOMER", "JACK_HP_PLUGIN", "0"},
      {"CUSTOMER", "CallTrayIconMenuExit", "0"},
      {"CUSTOMER", "SHOW_MicArray_NOTICE", "1"},
      {"CUSTOMER", "SHOW_Local_VoiceEx_NOTICE", "1"},
      {"CUSTOMER", "SHOW_AppList_Warn_NOTICE", "1"},
      {"CUSTOMER", "SHOW_HDMI_Attached_NOTICE", "1"},
      {"CUSTOMER", "SHOW_KARAOAKE_CHOOSE_MIC_STEREO_NOTICE", "1"},
      {"KARAOKE", "SHOW_MIC_NOTICE", "1"},
      {"LANGUAGE", "DEFAULT", "<missing>"},
      {"SKIN", "DEFAULT", "<missing>"},
      {"CUSTOMER", "APP_MODE", "<missing>"},
  };
  for (const auto& k : keys) {
    char value[MAX_PATH] = {};
    GetPrivateProfileStringA(k.section, k.key, "<missing>", value, MAX_PATH, ini.c_str());
    EXPECT_STREQ(value, k.value) << "[" << k.section << "] " << k.key;
  }
}

}  // namespace
