// Driver and device objects: extensions, names, device stacks and their
// references, PDO properties and the WDM version answer.
#include <ksim/io.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/kernel_fixture.h"

namespace {

class IoManagerTest : public ktest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    devicesBefore_ = ksim::LiveDeviceObjects();
    busDriver_ = ksim::CreateDriverObject(u"\\Driver\\usbhub");
    driver_ = ksim::CreateDriverObject(u"\\Driver\\Kestrel");
  }
  void TearDown() override {
    ksim::ResetWdmVersion();
    ksim::DeleteDriverObject(driver_);
    ksim::DeleteDriverObject(busDriver_);
    EXPECT_EQ(ksim::LiveDeviceObjects(), devicesBefore_) << "device objects left";
    KernelTest::TearDown();
  }

  PDEVICE_OBJECT Create(PDRIVER_OBJECT driver, ULONG extensionSize = 0, PUNICODE_STRING name = nullptr) {
    PDEVICE_OBJECT dev = nullptr;
    EXPECT_EQ(IoCreateDevice(driver, extensionSize, name, FILE_DEVICE_UNKNOWN, 0, FALSE, &dev), STATUS_SUCCESS);
    return dev;
  }

  size_t devicesBefore_ = 0;
  PDRIVER_OBJECT busDriver_ = nullptr;
  PDRIVER_OBJECT driver_ = nullptr;
};

TEST_F(IoManagerTest, NewDeviceHasAZeroedAlignedExtensionAndIsStillInitializing) {
  for (ULONG size : {0u, 1u, 24u, 100u, 4096u}) {
    SCOPED_TRACE(size);
    PDEVICE_OBJECT dev = Create(driver_, size);
    EXPECT_EQ(dev->DriverObject, driver_);
    EXPECT_EQ(driver_->DeviceObject, dev) << "newest device heads the driver's list";
    EXPECT_EQ(dev->StackSize, 1);
    EXPECT_TRUE(dev->Flags & DO_DEVICE_INITIALIZING);
    if (size == 0) {
      EXPECT_EQ(dev->DeviceExtension, nullptr);
    } else {
      ASSERT_NE(dev->DeviceExtension, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(dev->DeviceExtension) % 16, 0u);
      const auto* bytes = static_cast<const UCHAR*>(dev->DeviceExtension);
      for (ULONG i = 0; i < size; ++i) ASSERT_EQ(bytes[i], 0) << "extension byte " << i;
      std::memset(dev->DeviceExtension, 0xFF, size);  // the whole extension is the driver's to use
    }
    IoDeleteDevice(dev);
    EXPECT_EQ(driver_->DeviceObject, nullptr);
  }
}

TEST_F(IoManagerTest, DeviceNamesAreUniqueIgnoringCase) {
  WCHAR nameText[] = u"\\Device\\KestrelTest";
  WCHAR sameNameText[] = u"\\DEVICE\\kestreltest";
  UNICODE_STRING name = RTL_CONSTANT_STRING(nameText);
  UNICODE_STRING sameName = RTL_CONSTANT_STRING(sameNameText);
  PDEVICE_OBJECT first = Create(driver_, 0, &name);
  EXPECT_TRUE(first->Flags & DO_DEVICE_HAS_NAME);
  PDEVICE_OBJECT second = nullptr;
  EXPECT_EQ(IoCreateDevice(driver_, 0, &sameName, FILE_DEVICE_UNKNOWN, 0, FALSE, &second),
            STATUS_OBJECT_NAME_COLLISION);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(driver_->DeviceObject, first);
  EXPECT_EQ(first->NextDevice, nullptr);
  IoDeleteDevice(first);
  second = Create(driver_, 0, &sameName);
  EXPECT_NE(second, nullptr) << "a deleted device's name is free again";
  IoDeleteDevice(second);
}

