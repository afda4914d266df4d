// Fixture for the application object's own start in the test's process: a
// device of the first product plugged, the program folder with the default
// skin, and after the case the shared skin faces the start loaded freed.
#pragma once
#include <gtest/gtest.h>

#include "app/resources/app_resources.h"
#include "app/shell/common/product_table.h"
#include "app/shell/skin/skin_button.h"
#include "tests/app/support/app_device_fixture.h"
#include "tests/app/support/first_product.h"
#include "tests/app/support/program_files.h"

namespace apptest {

class ProgramStartTest : public AppDeviceTest {
 protected:
  static void SetUpTestSuite() { AddAppResources(nullptr); }
  // The R307 as the first product reports itself (VID_7E21&PID_2C41).
  const kestrel::sim::FamilyChoice& Family() override { return FirstProductFamily(); }
  void SetUp() override {
    AppDeviceTest::SetUp();
    ProgramFiles::SetUp();
  }
  void TearDown() override {
    CxSkinButton::FreeDefaultSkins();  // the start's; they live to the process's end
    SetProductCode(0);
    ProgramFiles::TearDown();
    AppDeviceTest::TearDown();
  }
};

}  // namespace apptest
