// What a device-interface path tells about its device: the driver module
// behind it (through its service), its vendor type and driver kind, and its
// vendor and device ids.
#pragma once
#include <windows.h>

#include <string>

namespace kvwireless {

struct VendorTypeInfo {
  int vendorType = 0;
  int driverKind = 1;
  const GUID* propertySet = nullptr;
};

// The module named by the device's "Service" value; 0 when it was read.
int ConvertInterfaceToModule(std::string* module, const std::string& interfacePath);
VendorTypeInfo FindVendorType(const std::string& module, const std::string& interfacePath);
// 0 with the ids (vendor low, device high) and subsystem; -1 when the path
// lacks what the type needs.
int FindVendorID(const std::string& interfacePath, int vendorType, DWORD* ids, DWORD* subsystem);

}  // namespace kvwireless
