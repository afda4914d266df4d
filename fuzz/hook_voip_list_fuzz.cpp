// Feeds the per-device voice-chat list lookup what the registry and the
// device enumeration may hold: any device path, and list values of any
// name, type and data (texts without a terminator, over-long ones).
//   byte 0: path length   then the path, then records: type, name length,
//   data length, name, data
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <windows.h>

#include "fuzz/fuzz_machine.h"
#include "hook/divo_discovery.h"
#include "hook/hook_settings.h"
#include "hook/voip_capture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kfuzz::UseFuzzMachine();
  if (size < 1) return 0;
  size_t at = 1;
  const size_t pathLength = data[0] < size - at ? data[0] : size - at;
  std::memset(DivoParams.Path, 0, sizeof(DivoParams.Path));
  std::memcpy(DivoParams.Path, data + at, pathLength);
  at += pathLength;
  ResetHookSettings();
  std::strcpy(HookSettings.ModuleName, "talker");
  // The key the lookup will open, when the path names one.
  const char* hw = std::strstr(DivoParams.Path, "VID_");
  const std::string key = std::string("Software\\DurerUZ\\VoiceEX\\") + (hw != nullptr ? std::string(hw, strnlen(hw, 17)) : "none");
  HKEY k = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &k,
                      nullptr) != ERROR_SUCCESS) {
    return 0;
  }
  while (at + 4 <= size) {
    const DWORD type = data[at] % 4;
    const size_t nameLength = data[at + 1];
    const size_t dataLength = static_cast<size_t>(data[at + 2]) * 2 + data[at + 3] % 2;
    at += 4;
    if (at + nameLength + dataLength > size) break;
    std::string name(reinterpret_cast<const char*>(data + at), nameLength);
    name = name.c_str();  // a value name ends at its first zero
    at += nameLength;
    RegSetValueExA(k, name.c_str(), 0, type, data + at, static_cast<DWORD>(dataLength));
    at += dataLength;
  }
  CheckExtraVoIPList();
  RegCloseKey(k);
  RegDeleteKeyA(HKEY_CURRENT_USER, key.c_str());
  return 0;
}
