// The SDK wrapper on the real SDK and driver: the walk down the SDK tree
// done once, the held-interface wrappers ending in the engine's state, the
// DIVO size word of the device path, and FALSE everywhere without a device.
#include "app/device/driver_instance2.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app/device/device_detect.h"
#include "app/shell/common/kv_log.h"
#include "driver/core/wave_miniport.h"
#include "tests/sdk/core/sdk_fixture.h"

namespace {

// TearDown releases the singleton, so each test starts with a wrapper that has not walked the tree
// yet.
class DriverInstance2Test : public sdktest::SdkTest {
 protected:
  void TearDown() override {
    CDriverInstance2::Release();
    SdkTest::TearDown();
  }
  CDriverInstance2* wrapper() { return CDriverInstance2::GetInstance(); }
};

TEST_F(DriverInstance2Test, OpensTheSdkTreeOnce) {
  IKvAudio* audio = wrapper()->Open();
  ASSERT_NE(audio, nullptr);
  EXPECT_TRUE(wrapper()->HasAudio());
  // The second Open returns the same pointer, so the walk result is cached inside the singleton.
  EXPECT_EQ(wrapper()->Open(), audio) << "the walk is not repeated";
  char text[512] = {};
  EXPECT_TRUE(wrapper()->KVSUP_W_GetInstanceId(text));
  // Only the "USB\VID_" prefix is fixed; the rest of the id comes from the simulated device.
  EXPECT_EQ(std::strncmp(text, "USB\\VID_", 8), 0) << text;
  EXPECT_TRUE(wrapper()->GetDriverName(text));
  EXPECT_STREQ(text, "Kestrel.SYS");
  EXPECT_TRUE(wrapper()->KVSUP_W_GetInfoString1(text));
  EXPECT_STREQ(text, "8.0.8.2159");
  EXPECT_TRUE(wrapper()->KVSUP_W_GetDirectXVersion(text));
  EXPECT_STREQ(text, "DirectX 9.0c") << "the machine's DxDiag answer";

  // The 600 bytes leave room beyond the 516 that the size word names.
  std::vector<unsigned char> record(600);
  auto* path = reinterpret_cast<DevicePathRecord*>(record.data());
  EXPECT_TRUE(wrapper()->KVSUP_W_GetDevicePath(path));
  EXPECT_EQ(path->size, 516u) << "the size word DIVO device creation expects";
  // The expected path is the fixture's own pathRecord_.
  EXPECT_STREQ(path->path, reinterpret_cast<const DevicePathRecord*>(pathRecord_.data())->path);
}

// Each rate code is set, then the miniport's m_OutputFormat is read directly. The last set is
// 44100, which the following getter must report.
TEST_F(DriverInstance2Test, SampleRateWrappersEndInTheEngine) {
  ASSERT_NE(wrapper()->Open(), nullptr);
  const struct {
    int code;
    unsigned rate;
    BOOL result;
  } cases[] = {{KV_RATE_48000, 48000, TRUE}, {KV_RATE_96000, 96000, TRUE}, {KV_RATE_44100, 44100, TRUE}};
  for (const auto& c : cases) {
    EXPECT_EQ(wrapper()->KVSUP_W_SetSampleRate(c.code), c.result) << c.code;
    EXPECT_EQ(machine_.Miniport()->m_OutputFormat, c.rate) << c.code;
  }
  int code = 0, mask = 0;
  EXPECT_TRUE(wrapper()->KVSUP_W_GetSampleRate(&code));
  EXPECT_EQ(code, KV_RATE_44100);
  EXPECT_TRUE(wrapper()->KVSUP_W_GetSupportedSampleRates(&mask));
  // The mask is the OR of the supported codes. 96000 is not in it, although setting 96000
  // succeeded above.
  EXPECT_EQ(mask, KV_RATE_44100 | KV_RATE_48000);
  MSG left;
  // Messages posted during the rate changes are drained so they do not reach the next test.
  while (PeekMessageA(&left, nullptr, 0, 0, PM_REMOVE)) {
  }
}

TEST_F(DriverInstance2Test, WithoutTheSdkEveryWrapperAnswersFalseAndTouchesNothing) {
  sdktest::CallExport("DllUnregisterServer");  // CoCreateInstance finds no class
  EXPECT_EQ(wrapper()->Open(), nullptr);
  EXPECT_FALSE(wrapper()->HasAudio());
  // These values are sentinels: after each failed call they must still hold 77 and "untouched",
  // showing that nothing was written.
  int code = 77;
  char text[16] = "untouched";
  EXPECT_FALSE(wrapper()->KVSUP_W_GetSampleRate(&code));
  EXPECT_FALSE(wrapper()->KVSUP_W_SetSampleRate(KV_RATE_48000));
  EXPECT_FALSE(wrapper()->KVSUP_W_GetInstanceId(text));
  EXPECT_FALSE(wrapper()->KVSUP_W_GetSpkData(&code));
  EXPECT_EQ(code, 77);
  EXPECT_STREQ(text, "untouched");
  // The class is registered again so later tests can create the SDK; ASSERT makes a failure here
  // stop the test at once.
  ASSERT_EQ(sdktest::CallExport("DllRegisterServer"), S_OK);
}

TEST_F(DriverInstance2Test, DeviceProbeHoldsOnlyItsLastWalk) {
  CDeviceDetect detect;
  // Two opens in a row both succeed. The third fails after unregistering, so the result follows
  // the latest walk and not an earlier success.
  EXPECT_TRUE(detect.OpenDeviceSdk());
  EXPECT_TRUE(detect.OpenDeviceSdk());
  sdktest::CallExport("DllUnregisterServer");
  EXPECT_FALSE(detect.OpenDeviceSdk());
  ASSERT_EQ(sdktest::CallExport("DllRegisterServer"), S_OK);
}


// The jack-control rows ask the device instance (not the audio object) and
// answer what its jack-control object answers.
TEST_F(DriverInstance2Test, JackControlRowsReachTheDeviceInstance) {
  ASSERT_NE(wrapper()->Open(), nullptr);
  // Registering for jack events succeeds, yet reading the jack record is refused. Both calls go
  // through the device instance.
  EXPECT_TRUE(wrapper()->KV_JackCtrl_RegisterJackEvent(1));
  unsigned char change[20] = {};
  EXPECT_FALSE(wrapper()->KV_JackCtrl_GetJackChange(change, sizeof change)) << "this driver refuses the jack record";
  EXPECT_TRUE(wrapper()->KV_JackCtrl_RegisterJackEvent(0));
}

}  // namespace
