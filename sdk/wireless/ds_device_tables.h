// Tables of the device enumeration: the maker's drivers by module name, and
// the service names that stand for them from Windows 6 on.
#pragma once
#include <windows.h>

namespace kvwireless {

struct DriverTableRow {
  const char* module;  // upper-cased
  int vendorType;
  int driverKind;
  const GUID* propertySet;  // null: none
};

struct ServiceModuleRow {
  const char* service;  // lower-cased
  const char* module;
};

extern const DriverTableRow kDriverTable[9];
extern const ServiceModuleRow kServiceModules[9];

}  // namespace kvwireless
