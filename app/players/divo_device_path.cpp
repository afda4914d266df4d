// The device path for DIVO: the path of the device the application opened,
// through the SDK wrapper, so DIVO requests reach that device and no other.
#include "app/players/divo_device_path.h"

#include <cstring>

#include "app/device/driver_instance2.h"

BOOL GetDivoDeviceParams(DivoDeviceParams* params) {
  if (params == nullptr) return FALSE;
  std::memset(params, 0, sizeof(*params));
  params->Size = sizeof(DivoDeviceParams);
  // The SDK copies a whole record, of at most this size.
  alignas(DWORD) char record[kDivoDevicePathSize] = {};
  auto* path = reinterpret_cast<DevicePathRecord*>(record);
  if (!CDriverInstance2::GetInstance()->KVSUP_W_GetDevicePath(path)) return FALSE;
  const size_t length = strnlen(path->path, sizeof(record) - sizeof(DWORD));
  if (length == 0 || length >= sizeof(params->Path)) return FALSE;
  std::memcpy(params->Path, path->path, length);
  return TRUE;
}
