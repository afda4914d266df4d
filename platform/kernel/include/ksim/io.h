// Controls of the simulated machine's I/O manager: making driver objects (the
// loader's job on Windows), filling a physical device object's properties (the
// PnP manager's job), the WDM version the system reports, and counts for leak checks.
#pragma once
#include <map>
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

// True once IoDeleteDevice ran on the device (references may still hold it):
// the I/O manager sends such a device no more requests.
bool DeviceDeleted(PDEVICE_OBJECT device);

// The device named `name` ("\\Device\\..."), referenced, or null.
PDEVICE_OBJECT ReferenceNamedDevice(const std::u16string& name);

// ---- The PnP manager's device tree -------------------------------------------------
// Every physical device object a bus reported (the ones given properties
// above) is a device node until it is deleted; the bus marks one not present
// when its device goes (a pulled cable).
void SetDeviceNodePresent(PDEVICE_OBJECT pdo, bool present);

// A device node as user mode's configuration manager sees it, copied.
struct DeviceNodeInfo {
  PDEVICE_OBJECT Pdo;     // identity only; not referenced
  PDEVICE_OBJECT Parent;  // the node whose stack holds the bus driver that reported this one, or null
  bool Present;
  std::u16string InstanceId;  // see DeviceInstanceId
  std::u16string Service;     // the function driver's name ("Kestrel"), empty without one
  std::map<int, std::vector<unsigned char>> Properties;  // by DEVICE_REGISTRY_PROPERTY
};
// In the order the nodes were reported.
std::vector<DeviceNodeInfo> DeviceNodes();
// "<first hardware id>\<last part of the driver key, else 0000>": the
// instance id, which interface paths carry with '\' as '#'.
std::u16string DeviceInstanceId(PDEVICE_OBJECT pdo);

// Device objects whose memory is still held (deleted ones with references left included).
size_t LiveDeviceObjects();
// IRPs allocated by the I/O manager and not yet freed.
size_t LiveIrps();

// Finishes a request built by IoBuildSynchronousFsdRequest or
// IoBuildDeviceIoControlRequest from its originator's own completion routine
// (which then returns STATUS_MORE_PROCESSING_REQUIRED): copies the answer
// back, frees what the I/O manager allocated and the IRP, fills the status
// block and sets the event, as the final completion step would. Lets the
// originator see the end in the completing thread. False for another IRP.
bool FinishBuiltRequestNow(PIRP irp);

}  // namespace ksim
