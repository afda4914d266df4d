// Path classification. Paths are compared upper-cased; every hex field is
// read only where the path holds all its digits.
#include "sdk/wireless/ds_device_paths.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "sdk/wireless/ds_device_tables.h"

namespace kvwireless {
namespace {

// The device-path prefix every interface path must start with; ConvertInterfaceToModule drops
// these four characters before it builds the registry key.
constexpr char kPrefix[] = "\\\\?\\";

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The `digits` hex digits after `tag`, or false.
bool HexAfter(const std::string& path, const char* tag, size_t digits, DWORD* value) {
  // Only the first occurrence of the tag is read, so a bad digit there fails the call even when a
  // later occurrence would parse. For example, "VID_1A2B" with 4 digits gives 0x1A2B, and eight
  // digits at most still fit a DWORD.
  size_t at = path.find(tag);
  if (at == std::string::npos) return false;
  at += std::char_traits<char>::length(tag);
  if (at + digits > path.size()) return false;
  DWORD v = 0;
  for (size_t i = 0; i < digits; ++i) {
    const char c = path[at + i];
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    v = v * 16 + static_cast<DWORD>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10);
  }
  *value = v;
  return true;
}

bool HasWord(const std::string& path, const char* tag, const char* word) {
  // Only the first occurrence of the tag counts here too. A tail shorter than four characters
  // compares unequal, and because the tag was found, the start position stays inside the string.
  const size_t at = path.find(tag);
  return at != std::string::npos && path.compare(at + std::char_traits<char>::length(tag), 4, word) == 0;
}

bool DeviceIn(const std::string& path, std::initializer_list<const char*> devices) {
  for (const char* device : devices)
    if (HasWord(path, "DEV_", device)) return true;
  return false;
}

// The path arrives upper-cased, so device words with letters such as "24C5" match. The first
// vendor picks 3, 4 or 2 by device. The other vendors give 3 only for a listed vendor and device
// pair, and anything else gives 2.
int OnBoardPciType(const std::string& path) {
  if (HasWord(path, "VEN_", "8086")) {
    if (DeviceIn(path, {"2415", "2425", "2435", "2445", "24C5", "24D5", "266E"})) return 3;
    if (DeviceIn(path, {"2668"})) return 4;
    return 2;
  }
  if ((HasWord(path, "VEN_", "1022") && DeviceIn(path, {"746D"})) ||
      (HasWord(path, "VEN_", "10DE") && DeviceIn(path, {"01B1", "006A", "008A", "00DA", "00EA", "0059"})) ||
      (HasWord(path, "VEN_", "1039") && DeviceIn(path, {"7012", "7018"})) ||
      (HasWord(path, "VEN_", "1106") && DeviceIn(path, {"3058", "3059"})) ||
      (HasWord(path, "VEN_", "10B9") && DeviceIn(path, {"5451", "5455"})) ||
      (HasWord(path, "VEN_", "1002") && DeviceIn(path, {"4341", "4361", "4370"})))
    return 3;
  return 2;
}

}  // namespace

int ConvertInterfaceToModule(std::string* module, const std::string& interfacePath) {
  if (!StartsWith(interfacePath, kPrefix)) return -1;
  std::string key = interfacePath.substr(4);
  // The first two '#' become registry separators and the text from the third '#' on is cut, so
  // "\\?\A#B#C#D" gives the key "A\B\C" under the Enum tree. A path with fewer than two '#' fails.
  for (int i = 0; i < 2; ++i) {
    const size_t hash = key.find('#');
    if (hash == std::string::npos) return -1;
    key[hash] = '\\';
  }
  key = key.substr(0, key.find('#'));
  const std::string path = std::string("System\\CurrentControlSet\\Enum") + "\\" + key;
  HKEY handle = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return -1;
  char service[256] = {};
  // One byte is held back so the zeroed buffer still ends in a terminator when the value fills the
  // rest.
  DWORD size = sizeof service - 1, type = 0;
  const LONG read = RegQueryValueExA(handle, "Service", nullptr, &type, reinterpret_cast<BYTE*>(service), &size);
  RegCloseKey(handle);
  if (read != ERROR_SUCCESS || type != REG_SZ) return -1;
  const std::string name = Lower(std::string(service, strnlen(service, sizeof service)));
  // The lower-cased service is matched exactly. When no row matches, the module is left as passed
  // in and the call still returns 0.
  for (const ServiceModuleRow& row : kServiceModules) {
    if (name == row.service) {
      *module = row.module;
      break;
    }
  }
  return 0;
}

VendorTypeInfo FindVendorType(const std::string& module, const std::string& interfacePath) {
  VendorTypeInfo info;
  const std::string name = Upper(module);
  // An exact module match in the driver table wins over anything the path shows.
  for (const DriverTableRow& row : kDriverTable) {
    if (name == row.module) return {row.vendorType, row.driverKind, row.propertySet};
  }
  // Otherwise the bus prefix decides the vendor type. A path that matches no prefix keeps type 0
  // and driver kind 1, with no property set.
  const std::string path = Upper(interfacePath);
  if (StartsWith(path, "\\\\?\\USB")) {
    info.vendorType = 1;
    if (HasWord(path, "VID_", "3A5F") && path.find("PID_") != std::string::npos) info.driverKind = 4;
  } else if (StartsWith(path, "\\\\?\\HDAUDIO")) {
    info.vendorType = 4;
  } else if (StartsWith(path, "\\\\?\\PCI")) {
    info.vendorType = OnBoardPciType(path);
  } else if (StartsWith(path, "\\\\?\\NVAX#NFORCE_VAD#")) {
    info.vendorType = 3;
  }
  return info;
}

int FindVendorID(const std::string& interfacePath, int vendorType, DWORD* ids, DWORD* subsystem) {
  const std::string path = Upper(interfacePath);
  DWORD vendor = 0, device = 0;
  // Type 1 reads "VID_" and "PID_", types 2 to 4 read "VEN_" and "DEV_", and any other type fails.
  if (vendorType == 1) {
    if (!HexAfter(path, "VID_", 4, &vendor) || !HexAfter(path, "PID_", 4, &device)) return -1;
  } else if (vendorType >= 2 && vendorType <= 4) {
    if (!HexAfter(path, "VEN_", 4, &vendor) || !HexAfter(path, "DEV_", 4, &device)) return -1;
    DWORD sub = 0;
    // A missing or short subsystem field leaves *subsystem as the caller set it.
    if (HexAfter(path, "SUBSYS_", 8, &sub)) *subsystem = sub;
  } else {
    return -1;
  }
  *ids = vendor | (device << 16);
  return 0;
}

}  // namespace kvwireless
