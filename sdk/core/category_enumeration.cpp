// EnumerateCategoryDevices: the topology interfaces that answer a family's
// private property set, with their instance ids.
#include <ks.h>
#include <setupapi.h>

#include <cstring>

#include "sdk/core/driver_property_access.h"

namespace kvsdk {
namespace {

constexpr DWORD kInterfacesExamined = 16;

// The detail record of one interface (LocalAlloc), its device and instance id.
// A record longer than an instance's 4 + 512-byte path copy, or an id longer
// than a 512-byte table entry, ends the enumeration: the lengths are the
// system's, and copying them would overrun those buffers.
PSP_DEVICE_INTERFACE_DETAIL_DATA_A ReadDetail(HDEVINFO list, SP_DEVICE_INTERFACE_DATA* data, DWORD* size,
                                              char* instanceId) {
  DWORD required = 0;
  if (SetupDiGetDeviceInterfaceDetailA(list, data, nullptr, 0, &required, nullptr) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER || required == 0 || required > kMaxDevicePathRecord) {
    return nullptr;
  }
  auto* detail = static_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(LocalAlloc(LPTR, required));
  if (detail == nullptr) return nullptr;
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
  SP_DEVINFO_DATA device{sizeof(SP_DEVINFO_DATA), {}, 0, 0};
  DWORD idSize = 0;
  if (!SetupDiGetDeviceInterfaceDetailA(list, data, detail, required, nullptr, &device) ||
      (!SetupDiGetDeviceInstanceIdA(list, &device, nullptr, 0, &idSize) &&
       GetLastError() != ERROR_INSUFFICIENT_BUFFER) ||
      idSize == 0 || idSize > kInstanceIdBytes ||
      !SetupDiGetDeviceInstanceIdA(list, &device, instanceId, kInstanceIdBytes, nullptr)) {
    LocalFree(detail);
    return nullptr;
  }
  *size = required;
  return detail;
}

void RewritePath(char* path) {
  char* slash = std::strrchr(path, '\\');
  if (slash == nullptr || slash[1] == '\0' || slash[2] == '\0') return;
  slash[1] = 'c';
  slash[2] = 'p';
}

}  // namespace

int EnumerateCategoryDevices(const GUID& set, DevicePathRecord** paths, char (*instanceIds)[kInstanceIdBytes],
                             int capacity, int* count, bool rewrite) {
  if (count == nullptr) return 0;
  *count = 0;
  HDEVINFO list = SetupDiGetClassDevsA(&KSCATEGORY_TOPOLOGY, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (list == INVALID_HANDLE_VALUE) return 0;
  for (DWORD index = 0; index < kInterfacesExamined && *count < capacity; ++index) {
    SP_DEVICE_INTERFACE_DATA data{sizeof(SP_DEVICE_INTERFACE_DATA), {}, 0, 0};
    if (!SetupDiEnumDeviceInterfaces(list, nullptr, &KSCATEGORY_TOPOLOGY, index, &data)) break;
    DWORD size = 0;
    char instanceId[kInstanceIdBytes] = {};
    PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail = ReadDetail(list, &data, &size, instanceId);
    if (detail == nullptr) break;
    if (rewrite) RewritePath(detail->DevicePath);
    HANDLE file = CreateFileA(detail->DevicePath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      LocalFree(detail);
      if (error == ERROR_NO_MORE_ITEMS) break;
      continue;
    }
    CloseHandle(file);
    auto* record = reinterpret_cast<DevicePathRecord*>(detail);
    record->size = size;
    if (KsPropertyProbe(set, record)) {
      paths[*count] = CopyDevicePath(record);
      if (paths[*count] != nullptr) {
        std::memcpy(instanceIds[*count], instanceId, kInstanceIdBytes);
        ++*count;
      }
    }
    LocalFree(detail);
  }
  SetupDiDestroyDeviceInfoList(list);
  return *count > 0 ? 1 : 0;
}

}  // namespace kvsdk

namespace kvsdk {

DevicePathRecord* FirstTopologyInterfaceOf(const char* instanceId) {
  HDEVINFO list = SetupDiGetClassDevsA(&KSCATEGORY_TOPOLOGY, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (list == INVALID_HANDLE_VALUE) return nullptr;
  DevicePathRecord* found = nullptr;
  // The device's own interfaces are what is looked for: other devices' count
  // no bound here, and one whose detail cannot be read is passed over.
  for (DWORD index = 0; found == nullptr; ++index) {
    SP_DEVICE_INTERFACE_DATA data{sizeof(SP_DEVICE_INTERFACE_DATA), {}, 0, 0};
    if (!SetupDiEnumDeviceInterfaces(list, nullptr, &KSCATEGORY_TOPOLOGY, index, &data)) break;
    DWORD size = 0;
    char id[kInstanceIdBytes] = {};
    PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail = ReadDetail(list, &data, &size, id);
    if (detail == nullptr) continue;
    if (std::strcmp(id, instanceId) == 0) {
      auto* record = reinterpret_cast<DevicePathRecord*>(detail);
      record->size = size;
      found = CopyDevicePath(record);
    }
    LocalFree(detail);
  }
  SetupDiDestroyDeviceInfoList(list);
  return found;
}

}  // namespace kvsdk
