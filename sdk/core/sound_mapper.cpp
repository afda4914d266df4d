// The Sound Mapper writer.
#include "sdk/core/sound_mapper.h"

#include <windows.h>

#include <cstring>

namespace kvsdk {
namespace {

// Maintains the current user's Sound Mapper key: the playback and record device names and a
// preferred-devices count. The count is the largest REG_DWORD count found under any subkey of the
// class key and under the preferred-devices key, or 0 when none is found. It is rewritten each
// time a name is set or WriteSoundMapperCount runs. Names are stored without a terminator, so
// reading one adds it.
constexpr char kSoundMapperKey[] = "Software\\Microsoft\\Multimedia\\Sound Mapper";
constexpr char kMediaClassKey[] = "SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E96C-E325-11CE-BFC1-08002BE10318}";
constexpr char kPreferredKey[] = "SYSTEM\\CurrentControlSet\\Control\\MediaResources\\SetupPreferredAudioDevices";
constexpr char kCountValue[] = "SetupPreferredAudioDevicesCount";
constexpr DWORD kNameBytes = 260;

void WriteText(HKEY key, const char* name, const char* text) {
  // Stored without its terminator, as Windows keeps these names.
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(std::strlen(text)));
}

void RaiseToCount(HKEY parent, const char* subkey, DWORD* largest) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(parent, subkey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  // Only a 4-byte REG_DWORD is a count: other data would be taken as one
  // from bytes it does not fill.
  DWORD count = 0, size = sizeof count, type = 0;
  if (RegQueryValueExA(key, kCountValue, nullptr, &type, reinterpret_cast<BYTE*>(&count), &size) == ERROR_SUCCESS &&
      type == REG_DWORD && size == sizeof count && count > *largest) {
    *largest = count;
  }
  RegCloseKey(key);
}

void ComputePreferredDevicesCount(DWORD* count) {
  DWORD largest = 0;
  HKEY classKey = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kMediaClassKey, 0, KEY_READ, &classKey) == ERROR_SUCCESS) {
    for (DWORD i = 0;; ++i) {
      char name[256];
      DWORD length = sizeof name;
      // Enumeration stops at the first failure, whether that is the end of the list or a name
      // longer than 255 characters.
      if (RegEnumKeyExA(classKey, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      RaiseToCount(classKey, name, &largest);
    }
    RegCloseKey(classKey);
  }
  // For example, subkey counts of 2 and 5 with a preferred-devices count of 3 give 5.
  RaiseToCount(HKEY_LOCAL_MACHINE, kPreferredKey, &largest);
  *count = largest;
}

}  // namespace

void SetSoundMapperDevices(const char* playback, const char* record) {
  HKEY key = nullptr;
  // If the key already exists, it keeps its names and only the count below is rewritten.
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kSoundMapperKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kSoundMapperKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS) {
      return;
    }
    // PreferredOnly 0 and the names are written only when the key is created here; a null or empty
    // name is skipped.
    const DWORD preferredOnly = 0;
    RegSetValueExA(key, "PreferredOnly", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&preferredOnly),
                   sizeof preferredOnly);
    if (playback != nullptr && playback[0] != '\0') WriteText(key, "Playback", playback);
    if (record != nullptr && record[0] != '\0') WriteText(key, "Record", record);
  }
  DWORD count = 0;
  ComputePreferredDevicesCount(&count);
  RegSetValueExA(key, kCountValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count), sizeof count);
  RegCloseKey(key);
}

void WriteSoundMapperCount() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kSoundMapperKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  DWORD count = 0;
  ComputePreferredDevicesCount(&count);
  RegSetValueExA(key, kCountValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count), sizeof count);
  RegCloseKey(key);
}

int AccessSoundMapperDevice(bool write, bool playback, char* text) {
  if (text == nullptr) return 0;  // read or written through, a null text would crash
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kSoundMapperKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return 0;
  const char* name = playback ? "Playback" : "Record";
  int result = 0;
  if (write) {
    result = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                            static_cast<DWORD>(std::strlen(text))) == ERROR_SUCCESS;
    RegCloseKey(key);
    // The key exists by this point, so this call refreshes only the count; both arguments receive
    // the same text.
    SetSoundMapperDevices(text, text);
    return result;
  }
  // The stored text has no terminator of its own: one is added. Only REG_SZ
  // is taken, as other data is no name.
  char value[kNameBytes] = {};
  // One byte is held back so the added terminator always fits, which means `text` must hold up to
  // 260 bytes.
  DWORD size = kNameBytes - 1, type = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS &&
      type == REG_SZ) {
    // Data stored with its own terminator gets a second one, which changes nothing.
    value[size] = '\0';
    std::memcpy(text, value, size + 1);
    result = 1;
  }
  RegCloseKey(key);
  return result;
}

}  // namespace kvsdk
