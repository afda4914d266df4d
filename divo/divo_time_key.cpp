// DeviceTimeKey: from the interface path to its device, the device's driver
// key, its "Settings" subkey and the value the driver reads.
#include "divo/divo_time_key.h"

#include <setupapi.h>

#include "divo/divo_interfaces.h"
#include "divo/divo_wire.h"

namespace divo {
namespace {

// The value under "Settings" of the driver key, when it is exactly 8 bytes.
bool ReadSetting(HKEY driverKey, ULONGLONG* key) {
  HKEY settings = nullptr;
  if (RegOpenKeyExW(driverKey, u"Settings", 0, KEY_READ, &settings) != ERROR_SUCCESS) return false;
  ULONGLONG value = 0;
  DWORD size = sizeof(value);
  const bool whole = RegQueryValueExW(settings, u"DivoTimeKey", nullptr, nullptr, reinterpret_cast<BYTE*>(&value),
                                      &size) == ERROR_SUCCESS &&
                     size == sizeof(value);
  RegCloseKey(settings);
  if (whole) *key = value;
  return whole;
}

}  // namespace

ULONGLONG DeviceTimeKey(const char* path) {
  ULONGLONG key = kTimeKey;
  if (path == nullptr) return key;
  HDEVINFO list = SetupDiCreateDeviceInfoList(nullptr, nullptr);
  if (list == INVALID_HANDLE_VALUE) return key;
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof(data);
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof(device);
  alignas(8) BYTE detailBytes[sizeof(DWORD) + DIVO_PATH_CHARS + 8] = {};
  auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(detailBytes);
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
  if (SetupDiOpenDeviceInterfaceA(list, path, 0, &data) &&
      SetupDiGetDeviceInterfaceDetailA(list, &data, detail, sizeof(detailBytes), nullptr, &device)) {
    HKEY driverKey = SetupDiOpenDevRegKey(list, &device, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ);
    if (driverKey != static_cast<HKEY>(INVALID_HANDLE_VALUE)) {
      ReadSetting(driverKey, &key);
      RegCloseKey(driverKey);
    }
  }
  SetupDiDestroyDeviceInfoList(list);
  return key;
}

}  // namespace divo