TEST_F(IoManagerTest, AttachingBuildsTheStackAndTopReferenceKeepsTheDeviceAlive) {
  PDEVICE_OBJECT pdo = Create(busDriver_);
  PDEVICE_OBJECT fdo = Create(driver_);
  PDEVICE_OBJECT upper = Create(driver_);
  EXPECT_EQ(IoAttachDeviceToDeviceStack(fdo, pdo), pdo);
  EXPECT_EQ(IoAttachDeviceToDeviceStack(upper, pdo), fdo) << "attaches to the top, not to the device named";
  EXPECT_EQ(fdo->StackSize, 2);
  EXPECT_EQ(upper->StackSize, 3);
  EXPECT_EQ(IoGetAttachedDevice(pdo), upper);

  // The driver's device list, as code that looks for its sibling devices walks it.
  int count = 0;
  for (PDEVICE_OBJECT d = driver_->DeviceObject; d != nullptr; d = d->NextDevice) ++count;
  EXPECT_EQ(count, 2);

  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo);
  EXPECT_EQ(top, upper);
  const size_t live = ksim::LiveDeviceObjects();
  IoDetachDevice(fdo);
  IoDeleteDevice(upper);
  EXPECT_EQ(ksim::LiveDeviceObjects(), live) << "the reference holds the deleted device's memory";
  EXPECT_EQ(top->Type, IO_TYPE_DEVICE);
  ObDereferenceObject(top);
  EXPECT_EQ(ksim::LiveDeviceObjects(), live - 1);

  EXPECT_EQ(IoGetAttachedDevice(pdo), fdo);
  IoDetachDevice(pdo);
  EXPECT_EQ(IoGetAttachedDevice(pdo), pdo);
  IoDeleteDevice(fdo);
  IoDeleteDevice(pdo);
}

TEST_F(IoManagerTest, LifetimeFaultsAreCaught) {
  PDEVICE_OBJECT pdo = Create(busDriver_);
  PDEVICE_OBJECT fdo = Create(driver_);
  IoAttachDeviceToDeviceStack(fdo, pdo);
  IoDeleteDevice(fdo);  // without IoDetachDevice first
  ExpectViolation("DEVICE_DELETED_WHILE_ATTACHED");
  EXPECT_EQ(pdo->AttachedDevice, nullptr) << "the lower device no longer points at the deleted one";

  PDRIVER_OBJECT leaky = ksim::CreateDriverObject(u"\\Driver\\Leaky");
  PDEVICE_OBJECT left = Create(leaky);
  ksim::DeleteDriverObject(leaky);
  ExpectViolation("DRIVER_LEFT_DEVICE_OBJECTS");
  IoDeleteDevice(left);  // the driver object lives until its last device goes

  {
    ktest::ScopedIrql dispatch(DISPATCH_LEVEL);
    PDEVICE_OBJECT dev = nullptr;
    IoCreateDevice(driver_, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &dev);
    left = dev;
  }
  ExpectViolation("IRQL_NOT_LESS_OR_EQUAL");
  IoDeleteDevice(left);
  IoDeleteDevice(pdo);
}

TEST_F(IoManagerTest, DevicePropertiesComeFromThePhysicalDeviceObject) {
  PDEVICE_OBJECT pdo = Create(busDriver_);
  PDEVICE_OBJECT fdo = Create(driver_);
  ksim::SetDevicePropertyString(pdo, DevicePropertyEnumeratorName, u"USB");
  ksim::SetDevicePropertyMultiSz(pdo, DevicePropertyHardwareID,
                                 {u"USB\\VID_0D8C&PID_0102&REV_0100", u"USB\\VID_0D8C&PID_0102"});
  const ULONG hardwareIdBytes = (30 + 1 + 21 + 1 + 1) * sizeof(WCHAR);

  struct Case {
    PDEVICE_OBJECT device;
    DEVICE_REGISTRY_PROPERTY property;
    ULONG bufferLength;
    NTSTATUS status;
    ULONG resultLength;
  };
  const Case cases[] = {
      {pdo, DevicePropertyEnumeratorName, 20, STATUS_SUCCESS, 8},
      {pdo, DevicePropertyEnumeratorName, 6, STATUS_BUFFER_TOO_SMALL, 8},
      {pdo, DevicePropertyHardwareID, 200, STATUS_SUCCESS, hardwareIdBytes},
      {pdo, DevicePropertyFriendlyName, 200, STATUS_OBJECT_NAME_NOT_FOUND, 0},
      {fdo, DevicePropertyEnumeratorName, 20, STATUS_INVALID_DEVICE_REQUEST, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "property " << c.property << " buffer " << c.bufferLength);
    WCHAR buffer[100];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    ULONG resultLength = 12345;
    EXPECT_EQ(IoGetDeviceProperty(c.device, c.property, c.bufferLength, buffer, &resultLength), c.status);
    EXPECT_EQ(resultLength, c.resultLength);
    if (c.status != STATUS_SUCCESS) {
      EXPECT_EQ(buffer[0], u'#') << "nothing written on failure";
    }
  }
  WCHAR ids[100];
  ULONG length;
  ASSERT_EQ(IoGetDeviceProperty(pdo, DevicePropertyHardwareID, sizeof ids, ids, &length), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(ids), u"USB\\VID_0D8C&PID_0102&REV_0100");
  EXPECT_EQ(std::u16string(ids + 31), u"USB\\VID_0D8C&PID_0102");
  EXPECT_EQ(ids[length / sizeof(WCHAR) - 1], 0) << "the multi-string ends with an empty string";
  EXPECT_EQ(ids[length / sizeof(WCHAR) - 2], 0);
  IoDeleteDevice(fdo);
  IoDeleteDevice(pdo);
}

