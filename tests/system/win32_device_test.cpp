// User mode meets the driver: with a device plugged and the driver started,
// SetupAPI and the configuration manager list what the machine has, a
// program opens the topology filter by its interface path and reads a
// property through IOCTL_KS_PROPERTY, and pulling the cable takes the
// interfaces out of present-only lists.
#include <gtest/gtest.h>

#include <cfgmgr32.h>
#include <ks.h>
#include <ksmedia.h>
#include <setupapi.h>
#include <w32sim/machine.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "tests/support/machine_fixture.h"
#include "tools/kestrel-sim/sim_machine.h"

namespace {

using kestrel::sim::FindFamily;
using kestrel::sim::SimMachine;

class Win32DeviceTest : public ktest::MachineTest {
 protected:
  // SetUp runs before every test, so each test starts on a booted machine with an r307 plugged and
  // its driver started; a failed ASSERT here stops the test before its body runs.
  void SetUp() override {
    MachineTest::SetUp();
    std::string error;
    ASSERT_TRUE(machine_.Boot(&error)) << error;
    ASSERT_TRUE(machine_.PlugAndStart(*FindFamily("r307"), &error)) << error;
  }
  // Each test's machine is shut down here, and the one created in SetUp is not reused across
  // tests.
  void TearDown() override {
    w32sim::UseInProcessMachine();  // the program's part of the machine ends
    machine_.Shutdown();
    MachineTest::TearDown();
  }

  // One device interface as Interfaces reads it. The SP_DEVINFO_DATA starts with cbSize filled in,
  // which SetupAPI requires before it fills in the rest.
  struct Listed {
    std::string path;
    std::string instanceId;
    SP_DEVINFO_DATA device{sizeof(SP_DEVINFO_DATA), {}, 0, 0};
  };
  // The interfaces of a category, as the SDK walks them.
  static std::vector<Listed> Interfaces(const GUID& category, DWORD flags) {
    // Lists the interfaces of one category in SetupAPI's two-call pattern: first the size of each
    // interface's detail, then the detail itself. Any SetupAPI call that fails other than as
    // expected is recorded as a test failure, and the loop goes on.
    std::vector<Listed> found;
    HDEVINFO set = SetupDiGetClassDevsA(&category, nullptr, nullptr, flags);
    EXPECT_NE(set, INVALID_HANDLE_VALUE);
    // The index climbs until enumeration fails. Only ERROR_NO_MORE_ITEMS counts as a normal end of
    // the list.
    for (DWORD i = 0;; ++i) {
      SP_DEVICE_INTERFACE_DATA data{sizeof(SP_DEVICE_INTERFACE_DATA), {}, 0, 0};
      if (!SetupDiEnumDeviceInterfaces(set, nullptr, &category, i, &data)) {
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
        break;
      }
      DWORD required = 0;
      // With no buffer the call must fail with ERROR_INSUFFICIENT_BUFFER and report the size it
      // needs. That size covers cbSize and a path, so it is more than 8 bytes.
      EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr));
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
      EXPECT_GT(required, 8u);
      std::vector<uint8_t> buffer(required);
      auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
      // cbSize is the fixed size of the structure, not the size of the buffer. The path runs on
      // past the struct into the rest of the buffer.
      detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
      Listed listed;
      // The same call also fills listed.device, which later tests compare with configuration
      // manager nodes by DevInst.
      EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, &listed.device));
      listed.path = detail->DevicePath;
      char id[512];
      EXPECT_TRUE(SetupDiGetDeviceInstanceIdA(set, &listed.device, id, sizeof id, nullptr));
      listed.instanceId = id;
      found.push_back(listed);
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
  }

  SimMachine machine_;
};

