// KS property requests on the private set, named values and version texts.
#include "sdk/core/driver_property_access.h"

#include <ks.h>

#include <cstring>

#include "sdk/core/selected_read_lock.h"

namespace kvsdk {
namespace {

// The device path is opened for each request and closed after it. Only DeviceIoControl's success
// counts; the number of bytes returned is not checked.
int SendRequest(const GUID& set, const DevicePathRecord* path, ULONG id, ULONG flags, void* record, ULONG size) {
  if (path == nullptr) return 0;
  HANDLE file = CreateFileA(path->path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  // In both directions the record goes in the output buffer, with the property header naming set,
  // id, and GET or SET.
  KSPROPERTY property{set, id, flags};
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(file, IOCTL_KS_PROPERTY, &property, sizeof property, record, size, &returned,
                                  nullptr);
  CloseHandle(file);
  return ok ? 1 : 0;
}

}  // namespace

int KsPropertySet(const GUID& set, const DevicePathRecord* path, ULONG id, void* record, ULONG size) {
  return SendRequest(set, path, id, KSPROPERTY_TYPE_SET, record, size);
}

int KsPropertyGet(const GUID& set, const DevicePathRecord* path, ULONG id, void* record, ULONG size) {
  return SendRequest(set, path, id, KSPROPERTY_TYPE_GET, record, size);
}

int KsPropertyProbe(const GUID& set, const DevicePathRecord* path) {
  // Any set whose device-information read succeeds counts as answering; the 12 bytes read are
  // discarded.
  BYTE scratch[kDeviceInfoBytes] = {};
  return KsPropertyGet(set, path, DEVCTRL_DEVICE_INFO, scratch, sizeof scratch);
}

int GetSetNamedValue(const PropertyAddress& address, bool set, const char* name, DWORD* value) {
  if (name == nullptr || value == nullptr) return 0;
  const size_t length = std::strlen(name);
  // The name and its terminator must fit the 256-byte field ahead of the value at offset 256, so a
  // name of 256 characters is refused.
  if (length >= kNamedValueNameBytes) return 0;
  BYTE record[kNamedValueRecordBytes] = {};
  std::memcpy(record, name, length + 1);
  if (set) {
    std::memcpy(record + kNamedValueNameBytes, value, sizeof(DWORD));
    return KsPropertySet(address.set, address.path, DEVCTRL_USER_PRESET2, record, sizeof record);
  }
  // A read first sends the name with the value field set to 0xFFFFFFFF, then reads the same record
  // back. The driver's value then sits at offset 256.
  const DWORD select = 0xFFFFFFFF;
  std::memcpy(record + kNamedValueNameBytes, &select, sizeof select);
  // The selection lives in the driver for everyone: hold it until the answer.
  SelectedReadLock lock;
  if (!lock.Held()) return 0;
  if (!KsPropertySet(address.set, address.path, DEVCTRL_USER_PRESET2, record, sizeof record)) return 0;
  if (!KsPropertyGet(address.set, address.path, DEVCTRL_USER_PRESET2, record, sizeof record)) return 0;
  std::memcpy(value, record + kNamedValueNameBytes, sizeof(DWORD));
  return 1;
}

int GetDriverInfoString(const PropertyAddress& address, ULONG selector, char* out, size_t clearSize) {
  // `out` is cleared before any step that can fail, so a failed call leaves `clearSize` zero
  // bytes.
  if (out != nullptr && clearSize > 0) std::memset(out, 0, clearSize);
  if (out == nullptr) return 0;
  BYTE record[kVersionRecordBytes] = {};
  // Record layout: the selector in the first four bytes, then the driver's 64-byte text.
  std::memcpy(record, &selector, sizeof selector);
  SelectedReadLock lock;
  if (!lock.Held()) return 0;
  if (!KsPropertySet(address.set, address.path, DEVCTRL_VERSION_STRING, record, sizeof record)) return 0;
  if (!KsPropertyGet(address.set, address.path, DEVCTRL_VERSION_STRING, record, sizeof record)) return 0;
  // The driver's text may fill its field: the copy always ends in a
  // terminator, in the caller's buffer (cleared above) when it has room past
  // the text, else on the text's last byte.
  if (clearSize <= kVersionTextBytes) record[kVersionRecordBytes - 1] = 0;
  // Exactly 64 bytes are copied whatever `clearSize` is, so `out` must hold at least that many.
  std::memcpy(out, record + 4, kVersionTextBytes);
  // An empty text returns 0 even though `out` was written.
  return out[0] != '\0' ? 1 : 0;
}

DevicePathRecord* CopyDevicePath(const DevicePathRecord* path) {
  // A record needs its size word plus at least one path byte, and at most 512 path bytes.
  if (path == nullptr || path->size < sizeof(DWORD) + 1 || path->size > kMaxDevicePathRecord) return nullptr;
  auto* copy = static_cast<DevicePathRecord*>(LocalAlloc(LPTR, path->size));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, path, path->size);
  // Zeroing the last byte ends the path string inside the copy even when the source had no
  // terminator there.
  reinterpret_cast<char*>(copy)[path->size - 1] = '\0';
  return copy;
}

}  // namespace kvsdk
