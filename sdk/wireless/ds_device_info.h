// One local DirectSound device as the device enumeration lists it and the
// ASIO-to-DirectSound helper receives it (808 bytes, little-endian).
#pragma once
#include <windows.h>

#include <cstdint>

namespace kvwireless {

#pragma pack(push, 1)
struct DsDeviceInfo {
  uint32_t size;  // 808
  GUID deviceGuid;
  char description[256];
  char interfacePath[512];
  uint32_t vendorType;
  uint32_t driverKind;
  uint32_t ids;  // vendor id low 16 bits, device or product id high
  uint32_t subsystemId;
  uint32_t maxChannels;
};
#pragma pack(pop)
static_assert(sizeof(DsDeviceInfo) == 808);

}  // namespace kvwireless
