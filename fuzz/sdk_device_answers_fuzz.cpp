// What the SDK reads from outside: device instance ids (the USB vendor and
// product parse), device-information and digital-output records as the
// driver answers them, and device-path records. The first byte picks one.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "sdk/core/category_families.h"
#include "sdk/core/device_names.h"
#include "sdk/core/driver_property_access.h"
#include "sdk/core/kv_device_category.h"
#include "sdk/core/property_accessors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t kind = data[0] % 4;
  ++data, --size;
  switch (kind) {
    case 0: {
      const std::string id(reinterpret_cast<const char*>(data), size);
      WORD vendor = 0, product = 0;
      kvsdk::ParseUsbInstanceId(id.c_str(), &vendor, &product);
      break;
    }
    case 1: {
      uint8_t record[12] = {};
      std::memcpy(record, data, size < sizeof record ? size : sizeof record);
      WORD vendor, device;
      DWORD chip;
      std::memcpy(&vendor, record, 2);
      std::memcpy(&device, record + 2, 2);
      std::memcpy(&chip, record + 8, 4);
      char text[260];
      for (const GUID& family : {kvsdk::kUsbFamilyA[4], kvsdk::kPciCategories[1], kvsdk::kWirelessCategories[0]}) {
        kvsdk::FormatChipName(family, vendor, device, chip, (record[4] & 1) != 0, text);
      }
      kvsdk::FormatPciControllerName(vendor, device, text);
      break;
    }
    case 2: {
      uint8_t record[12] = {};
      std::memcpy(record, data, size < sizeof record ? size : sizeof record);
      for (int code = 0; code < 256; ++code) kvsdk::IsOutputCodeAllowed(record, static_cast<uint8_t>(code));
      break;
    }
    default: {
      // A record buffer of the largest size; its size word comes from the input.
      uint8_t record[kvsdk::kMaxDevicePathRecord] = {};
      std::memcpy(record, data, size < sizeof record ? size : sizeof record);
      DevicePathRecord* copy = kvsdk::CopyDevicePath(reinterpret_cast<const DevicePathRecord*>(record));
      if (copy != nullptr) {
        if (std::strlen(copy->path) + sizeof(DWORD) >= copy->size) __builtin_trap();
        LocalFree(copy);
      }
      break;
    }
  }
  return 0;
}
