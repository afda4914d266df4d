// Controls of the simulated machine's I/O manager: making driver objects (the
// loader's job on Windows), filling a physical device object's properties (the
// PnP manager's job), the WDM version the system reports, and counts for leak checks.
#pragma once
#include <string>
#include <vector>
#include <wdm.h>

namespace ksim {

// A driver object as the loader hands it to DriverEntry: every MajorFunction
// entry answers STATUS_INVALID_DEVICE_REQUEST until the driver sets it.
PDRIVER_OBJECT CreateDriverObject(const std::u16string& name);
// Unloads the driver: calls its DriverUnload routine (when it set one), then
// reports a violation when the driver left device objects behind.
void DeleteDriverObject(PDRIVER_OBJECT driver);

// Property values answered by IoGetDeviceProperty for this device, which
// thereby becomes a physical device object. Strings are stored with their
// terminator; a multi-string ends with an empty string.
void SetDeviceProperty(PDEVICE_OBJECT pdo, DEVICE_REGISTRY_PROPERTY property, const void* data, ULONG size);
void SetDevicePropertyString(PDEVICE_OBJECT pdo, DEVICE_REGISTRY_PROPERTY property, const std::u16string& value);
void SetDevicePropertyMultiSz(PDEVICE_OBJECT pdo, DEVICE_REGISTRY_PROPERTY property,
                              const std::vector<std::u16string>& values);

// The WDM version IoIsWdmVersionAvailable measures against: 6.1 (Windows 7) by
// default; (1, 0x10) is Windows 2000, (1, 0x20) XP, (6, 0) Vista.
void SetWdmVersion(UCHAR major, UCHAR minor);
void ResetWdmVersion();

// Device objects whose memory is still held (deleted ones with references left included).
size_t LiveDeviceObjects();
// IRPs allocated by the I/O manager and not yet freed.
size_t LiveIrps();

}  // namespace ksim
