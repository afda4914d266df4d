// The registry names of a device and of its interfaces.
#include "sdk/core/device_registry_names.h"

#include <setupapi.h>

#include <cctype>
#include <cstring>

#include "sdk/core/driver_property_access.h"

namespace kvsdk {
namespace {

// Root of the device class keys. The upper-cased driver key name from SPDRP_DRIVER is appended to
// it, and for the mixer description kMixerEntry follows, so a driver key K gives
// "System\...\Class\K\Drivers\Mixer\wdmaud.drv".
constexpr char kClassRoot[] = "System\\CurrentControlSet\\Control\\Class\\";
constexpr char kMixerEntry[] = "\\Drivers\\Mixer\\wdmaud.drv";
// Root of the device-class key for this interface class GUID. InterfaceRegistryForm's result is
// appended to it to reach an interface's "Device Parameters" key.
constexpr char kTopologyClasses[] =
    "System\\CurrentControlSet\\Control\\DeviceClasses\\{dda54a40-1e4c-11d1-a050-405705c10000}\\";

// A REG_SZ value of at most kRegistryNameBytes, terminated. Data of another
// type may carry no terminator: read as text it would run past the value.
int ReadText(const std::string& keyName, const char* value, char* out) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyName.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  DWORD size = 0, type = 0;
  int result = 0;
  // The first query only learns the type and size. The buffer below is one byte larger than the
  // limit, so text[size] stays in bounds even for a value of exactly kRegistryNameBytes.
  if (RegQueryValueExA(key, value, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ &&
      size <= kRegistryNameBytes) {
    char text[kRegistryNameBytes + 1] = {};
    if (RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) == ERROR_SUCCESS) {
      // Terminates at the stored size even when the stored text has no terminator of its own. The
      // copy then stops at the first terminator.
      text[size] = '\0';
      std::memcpy(out, text, std::strlen(text) + 1);
      result = 1;
    }
  }
  RegCloseKey(key);
  return result;
}

// The driver key name (upper-cased) of the present device whose instance id contains `part`.
std::string DriverKeyOf(const char* part) {
  std::string driver;
  HDEVINFO list = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
  if (list == INVALID_HANDLE_VALUE) return driver;
  SP_DEVINFO_DATA device{sizeof(SP_DEVINFO_DATA), {}, 0, 0};
  // The loop stops at the first present device whose instance id contains `part`. The break below
  // also stops it when that device's driver property cannot be read, so a later matching device is
  // never tried and the result stays empty.
  for (DWORD i = 0; driver.empty() && SetupDiEnumDeviceInfo(list, i, &device); ++i) {
    char id[kInstanceIdBytes] = {};
    if (!SetupDiGetDeviceInstanceIdA(list, &device, id, sizeof id, nullptr) || std::strstr(id, part) == nullptr) {
      continue;
    }
    char key[kRegistryNameBytes] = {};
    if (SetupDiGetDeviceRegistryPropertyA(list, &device, SPDRP_DRIVER, nullptr, reinterpret_cast<BYTE*>(key),
                                          sizeof key - 1, nullptr)) {
      driver = key;
      for (char& c : driver) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    break;
  }
  SetupDiDestroyDeviceInfoList(list);
  return driver;
}

}  // namespace

int GetMixerDescription(const char* instanceIdPart, char* out) {
  if (instanceIdPart == nullptr || instanceIdPart[0] == '\0' || out == nullptr) return 0;
  const std::string driver = DriverKeyOf(instanceIdPart);
  if (driver.empty()) return 0;
  // An empty driver key returns early above, so the path always names a real class subkey before
  // the wdmaud entry is appended.
  return ReadText(kClassRoot + driver + kMixerEntry, "Description", out);
}

int GetInstalledDriverVersion(const char* instanceIdPart, char* out) {
  if (instanceIdPart == nullptr || instanceIdPart[0] == '\0' || out == nullptr) return 0;
  const std::string driver = DriverKeyOf(instanceIdPart);
  if (driver.empty()) return 0;
  return ReadText(kClassRoot + driver, "DriverVersion", out);
}

std::string InterfaceRegistryForm(const char* path) {
  std::string form(path != nullptr ? path : "");
  const size_t slash = form.rfind('\\');
  // A path too short for characters 0, 1 and 3 would be written past its end.
  if (form.size() < 4 || slash == std::string::npos || slash < 4) return {};
  // Characters 0, 1 and 3 are the backslashes of the "\\?\" prefix, which turns it into "##?#".
  // The slash position was taken before this, and the edit does not change the length, so it still
  // points at the same backslash.
  form[0] = form[1] = form[3] = '#';
  form.insert(slash + 1, "#");
  return form + "\\Device Parameters";
}

int GetInterfaceFriendlyName(const DevicePathRecord* path, char* out) {
  if (path == nullptr || out == nullptr) return 0;
  const std::string form = InterfaceRegistryForm(path->path);
  // The form is empty for a null path, a path shorter than four characters, or a path whose last
  // backslash is missing or within the prefix.
  if (form.empty()) return 0;
  return ReadText(kTopologyClasses + form, "FriendlyName", out);
}

}  // namespace kvsdk
