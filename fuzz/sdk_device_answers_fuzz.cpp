// What the SDK reads from outside: device instance ids (the USB vendor and
// product parse), device-information and digital-output records as the
// driver answers them, device-path records, and the feature interfaces'
// bounds on UART records, vocal-effects answers and version texts. The
// first byte picks one.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "sdk/core/category_families.h"
#include "sdk/core/device_names.h"
#include "sdk/core/driver_answers.h"
#include "sdk/core/driver_property_access.h"
#include "sdk/core/kv_device_category.h"
#include "sdk/core/property_accessors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t kind = data[0] % 7;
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
    case 4: {
      // A UART record's count against every room a caller may give.
      const uint8_t count = size > 0 ? data[0] : 0;
      for (unsigned asked : {0u, 1u, 29u, 30u, 31u, 255u, 0xFFFFFFFFu}) {
        const unsigned n = kvsdk::UartCopyCount(count, asked);
        if (n > asked || n > kvsdk::kUartDataBytes || n > count) __builtin_trap();
      }
      break;
    }
    case 5: {
      DWORD answered = 0;
      std::memcpy(&answered, data, size < sizeof answered ? size : sizeof answered);
      for (ULONG field : {0u, 4u, 8u, 12u}) {
        if (kvsdk::VoiceEffectsHasField(answered, field) && (answered < 1 || answered > 5)) __builtin_trap();
      }
      break;
    }
    case 6: {
      // A version record's text area as the driver filled it, maybe unterminated.
      char text[128];
      const size_t n = size < sizeof text ? size : sizeof text;
      std::memcpy(text, data, n);
      char out[kvsdk::kVersionTextOut];
      const size_t copied = kvsdk::CopyVersionText(text, n, out);
      if (copied >= sizeof out || out[copied] != '\0') __builtin_trap();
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