TEST_F(IoManagerTest, DeviceTreeHasTheReportedNodesWithParentsAndPresence) {
  // A hub node its controller reported, a hub driver on it, and a device the hub driver reported.
  PDRIVER_OBJECT controller = ksim::CreateDriverObject(u"\\Driver\\usbehci");
  PDEVICE_OBJECT hubPdo = Create(controller);
  ksim::SetDevicePropertyMultiSz(hubPdo, DevicePropertyHardwareID, {u"USB\\ROOT_HUB20"});
  PDEVICE_OBJECT hubFdo = Create(busDriver_);
  ASSERT_EQ(IoAttachDeviceToDeviceStack(hubFdo, hubPdo), hubPdo);
  PDEVICE_OBJECT pdo = Create(busDriver_);
  ksim::SetDevicePropertyMultiSz(pdo, DevicePropertyHardwareID, {u"USB\\VID_0D8C&PID_0102&REV_0010"});
  ksim::SetDevicePropertyString(pdo, DevicePropertyDriverKeyName, u"{4d36e96c-e325-11ce-bfc1-08002be10318}\\0003");
  PDEVICE_OBJECT fdo = Create(driver_);
  ASSERT_EQ(IoAttachDeviceToDeviceStack(fdo, pdo), pdo);

  std::vector<ksim::DeviceNodeInfo> nodes = ksim::DeviceNodes();
  auto find = [&](PDEVICE_OBJECT d) {
    return std::find_if(nodes.begin(), nodes.end(), [d](const ksim::DeviceNodeInfo& n) { return n.Pdo == d; });
  };
  ASSERT_NE(find(hubPdo), nodes.end());
  ASSERT_NE(find(pdo), nodes.end());
  EXPECT_EQ(find(hubFdo), nodes.end()) << "a function device is no node";
  EXPECT_EQ(find(pdo)->Parent, hubPdo);
  EXPECT_EQ(find(hubPdo)->Parent, nullptr);
  EXPECT_EQ(find(pdo)->InstanceId, u"USB\\VID_0D8C&PID_0102&REV_0010\\0003");
  EXPECT_EQ(find(hubPdo)->InstanceId, u"USB\\ROOT_HUB20\\0000");
  EXPECT_EQ(find(pdo)->Service, u"Kestrel");
  EXPECT_TRUE(find(pdo)->Present);

  ksim::SetDeviceNodePresent(pdo, false);
  nodes = ksim::DeviceNodes();
  EXPECT_FALSE(find(pdo)->Present);
  IoDetachDevice(pdo);
  IoDeleteDevice(fdo);
  IoDeleteDevice(pdo);
  IoDetachDevice(hubPdo);
  IoDeleteDevice(hubFdo);
  IoDeleteDevice(hubPdo);
  ksim::DeleteDriverObject(controller);
  nodes = ksim::DeviceNodes();
  EXPECT_EQ(find(pdo), nodes.end()) << "deleted nodes leave the tree";
}

TEST_F(IoManagerTest, WdmVersionAnswersFollowTheReportedSystem) {
  struct Case {
    UCHAR systemMajor, systemMinor;
    UCHAR askMajor, askMinor;
    bool available;
  };
  const Case cases[] = {
      {6, 0x01, 6, 0x01, true},  {6, 0x01, 6, 0x02, false}, {6, 0x01, 1, 0x30, true},
      {6, 0x01, 7, 0x00, false}, {1, 0x10, 1, 0x10, true},  {1, 0x10, 1, 0x20, false},
      {1, 0x10, 1, 0x00, true},  {1, 0x10, 6, 0x00, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "system " << int(c.systemMajor) << "." << int(c.systemMinor) << " asked "
                                    << int(c.askMajor) << "." << int(c.askMinor));
    ksim::SetWdmVersion(c.systemMajor, c.systemMinor);
    EXPECT_EQ(IoIsWdmVersionAvailable(c.askMajor, c.askMinor) != FALSE, c.available);
  }
  ksim::ResetWdmVersion();
  EXPECT_TRUE(IoIsWdmVersionAvailable(6, 1)) << "Windows 7 by default";
  EXPECT_FALSE(IoIsWdmVersionAvailable(6, 2));
}

}  // namespace
