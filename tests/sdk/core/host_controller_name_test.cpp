// The host-controller text of a USB device: the first "\\.\HCDn" whose driver
// key names a device node gives that node's description; a controller whose
// answers do not lead to a node leaves the text as it was.
#include <gtest/gtest.h>
#include <ksim/io.h>
#include <usbioctl.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "sdk/core/device_names.h"
#include "tests/sdk/core/sdk_fixture.h"

namespace {

constexpr char16_t kMovedKey[] = u"{36fc9e60-c465-11cf-8056-444553540000}\\0099";

// A controller at "\Device\HCD1" that answers the size and bytes it is told to.
struct FakeController {
  ULONG actualLength = 0;
  ULONG bytesWritten = 0;  // of the second answer, header included

  PDRIVER_OBJECT driver = nullptr;
  PDEVICE_OBJECT device = nullptr;

  FakeController() {
    driver = ksim::CreateDriverObject(u"\\Driver\\fakehcd");
    driver->MajorFunction[IRP_MJ_CREATE] = Succeed;
    driver->MajorFunction[IRP_MJ_CLEANUP] = Succeed;
    driver->MajorFunction[IRP_MJ_CLOSE] = Succeed;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Answer;
    std::u16string name = u"\\Device\\HCD1";
    UNICODE_STRING deviceName{static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2), name.data()};
    EXPECT_EQ(IoCreateDevice(driver, sizeof(FakeController*), &deviceName, FILE_DEVICE_CONTROLLER, 0, FALSE, &device),
              STATUS_SUCCESS);
    *static_cast<FakeController**>(device->DeviceExtension) = this;
    device->Flags |= DO_BUFFERED_IO;
    device->Flags &= ~DO_DEVICE_INITIALIZING;
  }
  ~FakeController() {
    IoDeleteDevice(device);
    ksim::DeleteDriverObject(driver);
  }
  static NTSTATUS Succeed(PDEVICE_OBJECT, PIRP irp) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
  }
  static NTSTATUS Answer(PDEVICE_OBJECT device, PIRP irp) {
    const FakeController& self = **static_cast<FakeController**>(device->DeviceExtension);
    const ULONG room = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
    auto* out = static_cast<BYTE*>(irp->AssociatedIrp.SystemBuffer);
    std::memset(out, 0, room);
    std::memcpy(out, &self.actualLength, sizeof(ULONG));
    const size_t keyBytes = sizeof kMovedKey;
    std::memcpy(out + offsetof(USB_HCD_DRIVERKEY_NAME, DriverKeyName), kMovedKey,
                std::min<size_t>(keyBytes, room - offsetof(USB_HCD_DRIVERKEY_NAME, DriverKeyName)));
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = room <= sizeof(USB_HCD_DRIVERKEY_NAME) ? room : std::min(room, self.bytesWritten);
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
  }
};

class HostControllerNameTest : public sdktest::SdkTest {
 protected:
  std::string Name() {
    char text[260] = "unchanged";
    EXPECT_EQ(kvsdk::GetControllerName(Address(), text), 1) << "the call succeeds either way";
    return text;
  }
  // The bus's controller node now has a driver key its controller does not report.
  static void MoveControllerKey() {
    PDEVICE_OBJECT controller = ksim::ReferenceNamedDevice(u"\\Device\\HCD0");
    ASSERT_NE(controller, nullptr);
    ksim::SetDevicePropertyString(controller, DevicePropertyDriverKeyName, kMovedKey);
    ObDereferenceObject(controller);
  }
};

TEST_F(HostControllerNameTest, TheBusControllersDescription) {
  EXPECT_EQ(Name(), "Standard Enhanced PCI to USB Host Controller");
}

TEST_F(HostControllerNameTest, NoControllerLeadsToANode) {
  MoveControllerKey();
  EXPECT_EQ(Name(), "unchanged");
}

TEST_F(HostControllerNameTest, SizeAnswersAreBounded) {
  MoveControllerKey();
  const ULONG header = offsetof(USB_HCD_DRIVERKEY_NAME, DriverKeyName);
  const ULONG exact = header + sizeof kMovedKey;
  struct Case {
    ULONG actualLength, bytesWritten;
    const char* name;
  };
  const Case cases[] = {
      {exact, exact, "Standard Enhanced PCI to USB Host Controller"},
      // More claimed than written: only the written bytes are read.
      {exact + 100, exact, "Standard Enhanced PCI to USB Host Controller"},
      {0xFFFFFFF0u, exact, "unchanged"},
      {header + 257 * 2, exact, "unchanged"},
      {sizeof(USB_HCD_DRIVERKEY_NAME), exact, "unchanged"},
      {exact, header, "unchanged"},
      // A name cut short names no node.
      {exact, exact - 4, "unchanged"},
  };
  for (const Case& c : cases) {
    FakeController fake;
    fake.actualLength = c.actualLength;
    fake.bytesWritten = c.bytesWritten;
    EXPECT_EQ(Name(), c.name) << "claimed " << c.actualLength << ", wrote " << c.bytesWritten;
  }
}

}  // namespace
