// The hook library's build of the DIVO client: any parameter block with a
// size word above 4 is taken, and a path that does not open falls back to
// the present devices of the hook interface class (none on this driver).
#include <gtest/gtest.h>
#include <ksim/clock.h>

#include <cstring>

#include "divo/divo_interfaces.h"
#include "sdk/core/driver_property_access.h"
#include "sdk/include/kv_interfaces.h"
#include "tests/support/win32_fixture.h"
#include "tools/kestrel-sim/sim_machine.h"

namespace {

class DivoHookBuildTest : public ktest::Win32Test {
 protected:
  void SetUp() override {
    Win32Test::SetUp();
    std::string error;
    ASSERT_TRUE(machine_.Boot(&error)) << error;
    ASSERT_TRUE(machine_.PlugAndStart(*kestrel::sim::FindFamily("r307"), &error)) << error;
    DevicePathRecord* paths[1] = {};
    char ids[1][kvsdk::kInstanceIdBytes];
    int count = 0;
    ASSERT_TRUE(kvsdk::EnumerateCategoryDevices(KV_CATEGORY_DEVCTRL, paths, ids, 1, &count, false));
    path_ = paths[0]->path;
    LocalFree(paths[0]);
  }
  void TearDown() override {
    EXPECT_EQ(DivoLivingObjects(), 0);
    w32sim::UseInProcessMachine();
    machine_.Shutdown();
    Win32Test::TearDown();
  }
  kestrel::sim::SimMachine machine_;
  std::string path_;
};

TEST_F(DivoHookBuildTest, TakesShortBlocksAndFallsBackOnlyToDevicesThatAnswer) {
  struct Case {
    const char* what;
    bool realPath;
    DWORD size;
    HRESULT expected;
  };
  const Case cases[] = {
      {"size word 5", true, 5, S_OK},
      {"whole block", true, sizeof(DivoDeviceParams), S_OK},
      {"size word 4", true, 4, E_INVALIDARG},
      {"no such path and no device of the hook class", false, sizeof(DivoDeviceParams), E_FAIL},
  };
  for (const Case& c : cases) {
    DivoDeviceParams params{};
    params.Size = c.size;
    std::strncpy(params.Path, c.realPath ? path_.c_str() : "\\\\?\\none#{0}\\x", sizeof(params.Path) - 1);
    IDivoDevice* device = nullptr;
    EXPECT_EQ(CreateDIVODevice(&device, &params), c.expected) << c.what;
    if (device != nullptr) device->Release();
  }
  EXPECT_EQ(GetModuleHandleA("setupapi.dll"), nullptr) << "the fallback gives SetupAPI back";
}

}  // namespace
