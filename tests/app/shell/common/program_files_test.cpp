// The files shipped beside the program, read through the application's own
// readers: the English language file has a text for every key the
// application looks up, and the per-user settings template gives the
// settings file the shell's defaults.
#include <gtest/gtest.h>
#include <ksim/registry.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/shell/common/app_settings.h"
#include "tests/app/support/app_files_fixture.h"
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

// Keys built by number ("...%d"): the numbers the code fills in.
struct NumberedKeys {
  const char* pattern;
  int first, last;
};
constexpr NumberedKeys kNumberedKeys[] = {
    {"IDS_DOLBY_LICENSE_NOTICE%d", 1, 5},  // the DSP information's five notice lines
    {"IDS_GLOBAL_TITLE%d", 1, 28},         // environment 0..27 + 1
};

// Every language key the application's code names: each quoted "IDS_..." or
// "IDC_..." literal of its sources, and the numbered families in full.
// `patterns` gets the "...%d" literals found.
std::set<std::string> KeysTheCodeUses(std::set<std::string>* patterns) {
  const std::filesystem::path sources = ktest::ProgramBesideTests(APP_SOURCE_FOLDER);
  const std::regex literal("\"((IDS|IDC)_[A-Za-z0-9_]*(%d)?)\"");
  std::set<std::string> keys;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(sources)) {
    const std::string extension = entry.path().extension().string();
    if (extension != ".cpp" && extension != ".h") continue;
    const std::string text = ReadHostFile(entry.path().string());
    for (std::sregex_iterator it(text.begin(), text.end(), literal), end; it != end; ++it) {
      const std::string key = (*it)[1].str();
      if ((*it)[3].matched) {
        patterns->insert(key);
      } else {
        keys.insert(key);
      }
    }
  }
  for (const NumberedKeys& family : kNumberedKeys) {
    const std::string stem = std::string(family.pattern).substr(0, std::strlen(family.pattern) - 2);
    for (int n = family.first; n <= family.last; ++n) keys.insert(stem + std::to_string(n));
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
  std::set<std::string> patterns;
  const std::set<std::string> keys = KeysTheCodeUses(&patterns);
  ASSERT_GT(keys.size(), 150u) << "the sources were read";
  std::set<std::string> named;
  for (const NumberedKeys& family : kNumberedKeys) named.insert(family.pattern);
  EXPECT_EQ(patterns, named) << "every numbered family of keys has its numbers here";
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
