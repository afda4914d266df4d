// Path set-up at start, the per-user settings INI, skin settings and the
// language table read from the [STRING] section of the language file.
#include "app/shell/common/app_settings.h"

#include <dbghelp.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "app/shell/common/kv_log.h"
#include "app/shell/common/language_table.h"
#include "app/shell/common/product_table.h"
#include "app/shell/common/skin_values.h"
#include "app/shell/common/system_helpers.h"

namespace {

// The same name serves as the template beside the program and as the per-user copy made from it;
// the copy is the one read through the profile-string functions.
constexpr char kSettingsFileName[] = "OrvaneAudioCenter.dll";
constexpr char kShellFolders[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr char kSkinFontFile[] = "STAN0757.TTF";
// Byte size of the buffer for the [STRING] section; GetPrivateProfileSectionA cuts a longer
// section to fit it.
constexpr DWORD kStringSectionSize = 80240;

bool FileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Gives the fallback both when the driver INI path is not found and, through
// GetPrivateProfileIntA, when the section or key is absent.
int DriverIniInt(const char* section, const char* key, int fallback) {
  char ini[MAX_PATH];
  if (!GetDriverIniPath(ini)) return fallback;
  return static_cast<int>(GetPrivateProfileIntA(section, key, fallback, ini));
}

}  // namespace

// Each call reads the INI again; nothing is cached.
int ReadForQuendal() { return DriverIniInt("Marlo_ver", "For_Quendal", 0); }
int ReadVerFromInf() { return DriverIniInt("driver", "VerFromInf", 1); }

CAppSettings* CAppSettings::GetInstance() {
  static CAppSettings settings;
  return &settings;
}

std::string CAppSettings::GetProductTitle() const { return GetProductTitle(GetProductCode()); }

// Code 202 is decided before the INI flag is read; any other code gets one of the two other titles
// by the flag. The title also names the per-user settings folder, so changing it moves where the
// user's settings live.
std::string CAppSettings::GetProductTitle(int productCode) const {
  if (productCode == 202) return "Pelion Tresk Audio Center";
  if (ReadForQuendal() != 0) return "Quendal Audio Center";
  return "Pelion Marlo Audio Center";
}

// Must run before InitUserSettingsFile and LoadSkinSettings, which build on programFolder_ and
// settingsTemplate_.
void CAppSettings::InitModulePaths() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  programFile_ = path;
  const size_t slash = programFile_.rfind('\\');
  // The trailing backslash is kept so other paths are made by plain concatenation: C:\App\x.exe
  // gives C:\App\. With no backslash the folder is empty and later paths become relative.
  programFolder_ = slash == std::string::npos ? std::string() : programFile_.substr(0, slash + 1);
  settingsTemplate_ = programFolder_ + kSettingsFileName;
  defaultSkinFolder_ = programFolder_ + "Skin\\";
}

std::string CAppSettings::GetAppDataFolder() const {
  HKEY key = nullptr;
  // Unlike a missing value, a key that cannot be opened sends the settings to the program folder.
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kShellFolders, 0, KEY_READ, &key) != ERROR_SUCCESS) return programFolder_;
  std::string text;
  DWORD type = 0, size = 0;
  if (RegQueryValueExA(key, "AppData", nullptr, &type, nullptr, &size) == ERROR_SUCCESS && size > 0) {
    // The extra zero byte ends the string even when the stored value has no terminator of its own.
    std::vector<char> value(size + 1, '\0');
    if (RegQueryValueExA(key, "AppData", nullptr, &type, reinterpret_cast<LPBYTE>(value.data()), &size) ==
        ERROR_SUCCESS) {
      text = value.data();
    }
  }
  RegCloseKey(key);

  // Only the first %NAME% is expanded: "%USERPROFILE%\AppData" with USERPROFILE=C:\Users\a becomes
  // "C:\Users\a\AppData". A lone % as the last character is kept as text.
  const size_t first = text.find('%');
  if (first != std::string::npos && first + 1 < text.size()) {
    const size_t second = text.find('%', first + 1);
    if (second == std::string::npos) return programFolder_;
    const std::string name = text.substr(first + 1, second - first - 1);
    char value[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableA(name.c_str(), value, MAX_PATH);
    // A variable that is unset, empty or longer than the buffer also falls back to the program
    // folder.
    if (length == 0 || length >= MAX_PATH) return programFolder_;
    text = std::string(value) + text.substr(second + 1);
  }
  return text + "\\";
}

