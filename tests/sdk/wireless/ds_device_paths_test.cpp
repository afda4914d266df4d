// Path classification of local audio devices: vendor type and driver kind
// by module or bus, ids parsed from the path, and the module behind a
// device's service.
#include "sdk/wireless/ds_device_paths.h"

#include <gtest/gtest.h>

#include "tests/support/win32_files_fixture.h"

namespace {

// The first three rows differ only by module name, written in either case. The usbaudio.sys rows
// show one module splitting by the ids in its path, kind 4 for one and kind 1 for the other. The
// x.sys rows show an unknown module classified from the path's bus and ids alone, and an unmatched
// root path gets type 0 with kind 1.
TEST(DsDevicePathsTest, VendorTypeByModuleThenByPath) {
  struct Case {
    const char *module, *path;
    int type, kind;
    // Only the rows for the first two module names expect a private property set pointer in the
    // result.
    bool privateSet;
  } cases[] = {
      {"qorvixu.sys", "\\\\?\\root#x", 1, 2, true},
      {"QORVIXV.SYS", "", 5, 2, true},
      {"RTKHDAUD.SYS", "", 4, 8, false},
      {"usbaudio.sys", "\\\\?\\usb#vid_3a5f&pid_0001#5&1#{x}", 1, 4, false},
      {"usbaudio.sys", "\\\\?\\usb#vid_7e21&pid_2c41#5&1#{x}", 1, 1, false},
      {"hdaudbus.sys", "\\\\?\\hdaudio#func_01&ven_10ec&dev_0662#{x}", 4, 1, false},
      {"x.sys", "\\\\?\\pci#ven_8086&dev_24c5&subsys_00000000#{x}", 3, 1, false},
      {"x.sys", "\\\\?\\pci#ven_8086&dev_2668#{x}", 4, 1, false},
      {"x.sys", "\\\\?\\pci#ven_10de&dev_00da#{x}", 3, 1, false},
      {"x.sys", "\\\\?\\pci#ven_1102&dev_0002#{x}", 2, 1, false},
      {"x.sys", "\\\\?\\NVAX#NFORCE_VAD#1#{x}", 3, 1, false},
      {"x.sys", "\\\\?\\root#media#0000#{x}", 0, 1, false},
  };
  for (const Case& c : cases) {
    // The module and path streamed with each expectation name the row that failed.
    kvwireless::VendorTypeInfo info = kvwireless::FindVendorType(c.module, c.path);
    EXPECT_EQ(info.vendorType, c.type) << c.module << " " << c.path;
    EXPECT_EQ(info.driverKind, c.kind) << c.module << " " << c.path;
    EXPECT_EQ(info.propertySet != nullptr, c.privateSet) << c.module;
  }
}

// Ids come back packed with the product id in the high word and the vendor id in the low word, so
// VID_7E21&PID_2C41 gives 0x2C417E21. The USB and pci prefixes parse alike in upper and lower
// case. The subsystem id is filled only on the row that carries subsys_.
TEST(DsDevicePathsTest, IdsFromThePath) {
  struct Case {
    const char* path;
    int type;
    // 0 on success; -1 when the product id is missing, the digits are cut short, or the type is 0.
    int result;
    DWORD ids, subsystem;
  } cases[] = {
      {"\\\\?\\USB#VID_7E21&PID_2C41#5&1#{x}", 1, 0, 0x2C417E21, 0},
      {"\\\\?\\pci#ven_8086&dev_2668&subsys_1234abcd#{x}", 4, 0, 0x26688086, 0x1234ABCD},
      {"\\\\?\\pci#ven_8086&dev_2668#{x}", 2, 0, 0x26688086, 0},
      {"\\\\?\\USB#VID_7E21#{x}", 1, -1, 0, 0},  // no product id
      {"\\\\?\\USB#VID_7E#", 1, -1, 0, 0},       // digits cut off
      {"\\\\?\\USB#VID_7E21&PID_2C41", 0, -1, 0, 0},
  };
  for (const Case& c : cases) {
    // Both outputs start at 0, so a failing call that writes nothing still matches the expected
    // zeros.
    DWORD ids = 0, subsystem = 0;
    EXPECT_EQ(kvwireless::FindVendorID(c.path, c.type, &ids, &subsystem), c.result) << c.path;
    EXPECT_EQ(ids, c.ids) << c.path;
    EXPECT_EQ(subsystem, c.subsystem) << c.path;
  }
}

class ModuleFromServiceTest : public ktest::Win32FilesTest {};

// Each service name is written as the Service value under the device's Enum key, and the
// conversion replaces the module with the one mapped to that service. With the usbaudio service
// the call still returns 0 and the module ends as keep.sys.
TEST_F(ModuleFromServiceTest, ServiceNamesMapToModules) {
  struct Case {
    const char* service;
    const char* module;
  } cases[] = {{"QorvAU32", "qorvixu.sys"}, {"qorvad", "qorvixv.sys"}, {"usbaudio", "keep.sys"}};
  // This key mirrors the segments of the interface path passed below: USB, then VID_7E21&PID_2C41,
  // then 5&1.
  const char* key = "System\\CurrentControlSet\\Enum\\USB\\VID_7E21&PID_2C41\\5&1";
  for (const Case& c : cases) {
    HKEY handle = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(handle, "Service", 0, REG_SZ, reinterpret_cast<const BYTE*>(c.service),
                   static_cast<DWORD>(std::strlen(c.service) + 1));
    RegCloseKey(handle);
    // The module is reset each round, so a case that leaves it alone shows as keep.sys.
    std::string module = "keep.sys";
    EXPECT_EQ(kvwireless::ConvertInterfaceToModule(&module, "\\\\?\\USB#VID_7E21&PID_2C41#5&1#{6994ad04}\\wave"), 0);
    EXPECT_EQ(module, c.module) << c.service;
  }
  std::string module = "keep.sys";
  EXPECT_EQ(kvwireless::ConvertInterfaceToModule(&module, "\\\\?\\USB#VID_0000&PID_0000#9#{x}"), -1);
  EXPECT_EQ(kvwireless::ConvertInterfaceToModule(&module, "USB#VID_7E21"), -1);
  EXPECT_EQ(module, "keep.sys");
}

}  // namespace
