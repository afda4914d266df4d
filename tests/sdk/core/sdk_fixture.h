// Fixture for tests of the SDK: a machine with an R307 device and the
// driver started, the SDK loaded as the machine's KvDevice.dll and
// registered as regsvr32 would, COM initialised; helpers walk the SDK's
// object tree as a program does and read the driver's named values.
#pragma once
#include <w32sim/machine.h>

#include <string>
#include <vector>

#include "sdk/core/driver_property_access.h"
#include "sdk/include/kv_interfaces.h"
#include "tests/support/user_fixture.h"
#include "tools/product-modules/kvdevice_module.h"
#include "tools/kestrel-sim/sim_machine.h"

namespace sdktest {

constexpr char kLibraryPath[] = KVDEVICE_MODULE_PATH;

// Calls one export of the loaded library, as regsvr32 does.
HRESULT CallExport(const char* name);

class SdkTest : public ktest::UserTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The device plugged (the R307 unless a test names another) and a step
  // between boot and plug, e.g. a file the driver reads at start.
  virtual const kestrel::sim::FamilyChoice& Family() { return *kestrel::sim::FindFamily("r307"); }
  virtual void BeforePlug() {}

  // CoCreateInstance -> category of the driver's set -> instance 0.
  IKvDevice* CreateDevice();
  IKvDeviceCategory* DevCtrlCategory(IKvDevice* device);
  IKvDeviceInstance* FirstInstance(IKvDeviceCategory* category);
  IKvAudio* AudioOf(IKvDeviceInstance* instance);

  // The driver's address of the plugged device, made outside the SDK.
  kvsdk::PropertyAddress Address();
  // A named value as the driver keeps it ("User_" + name), or -1.
  long long NamedValue(const char* name);
  // The windows "InstCount" and "Inst%d" list, in order.
  std::vector<HWND> ClientWindows();

  kestrel::sim::SimMachine machine_;
  std::vector<unsigned char> pathRecord_;
};

}  // namespace sdktest
