// Fixture for tests of the application's panels: the machine with a device
// plugged and KvDevice registered (the SDK fixture), the program at its
// installed path with the default skin beside it, the application's settings
// and language texts loaded, GDI+ started, and the SDK wrapper opened as the
// main window opens it.
#pragma once
#include <afxwin.h>
#include <dbghelp.h>
#include <gdiplus.h>
#include <gtest/gtest.h>
#include <ksim/files.h>
#include <w32sim/modules.h>
#include <w32sim/screen.h>
#include <w32sim/user.h>

#include <string>

#include "app/device/driver_instance2.h"
#include "app/resources/app_resources.h"
#include "app/shell/common/app_settings.h"
#include "tests/app/support/app_files_fixture.h"
#include "tests/app/support/program_files.h"
#include "tests/app/support/pump.h"
#include "tests/app/support/programmable_driver.h"
#include "tests/sdk/core/sdk_fixture.h"
#include "tools/default-skin/skin_writer.h"

namespace paneltest {

// On the machine with the device and the SDK, the SDK wrapper opened as the
// main window opens it.
class PanelTest : public sdktest::SdkTest {
 protected:
  static void SetUpTestSuite() { AddAppResources(nullptr); }
  void SetUp() override {
    SdkTest::SetUp();
    apptest::ProgramFiles::SetUp();
    Gdiplus::GdiplusStartupInput input;
    ASSERT_EQ(Gdiplus::GdiplusStartup(&gdiplus_, &input, nullptr), Gdiplus::Ok);
    ASSERT_NE(CDriverInstance2::GetInstance()->Open(), nullptr);
  }
  void TearDown() override {
    CDriverInstance2::Release();
    apptest::ProgramFiles::TearDown();
    Gdiplus::GdiplusShutdown(gdiplus_);
    SdkTest::TearDown();
  }

 private:
  ULONG_PTR gdiplus_ = 0;
};

// On the user-mode world alone, a scripted device behind the SDK wrapper.
class ScriptedPanelTest : public apptest::AppFilesTest {
 protected:
  void SetUp() override {
    AppFilesTest::SetUp();
    apptest::ProgramFiles::SetUp();
    Gdiplus::GdiplusStartupInput input;
    ASSERT_EQ(Gdiplus::GdiplusStartup(&gdiplus_, &input, nullptr), Gdiplus::Ok);
    windows_ = w32sim::LiveWindowCount();
    objects_ = w32sim::LiveGdiObjectCount();
  }
  void TearDown() override {
    apptest::ProgramFiles::TearDown();
    apptest::Pump();
    EXPECT_EQ(w32sim::LiveWindowCount(), windows_) << "a window was left";
    EXPECT_EQ(w32sim::LiveGdiObjectCount(), objects_) << "a GDI object was left";
    Gdiplus::GdiplusShutdown(gdiplus_);
    AppFilesTest::TearDown();
  }
  apptest::ScopedScriptedDriver scripted_;
  apptest::ProgrammableDriver& device() { return *scripted_.driver; }

 private:
  ULONG_PTR gdiplus_ = 0;
  size_t windows_ = 0, objects_ = 0;
};

}  // namespace paneltest
