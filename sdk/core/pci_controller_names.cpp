// The PCI host audio controller names.
#include "sdk/core/pci_controller_names.h"

namespace kvsdk {

// Lookups depend on order: a vendor's specific device ids must come before its catch-all entry
// with device id 0, or that entry would match first.
const PciControllerName kPciControllerNames[] = {
    {0x1022, 0x746D, "AMD 8111"},
    {0x1022, 0, "AMD Audio Controller"},
    {0x1039, 0, "SIS %4x Series Audio Controller"},
    {0x10B9, 0x5451, "ALi 1535D+ Audio Controller"},
    {0x10B9, 0x5455, "ALi 1563 Audio Controller"},
    {0x10B9, 0, "ALi Audio Controller"},
    {0x10DE, 0x006A, "nVidia MCP2/MCPT Audio Controller"},
    {0x10DE, 0x008A, "nVidia MCP-S Audio Controller"},
    {0x10DE, 0x00DA, "nVidia CK8 Audio Controller"},
    {0x10DE, 0x01B1, "nVidia MCP/MCPD Audio Controller"},
    {0x10DE, 0, "nVidia Audio Controller"},
    {0x1106, 0, "VIA %4x Series Audio Controller"},
    {0x2B61, 0, "Kelvra Audio Controller"},
    {0x8086, 0x2445, "INTEL 82801BA"},
    {0x8086, 0x24C5, "INTEL 82801DB"},
    {0x8086, 0x24D5, "INTEL 82801EB"},
    {0x8086, 0x266E, "INTEL 82801FRW"},
    {0x8086, 0, "INTEL Audio Controller"},
};
// Derived from the array's size, so it follows any added or removed entry; at present it is 18.
const size_t kPciControllerNameCount = sizeof(kPciControllerNames) / sizeof(kPciControllerNames[0]);

}  // namespace kvsdk
