// The hook library on an in-process machine with the driver and a device
// whose hook policy admits ordinary programs.
#pragma once
#include <gtest/gtest.h>
#include <ksim/clock.h>
#include <ksim/usb_vendor_family_profiles.h>
#include <w32sim/machine.h>

#include <chrono>
#include <string>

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
