// Unloading the driver image frees what it keeps for its whole life: the 3D
// virtualizers' shared transform goes with the image, and a second load builds
// it again.
#include "driver/core/adapter.h"

#include <gtest/gtest.h>

#include <ksim/io.h>
#include <pcsim/portcls.h>

#include "driver/effects/virtualizer3d/virtualizer3d_kit.h"
#include "tests/support/kernel_fixture.h"

namespace {

class DriverUnloadTest : public ktest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    pcsim::ResetPortCls();
  }
  void TearDown() override {
    pcsim::ResetPortCls();
    KernelTest::TearDown();
  }
  static PDRIVER_OBJECT Load() {
    PDRIVER_OBJECT driver = ksim::CreateDriverObject(u"\\Driver\\Kestrel");
    UNICODE_STRING path = RTL_CONSTANT_STRING(u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Kestrel");
    EXPECT_EQ(DriverEntry(driver, &path), STATUS_SUCCESS);
    return driver;
  }
};

TEST_F(DriverUnloadTest, UnloadFreesThe3DSharedTransformAndAReloadBuildsItAgain) {
  for (int load = 0; load < 2; ++load) {
    PDRIVER_OBJECT driver = Load();
    ASSERT_TRUE(v3d::Init3DFftTables());
    ASSERT_NE(v3d::Shared3DFftSpec(), nullptr);
    EXPECT_TRUE(v3d::Init3DFftTables()) << "a second virtualizer shares the transform";
    ksim::DeleteDriverObject(driver);
    EXPECT_EQ(v3d::Shared3DFftSpec(), nullptr) << "load " << load;
  }
}

TEST_F(DriverUnloadTest, UnloadWithoutAny3DVirtualizerIsHarmless) {
  ksim::DeleteDriverObject(Load());
  EXPECT_EQ(v3d::Shared3DFftSpec(), nullptr);
}

}  // namespace
