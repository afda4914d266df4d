// The PnP manager's part for audio devices on the simulated machine: a
// physical device object as a bus driver reports it (hardware ids, instance
// id, driver key), and the add-device, start, removal and power requests the
// PnP and power managers send down a device stack.
#pragma once
#include <wdm.h>

#include <string>
#include <vector>

namespace pcsim {

// The media class's software key of the first device: what PcNewRegistryKey
// opens as the driver key under "\Registry\Machine\System\CurrentControlSet\Control\Class\".
inline constexpr const char16_t* kDefaultDriverKeyName = u"{4d36e96c-e325-11ce-bfc1-08002be10318}\\0000";

struct PhysicalDeviceOptions {
  std::vector<std::u16string> HardwareIds = {u"USB\\VID_0D8C&PID_0102&REV_0010", u"USB\\VID_0D8C&PID_0102"};
  std::u16string InstanceId = u"5&1A2B3C4D&0&1";
  std::u16string DriverKeyName = kDefaultDriverKeyName;
};

// A physical device object of the machine's bus driver. Its bus driver
// completes start, stop and removal requests with success and answers
// IRP_MN_QUERY_ID for the instance and hardware ids.
PDEVICE_OBJECT CreatePhysicalDevice(const PhysicalDeviceOptions& options = {});
// After the device stack above it is gone.
void DeletePhysicalDevice(PDEVICE_OBJECT pdo);

// Calls the driver's add-device routine for the physical device.
NTSTATUS PnpAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo);
// Requests sent to the top of the physical device's stack.
NTSTATUS PnpStartDevice(PDEVICE_OBJECT pdo);
NTSTATUS PnpSurpriseRemoval(PDEVICE_OBJECT pdo);
NTSTATUS PnpRemoveDevice(PDEVICE_OBJECT pdo);
NTSTATUS PnpSetDevicePower(PDEVICE_OBJECT pdo, DEVICE_POWER_STATE state);
NTSTATUS PnpQueryDevicePower(PDEVICE_OBJECT pdo, DEVICE_POWER_STATE state);

}  // namespace pcsim