// Needs InitModulePaths first. An existing file is kept as it is, only cleared of read-only so it
// can be written.
void CAppSettings::InitUserSettingsFile() {
  appDataFolder_ = GetAppDataFolder();
  settingsFolder_ = appDataFolder_ + "ORVANE" + "\\" + GetProductTitle() + "\\";
  // MakeSureDirectoryPathExists takes the part after the last backslash as a file name, which is
  // why the folder is passed with its trailing backslash.
  MakeSureDirectoryPathExists(settingsFolder_.c_str());
  settingsFile_ = settingsFolder_ + kSettingsFileName;
  const DWORD attributes = GetFileAttributesA(settingsFile_.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_READONLY) {
      SetFileAttributesA(settingsFile_.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    return;
  }
  // Otherwise the template is copied; when that fails too, an empty file is made so later reads
  // find a file and take their defaults.
  CopyFileA(settingsTemplate_.c_str(), settingsFile_.c_str(), FALSE);
  if (FileExists(settingsFile_)) return;
  HANDLE file = CreateFileA(settingsFile_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

// Reads settingsFile_, so InitUserSettingsFile must come first.
void CAppSettings::LoadSkinSettings() {
  char value[MAX_PATH] = {};
  GetPrivateProfileStringA("SKIN", "DEFAULT", "", value, MAX_PATH, settingsFile_.c_str());
  if (value[0] != '\0') {
    char folder[2 * MAX_PATH];
    std::snprintf(folder, sizeof folder, "%s%s\\", programFolder_.c_str(), value);
    skinFolder_ = folder;
  } else {
    skinFolder_ = defaultSkinFolder_;
  }
  helpFolder_ = programFolder_ + "Help\\";

  // Colours are reset on every call, so a key removed from the INI gives back the default on a
  // reload.
  textColor_ = kDefaultTextColor;
  activeTextColor_ = kDefaultActiveTextColor;
  disabledTextColor_ = kDefaultDisabledTextColor;
  const struct {
    const char* key;
    DWORD* color;
  } colors[] = {{"TEXT_COLOR", &textColor_},
                {"TEXT_ACTIVE_COLOR", &activeTextColor_},
                {"TEXT_DISABLE_COLOR", &disabledTextColor_}};
  for (const auto& c : colors) {
    // A marker default tells a missing key from an empty one.
    char text[MAX_PATH] = {};
    GetPrivateProfileStringA("COLOR", c.key, "\x01", text, MAX_PATH, settingsFile_.c_str());
    // An empty but present value still goes to ParseColorValue; only an absent key keeps the
    // default.
    if (std::string(text) != "\x01") *c.color = ParseColorValue(text);
  }
}

std::string CAppSettings::GetResourceString() {
  const LCID lcid = GetSystemDefaultLCID();
  // The low 10 bits of the language id are the primary language, the next 6 the sublanguage:
  // 0x0804 gives primary 0x04, sub 0x02.
  const unsigned primary = lcid & 0x3FF;
  const unsigned sub = (lcid >> 10) & 0x3F;
  KvLogLine("COrvaneAudioCenterApp::GetResourceString---, priLangID(0x%2x), subLangID(0x%2x) \n", primary, sub);
  primaryLanguage_ = primary;
  languageIndex_ = LanguageIndexForLocale(primary, sub);
  return kLanguageCodes[languageIndex_];
}

void CAppSettings::SetLanguagePaths(const std::string& code) {
  char text[3 * MAX_PATH];
  std::snprintf(text, sizeof text, "%s%s%s.dll", programFolder_.c_str(), "OrvaneAudioCenterRes", code.c_str());
  languageFile_ = text;
  std::snprintf(text, sizeof text, "%sSkin\\Text\\%s\\", programFolder_.c_str(), code.c_str());
  skinTextFolder_ = text;
}

BOOL CAppSettings::LoadResourceStrings(int index) {
  // Any negative index lets the locale choose; a non-negative index equal to the active one
  // returns FALSE with nothing reloaded.
  if (index < 0) {
    SetLanguagePaths(GetResourceString());
  } else {
    if (index == languageIndex_) return FALSE;
    // An index with no row falls back to English, as a missing file does.
    std::string code = index < kLanguageCount ? kLanguageCodes[index] : "";
    // The comma operator sets languageFile_ for the candidate before its existence is checked; an
    // index whose file is missing ends with row 0's code and languageIndex_ 0.
    if (code.empty() || (SetLanguagePaths(code), !FileExists(languageFile_))) {
      code = kLanguageCodes[0];
      index = 0;
    }
    SetLanguagePaths(code);
    languageIndex_ = index;
  }
  KvLogLine("ResourcePath=%s\n", languageFile_.c_str());
  std::vector<char> section(kStringSectionSize, '\0');
  GetPrivateProfileSectionA("STRING", section.data(), kStringSectionSize, languageFile_.c_str());
  // Set even when the file gave an empty section; keys already in strings_ are overwritten and
  // others remain.
  hasStrings_ = true;
  // The section comes as NUL-terminated lines ended by one more NUL; the zero-filled buffer also
  // ends the walk at once when nothing was read.
  for (const char* line = section.data(); *line != '\0'; line += std::strlen(line) + 1) {
    const std::string text = line;
    const size_t equals = text.find('=');
    if (equals == std::string::npos) {
      // Lines without '=' share the empty key, so the last of them wins.
      strings_[""] = text;
    } else {
      // Split at the first '=', so a text may hold '=': "A=x=y" maps A to "x=y".
      strings_[text.substr(0, equals)] = text.substr(equals + 1);
    }
  }
  return TRUE;
}

std::string CAppSettings::GetLangString(const std::string& key) const {
  // Empty both before loading and for an unknown key, so a missing text cannot be told from an
  // empty one.
  if (!hasStrings_) return "";
  auto it = strings_.find(key);
  return it == strings_.end() ? std::string() : it->second;
}

void CAppSettings::ReleaseResourceStrings() {
  strings_.clear();
  hasStrings_ = false;
}

void CAppSettings::InstallSkinFont(int flag) {
  // For this process only: the file's path comes from the user's settings,
  // and a machine-wide registration would need the administrator.
  if (flag == 0) return;
  // skinFolder_ comes from LoadSkinSettings, which must run first; a failed font load is ignored.
  const std::string path = skinFolder_ + kSkinFontFile;
  AddFontResourceExA(path.c_str(), FR_PRIVATE, nullptr);
}
