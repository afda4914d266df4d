// The identity texts of a device: chip model and host audio controller, from
// the driver's device information (id 1) and, for USB devices, the machine's
// host controllers.
#pragma once
#include "sdk/core/driver_property_access.h"

namespace kvsdk {

// 0 when the device information cannot be read; `out` then unchanged.
int GetChipName(const PropertyAddress& address, char* out);
int GetControllerName(const PropertyAddress& address, char* out);

// The text for a chip code (the rules without the driver requests).
void FormatChipName(const GUID& family, WORD vendorId, WORD deviceId, DWORD chipCode, bool plus, char* out);
// The controller text of a PCI family device.
void FormatPciControllerName(WORD vendorId, WORD deviceId, char* out);

}  // namespace kvsdk
