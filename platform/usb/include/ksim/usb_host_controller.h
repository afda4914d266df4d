// The host controller above a simulated bus: the device "\Device\HCDn" a
// program opens as "\\.\HCDn" to ask its driver key name, and its node in the
// device tree whose driver key and description the configuration manager shows.
#pragma once
#include <wdm.h>

#include <string>

namespace ksim::usb {

class HostController {
 public:
  // Takes the lowest free number n.
  HostController();
  ~HostController();
  HostController(const HostController&) = delete;
  HostController& operator=(const HostController&) = delete;

  int Number() const { return number_; }
  PDEVICE_OBJECT DeviceObject() const { return device_; }
  // "{36fc9e60-c465-11cf-8056-444553540000}\00nn", the USB class's key.
  const std::u16string& DriverKey() const { return driverKey_; }

 private:
  static NTSTATUS DispatchOpenClose(PDEVICE_OBJECT device, PIRP irp);
  static NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp);

  int number_ = -1;
  std::u16string driverKey_;
  PDRIVER_OBJECT driver_ = nullptr;
  PDEVICE_OBJECT device_ = nullptr;
};

}  // namespace ksim::usb
