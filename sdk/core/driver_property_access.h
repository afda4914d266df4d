// The SDK's road to the driver: one KS property request per call on the
// device's topology interface (opened and closed around each request), the
// named values the driver keeps for every SDK user, its version texts, and
// the search for the interfaces that answer a family's property set.
#pragma once
#include <windows.h>

#include "sdk/include/kv_interfaces.h"

namespace kvsdk {

// The pair every request is addressed by.
struct PropertyAddress {
  GUID set;
  const DevicePathRecord* path;  // null: every request fails at once
};

// Private property ids the SDK sends.
enum DevCtrlId : ULONG {
  DEVCTRL_DEVICE_INFO = 1,
  DEVCTRL_DIGITAL_OUTPUT = 2,
  DEVCTRL_SPEAKER_CONFIG = 4,
  DEVCTRL_SPEAKER_CONFIG_SET = 6,
  DEVCTRL_EQUALIZER = 9,
  DEVCTRL_VERSION_STRING = 48,
  DEVCTRL_AEC = 100,
  DEVCTRL_MIC_ARRAY = 103,
  DEVCTRL_MINIPORT_STATE = 104,
  DEVCTRL_OUTPUT_FORMAT = 105,
  DEVCTRL_USER_PRESET2 = 106,
  DEVCTRL_POWER_STATE = 107,
  DEVCTRL_EVENT_REGISTER = 109,
  DEVCTRL_NOISE_REDUCTION = 111,
};

constexpr ULONG kNamedValueNameBytes = 256;
constexpr ULONG kNamedValueRecordBytes = 260;
constexpr ULONG kVersionRecordBytes = 68;
constexpr ULONG kVersionTextBytes = 64;
constexpr ULONG kDeviceInfoBytes = 12;
constexpr DWORD kMaxDevicePathRecord = 4 + 512;
constexpr ULONG kInstanceIdBytes = 512;

// Each returns 1 on success, 0 on failure; out values only on success.
int KsPropertySet(const GUID& set, const DevicePathRecord* path, ULONG id, void* record, ULONG size);
int KsPropertyGet(const GUID& set, const DevicePathRecord* path, ULONG id, void* record, ULONG size);
int KsPropertyProbe(const GUID& set, const DevicePathRecord* path);

// Reads (set = false) or writes one named value in the driver.
int GetSetNamedValue(const PropertyAddress& address, bool set, const char* name, DWORD* value);
// One version or name text (selector 1 version, 9 file name, ...) into
// `out`, cleared first for `clearSize` bytes; 1 only for a non-empty text.
int GetDriverInfoString(const PropertyAddress& address, ULONG selector, char* out, size_t clearSize);

// Up to `capacity` interfaces of KSCATEGORY_TOPOLOGY (at most 16 examined)
// that answer `set`: path records (LocalAlloc; the caller frees them) and
// instance ids (kInstanceIdBytes each). With `rewrite` the two characters
// after the path's last backslash become "cp". 1 when any was found.
int EnumerateCategoryDevices(const GUID& set, DevicePathRecord** paths, char (*instanceIds)[kInstanceIdBytes],
                             int capacity, int* count, bool rewrite);

// A LocalAlloc copy of a record (size word, then size bytes); null for null
// or a record whose size word is out of bounds.
DevicePathRecord* CopyDevicePath(const DevicePathRecord* path);

}  // namespace kvsdk

namespace kvsdk {

// The first present topology interface of the device with that instance id,
// as a LocalAlloc path record; null when it has none.
DevicePathRecord* FirstTopologyInterfaceOf(const char* instanceId);

}  // namespace kvsdk
