// The hook library on an in-process machine with the driver and a device
// whose hook policy admits ordinary programs.
#pragma once
#include <gtest/gtest.h>
#include <ksim/clock.h>
#include <ksim/usb_vendor_family_profiles.h>
#include <w32sim/machine.h>

#include <chrono>
#include <cstring>
#include <string>

#include "divo/divo_interfaces.h"
#include "hook/divo_discovery.h"
#include "hook/hook_detours.h"
#include "hook/hook_entry.h"
#include "hook/hook_settings.h"
#include "hook/my_direct_sound.h"
#include "tests/support/win32_fixture.h"
#include "tools/kestrel-sim/sim_machine.h"

namespace hooktest {

// A product whose hook policy (16) admits ordinary programs and offers EAX 5.
inline ksim::usb::DeviceProfile HookingProduct() {
  ksim::usb::Chip9112Options options;
  options.variant = 0x05;
  options.productId = 0x2C5A;
  return ksim::usb::Chip9112Profile(options);
}

// The driver's hook switch, as the control program sets it.
inline void SetHookSwitch(ULONG value) {
  DivoDeviceParams params{sizeof(DivoDeviceParams), {}};
  strncpy(params.Path, FindDirectSoundDevicePath(true, nullptr, nullptr), sizeof(params.Path) - 1);
  IDivoDevice* device = nullptr;
  ASSERT_EQ(CreateDIVODevice(&device, &params), S_OK);
  IDivoConnection* connection = nullptr;
  ASSERT_EQ(device->AcquireConnection(&connection, 1), S_OK);
  ULONG request[4] = {2, 2, 4, value};
  EXPECT_EQ(connection->SendRequest(request, sizeof(request)), S_OK);
  connection->Release();
  device->Release();
}

class HookMachineFixture : public ktest::Win32Test {
 protected:
  virtual const kestrel::sim::FamilyChoice& Family() {
    static const kestrel::sim::FamilyChoice hooking{"9112-2c5a", "9112 product that allows hooking", HookingProduct};
    return hooking;
  }
  void SetUp() override {
    Win32Test::SetUp();
    InitWrapperLock();
    ResetHookProcessState();
    std::string error;
    ASSERT_TRUE(machine_.Boot(&error)) << error;
    ASSERT_TRUE(machine_.PlugAndStart(Family(), &error)) << error;
    ksim::Advance(std::chrono::milliseconds(50));
  }
  void TearDown() override {
    if (HookSettings.DetoursAttached) ReleaseProcess();
    EXPECT_EQ(DivoLivingObjects(), 0);
    w32sim::UseInProcessMachine();
    machine_.Shutdown();
    ResetHookProcessState();
    Win32Test::TearDown();
  }

  kestrel::sim::SimMachine machine_;
};

}  // namespace hooktest
