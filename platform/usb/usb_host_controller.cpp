// The host controller's device and device node, and its one user-mode
// request, the driver key name.
#include <ksim/io.h>
#include <ksim/usb_host_controller.h>
#include <usbioctl.h>

#include <cstddef>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

namespace ksim::usb {
namespace {

std::mutex g_numbersLock;
std::set<int> g_numbersTaken;

int TakeNumber() {
  std::lock_guard<std::mutex> guard(g_numbersLock);
  int n = 0;
  while (g_numbersTaken.count(n) != 0) ++n;
  g_numbersTaken.insert(n);
  return n;
}

void GiveBackNumber(int n) {
  std::lock_guard<std::mutex> guard(g_numbersLock);
  g_numbersTaken.erase(n);
}

std::u16string Wide(const char* text) { return std::u16string(text, text + std::strlen(text)); }

constexpr char kDescription[] = "Standard Enhanced PCI to USB Host Controller";

NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

}  // namespace

HostController::HostController() : number_(TakeNumber()) {
  char text[64];
  std::snprintf(text, sizeof text, "{36fc9e60-c465-11cf-8056-444553540000}\\%04d", number_);
  driverKey_ = Wide(text);
  std::snprintf(text, sizeof text, "\\Driver\\ksimusbhcd%d", number_);
  driver_ = ksim::CreateDriverObject(Wide(text));
  driver_->MajorFunction[IRP_MJ_CREATE] = DispatchOpenClose;
  driver_->MajorFunction[IRP_MJ_CLEANUP] = DispatchOpenClose;
  driver_->MajorFunction[IRP_MJ_CLOSE] = DispatchOpenClose;
  driver_->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
  std::snprintf(text, sizeof text, "\\Device\\HCD%d", number_);
  std::u16string name = Wide(text);
  UNICODE_STRING deviceName;
  deviceName.Buffer = name.data();
  deviceName.Length = deviceName.MaximumLength = static_cast<USHORT>(name.size() * sizeof(char16_t));
  if (!NT_SUCCESS(IoCreateDevice(driver_, sizeof(HostController*), &deviceName, FILE_DEVICE_CONTROLLER, 0, FALSE,
                                 &device_))) {
    device_ = nullptr;
    return;
  }
  *static_cast<HostController**>(device_->DeviceExtension) = this;
  device_->Flags |= DO_BUFFERED_IO;
  device_->Flags &= ~DO_DEVICE_INITIALIZING;
  ksim::SetDevicePropertyString(device_, DevicePropertyEnumeratorName, u"PCI");
  ksim::SetDevicePropertyMultiSz(device_, DevicePropertyHardwareID, {u"PCI\\VEN_8086&DEV_3A3A&CC_0C0320"});
  ksim::SetDevicePropertyString(device_, DevicePropertyDeviceDescription, Wide(kDescription));
  ksim::SetDevicePropertyString(device_, DevicePropertyDriverKeyName, driverKey_);
}

HostController::~HostController() {
  if (device_ != nullptr) IoDeleteDevice(device_);
  ksim::DeleteDriverObject(driver_);
  GiveBackNumber(number_);
}

NTSTATUS HostController::DispatchOpenClose(PDEVICE_OBJECT, PIRP irp) { return Complete(irp, STATUS_SUCCESS, 0); }

NTSTATUS HostController::DispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp) {
  const HostController& self = **static_cast<HostController**>(device->DeviceExtension);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  if (stack->Parameters.DeviceIoControl.IoControlCode != IOCTL_GET_HCD_DRIVERKEY_NAME) {
    return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  }
  const ULONG room = stack->Parameters.DeviceIoControl.OutputBufferLength;
  if (room < sizeof(USB_HCD_DRIVERKEY_NAME)) return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
  auto* out = static_cast<BYTE*>(irp->AssociatedIrp.SystemBuffer);
  const size_t nameBytes = (self.driverKey_.size() + 1) * sizeof(char16_t);
  const ULONG actual = static_cast<ULONG>(offsetof(USB_HCD_DRIVERKEY_NAME, DriverKeyName) + nameBytes);
  std::memset(out, 0, room);
  std::memcpy(out, &actual, sizeof actual);
  const size_t copied = std::min<size_t>(nameBytes, room - offsetof(USB_HCD_DRIVERKEY_NAME, DriverKeyName));
  std::memcpy(out + offsetof(USB_HCD_DRIVERKEY_NAME, DriverKeyName), self.driverKey_.c_str(), copied);
  return Complete(irp, STATUS_SUCCESS, std::min<ULONG>(room, actual));
}

}  // namespace ksim::usb