TEST_F(Win32DeviceTest, KsFiltersAreListedOpenedAndAnswer) {
  std::vector<Listed> topology = Interfaces(KSCATEGORY_TOPOLOGY, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  std::vector<Listed> audio = Interfaces(KSCATEGORY_AUDIO, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  ASSERT_FALSE(topology.empty());
  ASSERT_GT(audio.size(), topology.size()) << "wave filters are audio too";
  const Listed& filter = topology.front();
  // rfind(prefix, 0) == 0 is a starts-with check. The path must begin with the device-path prefix
  // followed by the USB vendor id.
  EXPECT_EQ(filter.path.rfind("\\\\?\\USB#VID_", 0), 0u) << filter.path;
  EXPECT_NE(filter.path.find("#{dda54a40-1e4c-11d1-a050-405705c10000}\\"), std::string::npos) << filter.path;
  EXPECT_EQ(filter.instanceId.rfind("USB\\VID_", 0), 0u);
  // "USB\\VID_" takes indexes 0 to 7. Four hex digits fill 8 to 11, so index 12 must be the '&'
  // before PID.
  EXPECT_EQ(filter.instanceId[12], '&') << "VID hex at 8-11, PID after";

  // Opened and closed around a single request, as the SDK does.
  HANDLE file = CreateFileA(filter.path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  // The initializer fills Set, Id and Flags in that order, which asks for the number of pin types.
  KSPROPERTY property{KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET};
  ULONG pinTypes = 0;
  DWORD returned = 0;
  // This call is synchronous, since it passes no OVERLAPPED. It must return exactly one ULONG.
  ASSERT_TRUE(DeviceIoControl(file, IOCTL_KS_PROPERTY, &property, sizeof property, &pinTypes, sizeof pinTypes,
                              &returned, nullptr))
      << GetLastError();
  EXPECT_EQ(returned, sizeof pinTypes);
  EXPECT_GT(pinTypes, 0u);
  // Overlapped: complete at once, result in the OVERLAPPED and its event set.
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED overlapped = {};
  overlapped.hEvent = event;
  ULONG again = 0;
  EXPECT_TRUE(DeviceIoControl(file, IOCTL_KS_PROPERTY, &property, sizeof property, &again, sizeof again, nullptr,
                              &overlapped));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  // The event is already set, so waiting here returns at once. The second read must match the
  // first.
  EXPECT_TRUE(GetOverlappedResult(file, &overlapped, &returned, TRUE));
  EXPECT_EQ(again, pinTypes);
  // CancelIo must succeed even with nothing pending.
  EXPECT_TRUE(CancelIo(file));
  CloseHandle(event);
  // A property record too short is refused, not read past.
  EXPECT_FALSE(DeviceIoControl(file, IOCTL_KS_PROPERTY, &property, 8, &pinTypes, sizeof pinTypes, &returned,
                               nullptr));
  EXPECT_TRUE(CloseHandle(file));
  // A path with a zeroed vendor and product names no listed device. The open must fail with
  // ERROR_FILE_NOT_FOUND rather than reach any filter.
  EXPECT_EQ(CreateFileA("\\\\?\\usb#vid_0000&pid_0000#0#{dda54a40-1e4c-11d1-a050-405705c10000}\\topology",
                        GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The bus's host controller is the only one.
  HANDLE controller = CreateFileA("\\\\.\\HCD0", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(controller, INVALID_HANDLE_VALUE);
  CloseHandle(controller);
  // Controller index 1 does not open, so index 0 is the only one.
  EXPECT_EQ(CreateFileA("\\\\.\\HCD1", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
}

TEST_F(Win32DeviceTest, DeviceNodesCarryWhatThePnpManagerKnows) {
  std::vector<Listed> topology = Interfaces(KSCATEGORY_TOPOLOGY, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  ASSERT_FALSE(topology.empty());
  // All present devices: the device and the root hub it hangs from.
  HDEVINFO all = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
  // The loop walks every present device of any class until the enumeration fails. It collects the
  // service name of each device that has one.
  SP_DEVINFO_DATA device{sizeof(SP_DEVINFO_DATA), {}, 0, 0};
  std::vector<std::string> services;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(all, i, &device); ++i) {
    char text[256] = {};
    DWORD type = 0, required = 0;
    if (SetupDiGetDeviceRegistryPropertyA(all, &device, SPDRP_SERVICE, &type, reinterpret_cast<BYTE*>(text),
                                          sizeof text, &required)) {
      services.push_back(text);
      EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    } else {
      // A device without a service must fail with ERROR_INVALID_DATA and not with some other
      // error.
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    }
  }
  // The loop must have ended because the list ran out, not because of an error.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
  EXPECT_NE(std::find(services.begin(), services.end(), "Kestrel"), services.end());
  SetupDiDestroyDeviceInfoList(all);

  const Listed& filter = topology.front();
  HDEVINFO set = SetupDiGetClassDevsA(&KSCATEGORY_TOPOLOGY, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  SP_DEVINFO_DATA first{sizeof(SP_DEVINFO_DATA), {}, 0, 0};
  // This is the first device behind the topology interfaces. The DevInst check further down ties
  // it to topology.front().
  ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &first));
  char driver[128] = {};
  DWORD required = 0;
  // A 4-byte buffer is too small on purpose. The call must fail and fill required.
  EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(set, &first, SPDRP_DRIVER, nullptr,
                                                 reinterpret_cast<BYTE*>(driver), 4, &required));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyA(set, &first, SPDRP_DRIVER, nullptr, reinterpret_cast<BYTE*>(driver),
                                                sizeof driver, nullptr));
  EXPECT_STREQ(driver, "{4d36e96c-e325-11ce-bfc1-08002be10318}\\0000");
  char ids[512] = {};
  DWORD type = 0;
  // REG_MULTI_SZ ends with two NULs, and required counts them. For "A\0B\0\0", required is 5, so
  // ids[4] and ids[3] are both zero.
  ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyA(set, &first, SPDRP_HARDWAREID, &type, reinterpret_cast<BYTE*>(ids),
                                                sizeof ids, &required));
  EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
  EXPECT_EQ(ids[required - 1], '\0');
  EXPECT_EQ(ids[required - 2], '\0');
  // The SDK finds audio-class devices by their first compatible id.
  ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyA(set, &first, SPDRP_COMPATIBLEIDS, &type, reinterpret_cast<BYTE*>(ids),
                                                sizeof ids, &required));
  // "USB\\CLASS_01" is 12 characters, and the compare ignores case.
  EXPECT_EQ(strncasecmp(ids, "USB\\CLASS_01", 12), 0) << ids;
  SetupDiDestroyDeviceInfoList(set);

  // The configuration manager walks the same tree.
  DEVINST node = 0, parent = 0, root = 0, child = 0;
  // CM_Locate_DevNodeA takes a non-const string, hence the const_cast. The instance id from
  // SetupAPI must lead to the same node.
  ASSERT_EQ(CM_Locate_DevNodeA(&node, const_cast<char*>(filter.instanceId.c_str()), 0), CR_SUCCESS);
  EXPECT_EQ(node, first.DevInst);
  // A null id locates the root of the tree, which the device's parent must differ from.
  ASSERT_EQ(CM_Locate_DevNodeA(&root, nullptr, 0), CR_SUCCESS);
  ASSERT_EQ(CM_Get_Parent(&parent, node, 0), CR_SUCCESS);
  EXPECT_NE(parent, root) << "the root hub";
  // The device is its hub's first child and has no sibling, so it is the hub's only child.
  ASSERT_EQ(CM_Get_Child(&child, parent, 0), CR_SUCCESS);
  EXPECT_EQ(child, node);
  DEVINST next = 0;
  EXPECT_EQ(CM_Get_Sibling(&next, node, 0), static_cast<CONFIGRET>(CR_NO_SUCH_DEVNODE));
  char value[128];
  // length is in and out. Four bytes give CR_BUFFER_SMALL, so length is reset to the full buffer
  // before each later call.
  ULONG length = 4;
  EXPECT_EQ(CM_Get_DevNode_Registry_PropertyA(node, CM_DRP_DRIVER, nullptr, value, &length, 0),
            static_cast<CONFIGRET>(CR_BUFFER_SMALL));
  length = sizeof value;
  ASSERT_EQ(CM_Get_DevNode_Registry_PropertyA(node, CM_DRP_DRIVER, nullptr, value, &length, 0), CR_SUCCESS);
  EXPECT_STREQ(value, driver);
  length = sizeof value;
  // No friendly name is set, so the value is reported missing rather than empty.
  EXPECT_EQ(CM_Get_DevNode_Registry_PropertyA(node, CM_DRP_FRIENDLYNAME, nullptr, value, &length, 0),
            static_cast<CONFIGRET>(CR_NO_SUCH_VALUE));
}

TEST_F(Win32DeviceTest, UnpluggingRemovesThePresentInterfaces) {
  std::vector<Listed> before = Interfaces(KSCATEGORY_TOPOLOGY, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  ASSERT_FALSE(before.empty());
  // After unplugging, present-only listing, node lookup and opening the old path must all fail.
  machine_.Unplug();
  EXPECT_TRUE(Interfaces(KSCATEGORY_TOPOLOGY, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE).empty());
  DEVINST node = 0;
  EXPECT_EQ(CM_Locate_DevNodeA(&node, const_cast<char*>(before.front().instanceId.c_str()), 0),
            static_cast<CONFIGRET>(CR_NO_SUCH_DEVNODE));
  EXPECT_EQ(CreateFileA(before.front().path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
}

// A program that holds only an interface path reaches the device's driver key,
// where the driver keeps its settings.
TEST_F(Win32DeviceTest, InterfacePathLeadsToTheDevicesDriverKey) {
  std::vector<Listed> topology = Interfaces(KSCATEGORY_TOPOLOGY, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  ASSERT_FALSE(topology.empty());
  // The list starts empty and tied to no class. Opening by path adds the interface to it.
  HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
  ASSERT_NE(set, INVALID_HANDLE_VALUE);
  // The path is upper-cased so that opening it tests case-insensitive matching. The detail read
  // then gives back the machine's own spelling.
  std::string upper = topology.front().path;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  SP_DEVICE_INTERFACE_DATA data{sizeof(SP_DEVICE_INTERFACE_DATA), {}, 0, 0};
  ASSERT_TRUE(SetupDiOpenDeviceInterfaceA(set, upper.c_str(), 0, &data)) << GetLastError();
  EXPECT_TRUE(IsEqualGUID(data.InterfaceClassGuid, KSCATEGORY_TOPOLOGY));
  char path[512];
  // A 512-byte stack buffer holds the detail. cbSize is still the fixed struct size.
  auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(path);
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
  SP_DEVINFO_DATA device{sizeof(SP_DEVINFO_DATA), {}, 0, 0};
  ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, sizeof path, nullptr, &device));
  EXPECT_STREQ(detail->DevicePath, topology.front().path.c_str()) << "the machine's spelling";
  EXPECT_EQ(device.DevInst, topology.front().device.DevInst);
  // The same path again names the same entry.
  SP_DEVICE_INTERFACE_DATA again{sizeof(SP_DEVICE_INTERFACE_DATA), {}, 0, 0};
  ASSERT_TRUE(SetupDiOpenDeviceInterfaceA(set, topology.front().path.c_str(), 0, &again));
  // Reserved identifies the entry in the list, so equal values show the second open found the
  // first entry rather than adding one.
  EXPECT_EQ(again.Reserved, data.Reserved);

  HKEY driverKey = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ);
  ASSERT_NE(driverKey, static_cast<HKEY>(INVALID_HANDLE_VALUE)) << GetLastError();
  HKEY settings = nullptr;
  EXPECT_EQ(RegOpenKeyExA(driverKey, "Settings", 0, KEY_READ, &settings), ERROR_SUCCESS) << "the driver made it";
  RegCloseKey(settings);
  DWORD one = 1;
  // The key was opened with KEY_READ only, so a write must be refused.
  EXPECT_EQ(RegSetValueExA(driverKey, "X", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_ACCESS_DENIED)
      << "opened for reading";
  EXPECT_EQ(RegCloseKey(driverKey), ERROR_SUCCESS);
  // Hardware keys are not kept here.
  EXPECT_EQ(SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ),
            static_cast<HKEY>(INVALID_HANDLE_VALUE));
  // Asking for the hardware key fails, and the error recorded is ERROR_INVALID_FLAGS.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));

  const char kNoDevice[] = "\\\\?\\usb#vid_0000&pid_0000#0#{dda54a40-1e4c-11d1-a050-405705c10000}\\topology";
  // A path that matches no device fails with ERROR_NO_SUCH_DEVICE_INTERFACE.
  EXPECT_FALSE(SetupDiOpenDeviceInterfaceA(set, kNoDevice, 0, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SUCH_DEVICE_INTERFACE));
  SetupDiDestroyDeviceInfoList(set);
}

}  // namespace
