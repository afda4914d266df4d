// Before Vista the endpoint binding loads nothing and every wrapper answers 0.
#include <gtest/gtest.h>
#include <outside/quorle_control.h>
#include <w32sim/modules.h>

#include "app/device/dsp_func_sdk.h"
#include "app/device/tarnel_func.h"
#include "tests/support/win32_fixture.h"

namespace {

// Only the plain Win32 fixture is used, so the test sets the Windows version itself before any
// call into the binding.
class TarnelFuncXpTest : public ktest::Win32Test {};

TEST_F(TarnelFuncXpTest, NothingIsLoadedBeforeVista) {
  // The library is registered after the version is set, so a load count of 0 later shows that the
  // version check alone kept it from loading.
  w32sim::SetWindowsVersion(w32sim::WindowsVersion::XP);
  quorle::RegisterQuorleModule();
  // The 5 is a marker: a wrapper that answers 0 must leave its output untouched, as checked just
  // below.
  int count = 5;
  EXPECT_EQ(CTarnelFunc::GetLib(), nullptr);
  EXPECT_EQ(CTarnelFunc::s_VistaGetNumberAudioDevices(1, &count, ""), 0);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(CTarnelFunc::GetMainSpeakerHandle(), 0u);
  EXPECT_EQ(CTarnelFunc::s_VistaSetAudioCallbackMsg(nullptr), 0);
  EXPECT_EQ(w32sim::ModuleLoadCount(quorle::kLibraryPath), 0);
  // Before Vista every output allows both decoders.
  for (DWORD output = 0; output < 5; ++output) {
    int prologic = 0, neo = 0;
    // Both flags start at 0, so a sum of 2 shows that the call set both of them.
    CDspFuncSupport::DecodersAllowed(-1, output, &prologic, &neo);
    EXPECT_EQ(prologic + neo, 2);
  }
  quorle::UnregisterQuorleModule();
}

}  // namespace
