// The hub's device interface for each plugged device, announced to user mode.
#pragma once
#include <wdm.h>

#include <cstdint>

namespace ksim::usb {

void ReportUsbDeviceArrival(PDEVICE_OBJECT pdo, uint16_t vendorId, uint16_t productId);
// Once per device; later calls do nothing.
void ReportUsbDeviceRemoval(PDEVICE_OBJECT pdo);

}  // namespace ksim::usb
