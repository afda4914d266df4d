// The SDK wrapper open on the machine's device, as the application has it
// before a player or the hook switch asks for the device path: KvDevice
// registered, COM initialised and CDriverInstance2 opened; undone in reverse.
#pragma once
#include <gtest/gtest.h>
#include <w32sim/modules.h>

#include "app/device/driver_instance2.h"
#include "tests/sdk/core/sdk_fixture.h"

namespace playertest {

inline void OpenSdkWrapper() {
  RegisterKvDeviceModule();
  ASSERT_EQ(sdktest::CallExport("DllRegisterServer"), S_OK);
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  ASSERT_NE(CDriverInstance2::GetInstance()->Open(), nullptr);
}

inline void CloseSdkWrapper() {
  CDriverInstance2::Release();
  CoFreeUnusedLibraries();
  CoUninitialize();
  sdktest::CallExport("DllUnregisterServer");
  EXPECT_EQ(w32sim::ModuleLoadCount(sdktest::kLibraryPath), 0) << "the SDK is still loaded";
  UnregisterKvDeviceModule();
}

}  // namespace playertest
