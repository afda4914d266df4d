// The hook switch through a DIVO connection to the device the application
// opened: on a 9112 product whose hooking policy allows it, a set of 5 is
// kept by the driver as "HsSwitch" 5 and reads back as 1; a device that
// refuses hooking answers FALSE and 0; with no device, or the SDK not open,
// both calls answer FALSE and leave the value alone.
#include <gtest/gtest.h>
#include <ksim/clock.h>
#include <ksim/usb_vendor_family_profiles.h>

#include <string>

#include "app/players/hook_switch_access.h"
#include "tests/app/players/sdk_wrapper_session.h"
#include "tests/app/players/second_device.h"
#include "tests/divo/divo_fixture.h"

namespace {

ksim::usb::DeviceProfile HookingProduct() {
  ksim::usb::Chip9112Options options;
  options.variant = 0x05;        // the relay model, whose products carry their own rules
  options.productId = 0x2C5A;  // hook policy word 16
  return ksim::usb::Chip9112Profile(options);
}

// The driver's own setting, as user mode sees the registry.
DWORD DriverSetting(const char* name) {
  HKEY key = nullptr;
  DWORD value = 0xDEAD, size = sizeof(value), type = 0;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                    "System\\CurrentControlSet\\Control\\Class\\{4d36e96c-e325-11ce-bfc1-08002be10318}\\0000\\Settings",
                    0, KEY_READ, &key) != ERROR_SUCCESS) {
    return 0xDEAD;
  }
  RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return value;
}

// The application's SDK wrapper open on the plugged device.
class OpenedDeviceTest : public divotest::DivoTest {
 protected:
  void SetUp() override {
    DivoTest::SetUp();
    BeforeOpen();
    playertest::OpenSdkWrapper();
  }
  void TearDown() override {
    playertest::CloseSdkWrapper();
    second_.Remove();
    DivoTest::TearDown();
  }
  virtual void BeforeOpen() {}

  playertest::SecondDevice second_;
};

class HookSwitchAccessTest : public OpenedDeviceTest {
 protected:
  const kestrel::sim::FamilyChoice& Family() override {
    static const kestrel::sim::FamilyChoice hooking{"9112-2c5a", "9112 product that allows hooking", HookingProduct};
    return hooking;
  }
};

TEST_F(HookSwitchAccessTest, SetFiveIsKeptAndReadsBackAsOne) {
  EXPECT_TRUE(TestDivoConnection());
  DWORD value = 5;
  ASSERT_TRUE(AccessHookSwitch(TRUE, &value));
  EXPECT_EQ(DriverSetting("HsSwitch"), 5u);
  value = 77;
  ASSERT_TRUE(AccessHookSwitch(FALSE, &value));
  EXPECT_EQ(value, 1u);
  value = 0;
  ASSERT_TRUE(AccessHookSwitch(TRUE, &value));
  value = 77;
  ASSERT_TRUE(AccessHookSwitch(FALSE, &value));
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(DriverSetting("HsSwitch"), 0u);
}

class RefusingDeviceTest : public OpenedDeviceTest {};

TEST_F(RefusingDeviceTest, RefusedGetStoresZeroAndAbsentDeviceLeavesTheValue) {
  DWORD value = 77;
  EXPECT_TRUE(TestDivoConnection()) << "the connection opens; only the switch is refused";
  EXPECT_FALSE(AccessHookSwitch(FALSE, &value));
  EXPECT_EQ(value, 0u);
  value = 1;
  EXPECT_FALSE(AccessHookSwitch(TRUE, &value));

  machine_.Unplug();
  value = 77;
  EXPECT_FALSE(AccessHookSwitch(FALSE, &value));
  EXPECT_EQ(value, 77u);
  EXPECT_FALSE(TestDivoConnection());
}

// The hooking product opened by the application, and an R307 that refuses
// hooking plugged beside it.
class TwoDevicesTest : public HookSwitchAccessTest {
 protected:
  void BeforeOpen() override {
    second_.PlugAndStart(machine_.AdapterDevice()->DriverObject, kestrel::sim::FindFamily("r307")->profile());
    ksim::Advance(std::chrono::milliseconds(50));
  }
};

TEST_F(TwoDevicesTest, TheSwitchIsTheOpenedDevicesAndNeedsTheSdk) {
  char id[260] = {};
  ASSERT_TRUE(CDriverInstance2::GetInstance()->KVSUP_W_GetInstanceId(id));
  ASSERT_NE(std::string(id).find("PID_2C5A"), std::string::npos) << id;
  DWORD value = 5;
  ASSERT_TRUE(AccessHookSwitch(TRUE, &value));
  value = 77;
  ASSERT_TRUE(AccessHookSwitch(FALSE, &value));
  EXPECT_EQ(value, 1u);

  // With the SDK closed there is no device the application opened.
  CDriverInstance2::GetInstance()->ReleaseInterfaces();
  value = 77;
  EXPECT_FALSE(AccessHookSwitch(FALSE, &value));
  EXPECT_EQ(value, 77u);
  EXPECT_FALSE(TestDivoConnection());
}

}  // namespace
