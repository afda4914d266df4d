// The device families the device object answers, by category GUID: PCI (4),
// USB family A (10), USB family B (7, with the property sets they probe and
// the maker's product ids they keep) and the wireless family (4).
#pragma once
#include <windows.h>

namespace kvsdk {

enum class FamilyKind : int { Pci = 0, Usb = 1, Wireless = 2, WirelessConnection = 3 };

constexpr int kPciFamilies = 4;
constexpr int kUsbFamilies = 10;  // cache slots shared by rows of A and B
constexpr int kUsbFamilyBRows = 7;
constexpr int kWirelessFamilies = 4;
constexpr int kFamilyACodeBase = 100;
constexpr WORD kMakerUsbVendorId = 0x3A5F;
constexpr WORD kMakerPciVendorId = 0x2B61;

extern const GUID kPciCategories[kPciFamilies];
extern const GUID kUsbFamilyA[kUsbFamilies];
extern const GUID kWirelessCategories[kWirelessFamilies];
// The set PCI code 2 also takes devices of (with the path rewrite).
extern const GUID kPciSecondSet;

struct FamilyBRow {
  GUID category;
  const GUID* probeSets;  // tried in order; the first that answers is kept
  int probeSetCount;      // 0: the row finds no devices
  const WORD* productIds;  // the maker's products the row keeps
  int productIdCount;
};
extern const FamilyBRow kUsbFamilyB[kUsbFamilyBRows];

// Position of a GUID in a table, or -1.
int PciCode(const GUID& guid);
int UsbFamilyARow(const GUID& guid);
int UsbFamilyBRow(const GUID& guid);
int WirelessCode(const GUID& guid);
bool IsUsbFamily(const GUID& guid);

}  // namespace kvsdk
