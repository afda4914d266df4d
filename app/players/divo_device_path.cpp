// The device path for DIVO, through the SDK's category enumeration.
#include "app/players/divo_device_path.h"

#include <cstring>

#include "sdk/core/driver_property_access.h"
#include "sdk/core/kv_interfaces.h"

BOOL GetDivoDeviceParams(DivoDeviceParams* params) {
  if (params == nullptr) return FALSE;
  std::memset(params, 0, sizeof(*params));
  params->Size = sizeof(DivoDeviceParams);
  DevicePathRecord* paths[1] = {};
  char ids[1][kvsdk::kInstanceIdBytes];
  int count = 0;
  if (!kvsdk::EnumerateCategoryDevices(KV_CATEGORY_DEVCTRL, paths, ids, 1, &count, false) || count < 1) return FALSE;
  const size_t length = strnlen(paths[0]->path, paths[0]->size > sizeof(DWORD) ? paths[0]->size - sizeof(DWORD) : 0);
  const BOOL fits = length > 0 && length < sizeof(params->Path);
  if (fits) std::memcpy(params->Path, paths[0]->path, length);
  for (int i = 0; i < count; ++i) LocalFree(paths[i]);
  return fits;
}
