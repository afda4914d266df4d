// The host audio controllers a PCI family device may sit on, by PCI vendor
// and device id (device 0 = any other device of that vendor).
#pragma once
#include <windows.h>

namespace kvsdk {

struct PciControllerName {
  WORD vendorId;
  WORD deviceId;       // 0: every device of the vendor not listed before
  const char* format;  // may take the device id as "%4x"
};

extern const PciControllerName kPciControllerNames[];
extern const size_t kPciControllerNameCount;

}  // namespace kvsdk
