// Fixture for the application's tests on the simulated machine: a device
// plugged (the R307B with its virtualizers and decoders unless a test names
// another), the application at its installed path with its per-user
// settings, the endpoint library registered, and the SDK wrapper open.
#pragma once
#include <gtest/gtest.h>
#include <dbghelp.h>
#include <outside/quorle_control.h>
#include <w32sim/modules.h>

#include <string>

#include "app/device/dev_event_instance.h"
#include "app/device/driver_instance2.h"
#include "app/device/dsp_func_sdk.h"
#include "app/device/tarnel_func.h"
#include "app/shell/common/app_settings.h"
#include "tests/app/support/app_files_fixture.h"
#include "tests/app/support/program_files.h"
#include "tests/sdk/core/device_sound.h"
#include "tests/sdk/core/sdk_fixture.h"

namespace apptest {

// The endpoint library binding is loaded once per process (CTarnelFunc):
// tests that set the Windows channel count run as programs of their own, as
// CTest runs every case.
class AppDeviceTest : public sdktest::SdkTest {
 protected:
  const kestrel::sim::FamilyChoice& Family() override { return sdktest::R307BWithVirtualizers(); }
  void BeforePlug() override { sdktest::InstallFilterSets(); }

  void SetUp() override {
    SdkTest::SetUp();
    w32sim::ModuleDefinition program;
    program.path = kProgramPath;
    w32sim::SetMainModule(program);
    ASSERT_TRUE(MakeSureDirectoryPathExists(kProgramFolder));
    settings()->InitModulePaths();
    settings()->InitUserSettingsFile();
    quorle::ResetQuorle();
    quorle::RegisterQuorleModule();
    CDSPFuncSDK::ForgetCachedValues();
    ASSERT_NE(device()->Open(), nullptr);
  }
  void TearDown() override {
    CTarnelFunc::Release();
    CDriverInstance2::Release();
    CDSPFuncSDK::ForgetCachedValues();
    quorle::UnregisterQuorleModule();
    quorle::ResetQuorle();
    w32sim::ModuleDefinition program;
    program.path = "C:\\Program Files\\Kestrel\\kestrel.exe";
    w32sim::SetMainModule(program);
    MSG left;
    while (PeekMessageA(&left, nullptr, 0, 0, PM_REMOVE)) {
    }
    SdkTest::TearDown();
  }

  static CAppSettings* settings() { return CAppSettings::GetInstance(); }
  static CDriverInstance2* device() { return CDriverInstance2::GetInstance(); }

  // The whole file, or "<missing>".
  static std::string ReadWhole(const std::string& path) { return apptest::ReadWholeFile(path); }
};

}  // namespace apptest
