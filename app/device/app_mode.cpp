// Application modes in the per-user settings INI and the Hi-Fi toggle. The
// toggle runs in a copy of the program that enters or leaves Hi-Fi and ends,
// so leaving sets no mode; it does nothing at all without a device: saving
// then would overwrite the user's normal state with an empty one.
#include "app/device/app_mode.h"

#include <cstdio>
#include <cstdlib>

#include "app/device/driver_instance2.h"
#include "app/device/registered_messages.h"
#include "app/shell/common/app_settings.h"
#include "app/shell/common/system_helpers.h"

namespace {

constexpr char kCustomer[] = "CUSTOMER";

const char* SettingsIni() { return CAppSettings::GetInstance()->SettingsFile().c_str(); }

int ReadModeKey(const char* key) {
  char text[MAX_PATH] = {};
  GetPrivateProfileStringA(kCustomer, key, "", text, MAX_PATH, SettingsIni());
  return text[0] == '\0' ? -1 : std::atoi(text);
}

void WriteModeKey(const char* key, int mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", mode);
  WritePrivateProfileStringA(kCustomer, key, text, SettingsIni());
}

}  // namespace

BOOL IsValidAppMode(int mode) { return mode >= 0 && mode <= 3 ? TRUE : FALSE; }
int ReadAppMode() { return ReadModeKey("APP_MODE"); }
void WriteAppMode(int mode) { WriteModeKey("APP_MODE", mode); }

std::string GetAppModeName(int mode) {
  static const char* const kNames[] = {"MOVIE", "MUSIC", "GAME", "Hi-Fi"};
  return IsValidAppMode(mode) ? kNames[mode] : "";
}

int ReadShowMainDlg() { return static_cast<int>(GetPrivateProfileIntA("AppMain", "ShowMainDlg", 0, SettingsIni())); }
void WriteShowMainDlg(int flag) { WritePrivateProfileStringA("AppMain", "ShowMainDlg", flag ? "1" : "0", SettingsIni()); }

std::string NormalStateParamsPath() {
  return CAppSettings::GetInstance()->SettingsFolder() + "PARAMS_" + "ORVANE" + ".DAT";
}

std::string HifiStateParamsPath() {
  std::string folder = CAppSettings::GetInstance()->ProgramFolder();
  if (!folder.empty() && folder.back() == '\\') folder.pop_back();
  char path[2 * MAX_PATH];
  std::snprintf(path, sizeof path, "%s\\AppMode\\Hifi.dat", folder.c_str());
  return path;
}

BOOL ApplyHiFiMode() {
  CDriverInstance2* device = CDriverInstance2::GetInstance();
  if (!device->HasAudio()) return FALSE;
  const int mode = ReadAppMode();
  const int on = mode == kAppModeHifi ? 0 : 1;
  if (on) {
    // The normal state is saved only from no mode: under a mode the device
    // holds that mode's parameters, and the file already holds the normal
    // state saved when the mode was entered, which saving would overwrite.
    // Unsaved from no mode, the state from before Hi-Fi would be lost:
    // leaving Hi-Fi would load a stale or missing file.
    if (!IsValidAppMode(mode) && !device->SaveParamsFile(NormalStateParamsPath().c_str())) return FALSE;
    device->LoadParamsFile(HifiStateParamsPath().c_str());
    WriteAppMode(kAppModeHifi);
  } else {
    // Back in the normal state, with no mode: a toggle run never entered
    // Hi-Fi itself, so it remembers no mode from before it.
    WriteAppMode(-1);
    device->LoadParamsFile(NormalStateParamsPath().c_str());
  }
  BroadcastRegistered(kHiFiLedMessage, on);
  return device->SetHifiModeEnable(on);
}
