// Chip and host-controller texts.
#include "sdk/core/device_names.h"

#include <cfgmgr32.h>
#include <usbioctl.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "sdk/core/category_families.h"
#include "sdk/core/pci_controller_names.h"
#include "sdk/core/property_accessors.h"
#include "sdk/core/sdk_string.h"

namespace kvsdk {
namespace {

// Every output buffer these functions write to is taken to be this many bytes long; snprintf and
// strncat are bounded by it.
constexpr size_t kNameBytes = 260;
constexpr int kHostControllersTried = 10;
// A driver key is a registry key name (at most 255 characters); a larger
// size answer is not believed.
constexpr ULONG kMaxDriverKeyRecord = offsetof(USB_HCD_DRIVERKEY_NAME, DriverKeyName) + 256 * sizeof(WCHAR);
// Bounds the walk over a device tree that loops.
constexpr int kMaxNodesWalked = 4096;

struct DeviceInfoRecord {
  WORD vendorId;
  WORD deviceId;
  DWORD reserved;
  DWORD chipCode;
};
static_assert(sizeof(DeviceInfoRecord) == kDeviceInfoBytes, "device information record is 12 bytes");

bool ReadDeviceInfo(const PropertyAddress& address, DeviceInfoRecord* info) {
  return KsPropertyGet(address.set, address.path, DEVCTRL_DEVICE_INFO, info, sizeof *info) != 0;
}

// Writes the formatted number and, when plus is set, appends "+" in the room left. So Plus(out,
// true, "KVI%u", 2709) gives "KVI2709+", and a text already 259 bytes long gets nothing added.
void Plus(char* out, bool plus, const char* format, DWORD number) {
  std::snprintf(out, kNameBytes, format, number);
  if (plus) std::strncat(out, "+", kNameBytes - std::strlen(out) - 1);
}


// The controller's driver key name in ANSI, asked for its size first.
bool ReadDriverKeyName(HANDLE controller, char* key, size_t keyBytes) {
  // The first call passes only the fixed record; its ActualLength answer is the size of the whole
  // record with the name.
  USB_HCD_DRIVERKEY_NAME probe = {};
  DWORD returned = 0;
  if (!DeviceIoControl(controller, IOCTL_GET_HCD_DRIVERKEY_NAME, &probe, sizeof probe, &probe, sizeof probe,
                       &returned, nullptr)) {
    return false;
  }
  const ULONG size = probe.ActualLength;
  // A size no bigger than the fixed record has no room for a name, and one above 516 bytes (4
  // header bytes and 256 WCHARs) is refused.
  if (size <= sizeof probe || size > kMaxDriverKeyRecord) return false;
  std::vector<BYTE> record(size, 0);
  if (!DeviceIoControl(controller, IOCTL_GET_HCD_DRIVERKEY_NAME, record.data(), size, record.data(), size, &returned,
                       nullptr)) {
    return false;
  }
  // Only the bytes the controller wrote count, up to the first terminator.
  const size_t header = offsetof(USB_HCD_DRIVERKEY_NAME, DriverKeyName);
  const size_t bytes = std::min<size_t>(returned, size);
  if (bytes <= header) return false;
  // One WCHAR more than is copied, left zero, so the name ends even if the controller wrote no
  // terminator. For example, 20 bytes returned give 8 characters copied and 9 held.
  std::vector<WCHAR> name((bytes - header) / sizeof(WCHAR) + 1, 0);
  std::memcpy(name.data(), record.data() + header, (name.size() - 1) * sizeof(WCHAR));
  const int written =
      WideCharToMultiByte(CP_ACP, 0, name.data(), -1, key, static_cast<int>(keyBytes), nullptr, nullptr);
  // With -1 the count includes the terminator, so more than 1 means at least one character; a name
  // too long for keyBytes makes the conversion return 0.
  return written > 1;
}

// The description of the device node whose driver key is `key`, depth first from the root.
bool FindDescriptionByDriverKey(const char* key, char* out) {
  DEVINST root = 0;
  if (CM_Locate_DevNodeA(&root, nullptr, CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS) return false;
  DEVINST node = root;
  // The walk goes to a node's child first, then its next sibling, then up through parents until
  // one has a sibling. The root itself is never matched, and reaching it, or taking
  // kMaxNodesWalked steps, ends the search with false.
  for (int walked = 0; walked < kMaxNodesWalked; ++walked) {
    char driver[kNameBytes] = {};
    ULONG length = sizeof driver;
    if (node != root &&
        CM_Get_DevNode_Registry_PropertyA(node, CM_DRP_DRIVER, nullptr, driver, &length, 0) == CR_SUCCESS &&
        std::strcmp(driver, key) == 0) {
      char description[kNameBytes] = {};
      length = sizeof description;
      // A description of 260 characters or more does not fit and is no answer.
      if (CM_Get_DevNode_Registry_PropertyA(node, CM_DRP_DEVICEDESC, nullptr, description, &length, 0) != CR_SUCCESS ||
          description[0] == '\0') {
        return false;
      }
      std::snprintf(out, kNameBytes, "%s", description);
      return true;
    }
    DEVINST next = 0;
    if (CM_Get_Child(&next, node, 0) == CR_SUCCESS) {
      node = next;
      continue;
    }
    // Up until a node has a next sibling.
    while (CM_Get_Sibling(&next, node, 0) != CR_SUCCESS) {
      if (node == root || CM_Get_Parent(&next, node, 0) != CR_SUCCESS || next == root) return false;
      node = next;
    }
    node = next;
  }
  return false;
}

}  // namespace

void FormatChipName(const GUID& family, WORD vendorId, WORD deviceId, DWORD c, bool plus, char* out) {
  if (IsEqualGuid(family, kWirelessCategories[0])) {
    std::snprintf(out, kNameBytes, "KVI 2752");
    return;
  }
  if (IsUsbFamily(family)) {
    // The low 16 bits are the model and the top two bytes up to two letters, top byte first: c =
    // 0x42000BB8 gives "KV3000B".
    const char letter3 = static_cast<char>((c >> 24) & 0xFF), letter2 = static_cast<char>((c >> 16) & 0xFF);
    const unsigned model = c & 0xFFFF;
    if (letter2 != 0) {
      std::snprintf(out, kNameBytes, "KV%u%c%c", model, letter3, letter2);
    } else if (letter3 != 0) {
      std::snprintf(out, kNameBytes, "KV%u%c", model, letter3);
    } else {
      std::snprintf(out, kNameBytes, "KV%u", model);
    }
    return;
  }
  switch (c) {
    case 19611: std::snprintf(out, kNameBytes, "KVI1961A"); return;
    case 1924: std::snprintf(out, kNameBytes, "KVI%d ", 1924); return;
    case 1929: Plus(out, plus, "KVI%uA", 1929); return;
    case 1933: Plus(out, plus, "KVI1924S", 0); return;
    case 19771: Plus(out, plus, "KVI1977A", 0); return;
    case 19772: Plus(out, plus, "KVI1929A", 0); return;
    default: break;
  }
  // Past the table, the maker's PCI vendor with device 1 gives "N/A", and with a code under 60 it
  // gives KVI2709. A code of 0 gives "N/A", three codes print bare, and any other code prints as
  // itself, with "+" when plus is set; 2750 with plus gives "KVI2750+".
  if (vendorId == kMakerPciVendorId && deviceId == 1) {
    std::snprintf(out, kNameBytes, "N/A");
  } else if (vendorId == kMakerPciVendorId && c < 60) {
    Plus(out, plus, "KVI%u", 2709);
  } else if (c == 0) {
    std::snprintf(out, kNameBytes, "N/A");
  } else if (c == 2767 || c == 2781 || c == 2786) {
    std::snprintf(out, kNameBytes, "KVI%u", c);
  } else {
    Plus(out, plus, "KVI%u", c);
  }
}

int GetChipName(const PropertyAddress& address, char* out) {
  DeviceInfoRecord info = {};
  if (out == nullptr || !ReadDeviceInfo(address, &info)) return 0;
  BYTE digital[12] = {};
  // "+" is added only when the digital-output property reads and bit 0x10 is clear in both its
  // second and third bytes; a failed read gives no "+".
  const bool plus = KsPropertyGet(address.set, address.path, DEVCTRL_DIGITAL_OUTPUT, digital, sizeof digital) &&
                    (digital[1] & 0x10) == 0 && (digital[2] & 0x10) == 0;
  FormatChipName(address.set, info.vendorId, info.deviceId, info.chipCode, plus, out);
  return 1;
}

void FormatPciControllerName(WORD vendorId, WORD deviceId, char* out) {
  std::snprintf(out, kNameBytes, "N/A");
  for (size_t i = 0; i < kPciControllerNameCount; ++i) {
    const PciControllerName& row = kPciControllerNames[i];
    // The first row whose vendor matches and whose device id is equal or 0 wins, so a 0 row
    // catches every device of its vendor not matched by an earlier row. The row's format receives
    // the device id.
    if (row.vendorId == vendorId && (row.deviceId == 0 || row.deviceId == deviceId)) {
      std::snprintf(out, kNameBytes, row.format, deviceId);
      return;
    }
  }
}

int GetControllerName(const PropertyAddress& address, char* out) {
  DeviceInfoRecord info = {};
  if (out == nullptr || !ReadDeviceInfo(address, &info)) return 0;
  if (IsEqualGuid(address.set, kWirelessCategories[0])) {
    std::snprintf(out, kNameBytes, "Airlume RTL8722");
    return 1;
  }
  if (IsUsbFamily(address.set)) {
    // The first host controller that answers names it; none leaves the text.
    for (int n = 0; n < kHostControllersTried; ++n) {
      char name[16];
      // Tries \\.\HCD0 through \\.\HCD9; a controller that will not open is passed over.
      std::snprintf(name, sizeof name, "\\\\.\\HCD%d", n);
      HANDLE controller = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
      if (controller == INVALID_HANDLE_VALUE) continue;
      char key[kNameBytes] = {};
      // The description is looked for only once a key was read; a controller whose key names no
      // device node moves the loop on to the next.
      const bool found = ReadDriverKeyName(controller, key, sizeof key) && FindDescriptionByDriverKey(key, out);
      CloseHandle(controller);
      if (found) break;
    }
    return 1;
  }
  FormatPciControllerName(info.vendorId, info.deviceId, out);
  return 1;
}

}  // namespace kvsdk
