// ReadHookConfig and the process tables.
#include "hook/hook_settings.h"

#include <cstring>
#include <dsound.h>
#include <strings.h>

// The one process-wide record that every function below fills or reads.
HookSettingsRecord HookSettings;

// Entries are matched whole and case-insensitively against the lower-cased module name, so
// "PelionVantel" matches an executable named pelionvantel.exe.
const char* const VoipProcessList[3] = {"skype", "msnmsgr", "msmsgs"};
const char* const ExcludedProcessList[25] = {
    "taskmgr",   "snarestarter",          "regedit",  "dbgview",   "rundll32",
    "msoobe",    "wpabaln",               "dllhost",  "dwm",       "msascui",
    "mobsync",   "helppane",              "wercon",   "winhlp32",  "sndvol",
    "orvaneaudiocenter", "pelionmarloaudiocenter", "peliontreskaudiocenter", "PelionVantel", "wmplayer",
    "foobar2000", "ttplayer",             "explorer", "CoDWaW",    "CoDWaWmp"};
const char* const NoEax5ProcessList[1] = {"bioshock"};

namespace {

const char kSettingsKey[] = "Software\\Kelvra\\Hook";

// A value is taken only when the query succeeds and returns exactly four bytes; a missing or
// differently sized value leaves the flag as it was, and any non-zero number reads as true.
void ReadFlag(HKEY key, const char* name, bool* flag) {
  DWORD value = 0;
  DWORD size = sizeof(value);
  DWORD type = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
      size == sizeof(value)) {
    *flag = value != 0;
  }
}

void ReadText(HKEY key, const char* name, char* text, size_t textSize) {
  char value[256] = {};
  // Asking for at most 255 bytes keeps the last byte of the zero-filled buffer free as a
  // terminator.
  DWORD size = sizeof(value) - 1;  // room for a terminator the value may lack
  DWORD type = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) != ERROR_SUCCESS) return;
  // A value of any other type leaves the text unchanged.
  if (type != REG_SZ && type != REG_EXPAND_SZ) return;
  // size counts a stored terminator when there is one; placing a zero at that index ends the
  // string either way.
  value[size < sizeof(value) ? size : sizeof(value) - 1] = '\0';
  // A value longer than the field is cut to textSize - 1 characters; strncpy then writes no
  // terminator, hence the one below.
  std::strncpy(text, value, textSize - 1);
  text[textSize - 1] = '\0';
}

}  // namespace

void ResetHookSettings() {
  // Zeroing first makes every flag not set below false and every string empty, including
  // LogAPITable, so logging stays off until the key is read.
  std::memset(&HookSettings, 0, sizeof(HookSettings));
  HookSettings.EnableHook = true;
  HookSettings.UseHookSwitch = true;
  std::strcpy(HookSettings.LogFilePrefix, "D:");
  HookSettings.SavedSpeakerConfig = DSSPEAKER_STEREO;
}

void ModuleNameFromPath(const char* path, char* name, size_t nameSize) {
  const char* file = path;
  for (const char* p = path; *p != '\0'; ++p) {
    // A colon counts as a separator too, so "C:game.exe" yields "game".
    if (*p == '\\' || *p == '/' || *p == ':') file = p + 1;
  }
  size_t length = std::strlen(file);
  const char* dot = std::strrchr(file, '.');
  // The last dot ends the name: "C:\Games\Foo.Setup.EXE" yields "foo.setup"; a file name without a
  // dot is kept whole.
  if (dot != nullptr) length = static_cast<size_t>(dot - file);
  if (length >= nameSize) length = nameSize - 1;
  for (size_t i = 0; i < length; ++i) {
    const char c = file[i];
    name[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  name[length] = '\0';
}

bool IsListedProcess(const char* const* list, size_t count, const char* moduleName) {
  // The scan ends at count or at the first null or empty entry, whichever comes first.
  for (size_t i = 0; i < count && list[i] != nullptr && list[i][0] != '\0'; ++i) {
    if (strcasecmp(list[i], moduleName) == 0) return true;
  }
  return false;
}

void ReadHookConfig() {
  char path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  // GetModuleFileNameA returns MAX_PATH when it cuts the path, and the terminator then goes into
  // the last byte.
  path[length < MAX_PATH ? length : MAX_PATH - 1] = '\0';
  // The module name must be set first: the measuring-program checks, the voice list and the
  // exclusion test all read it.
  ModuleNameFromPath(path, HookSettings.ModuleName, sizeof(HookSettings.ModuleName));
  const char* name = HookSettings.ModuleName;
  HookSettings.IsRmaa = strcasecmp(name, "rmaa6") == 0 || strcasecmp(name, "rmaa") == 0;
  HookSettings.IsRightMark3D = strcasecmp(name, "rightmark3dsoundbench") == 0;
  HookSettings.VoIPApp = IsListedProcess(VoipProcessList, 3, name);

  // Opened for reading, made when missing, so that it is there to be filled in.
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WOW64_64KEY,
                      nullptr, &key, nullptr) == ERROR_SUCCESS) {
    ReadFlag(key, "UseHookSwitch", &HookSettings.UseHookSwitch);
    ReadFlag(key, "Enable", &HookSettings.EnableHook);
    ReadFlag(key, "OverwritePolicy", &HookSettings.OverwritePolicy);
    // The EAX flags are read only under OverwritePolicy; each Translate flag also turns on its
    // Fake flag, so a translated version is always reported as supported.
    if (HookSettings.OverwritePolicy) {
      ReadFlag(key, "FakeEAX50Support", &HookSettings.FakeEAX50Support);
      ReadFlag(key, "FakeEAX40Support", &HookSettings.FakeEAX40Support);
      ReadFlag(key, "FakeEAX30Support", &HookSettings.FakeEAX30Support);
      ReadFlag(key, "TranslateEAX30", &HookSettings.TranslateEAX30);
      HookSettings.FakeEAX30Support |= HookSettings.TranslateEAX30;
      ReadFlag(key, "TranslateEAX40", &HookSettings.TranslateEAX40);
      HookSettings.FakeEAX40Support |= HookSettings.TranslateEAX40;
      ReadFlag(key, "TranslateEAX50", &HookSettings.TranslateEAX50);
      HookSettings.FakeEAX50Support |= HookSettings.TranslateEAX50;
    }
    ReadFlag(key, "LogToFile", &HookSettings.LogToFile);
    ReadFlag(key, "DumpOSCPCM", &HookSettings.DumpOSCPCM);
    ReadText(key, "LogFilePrefix", HookSettings.LogFilePrefix, sizeof(HookSettings.LogFilePrefix));
    ReadText(key, "LogAPITable", HookSettings.LogAPITable, sizeof(HookSettings.LogAPITable));
    RegCloseKey(key);
  }

  // Applied after the key is read, so an Enable value of 1 cannot turn hooking back on for a
  // listed process.
  if (HookSettings.EnableHook && IsListedProcess(ExcludedProcessList, 25, name)) HookSettings.EnableHook = false;
}

// The two measuring programs are hooked even when EnableHook is false.
bool ShouldHookProcess() { return HookSettings.IsRmaa || HookSettings.IsRightMark3D || HookSettings.EnableHook; }
