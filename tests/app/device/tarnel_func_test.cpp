// The endpoint library binding on a machine with the device: loaded once and
// never after Release, its 32 entry points, the main speaker, Vista volume,
// mute and speaker channel through the DSP helpers, and the library's
// callbacks arriving as message 0x3D39. One process-wide binding, so one test
// walks its whole life.
#include "app/device/tarnel_func.h"

#include <gtest/gtest.h>
#include <outside/quorle_control.h>
#include <w32sim/modules.h>

#include "app/device/driver_instance2.h"
#include "app/device/dsp_func_sdk.h"
#include "tests/sdk/core/sdk_fixture.h"

namespace {

TEST(FormatGuidTest, ThirdGroupInLowerCase) {
  const GUID guid = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
  EXPECT_EQ(CTarnelFunc::FormatGuid(guid), "{A5DCBF10-6530-11d2-901F-00C04FB951ED}");
  const GUID letters = {0x0000ABCD, 0xEF01, 0xBCDE, {0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89}};
  EXPECT_EQ(CTarnelFunc::FormatGuid(letters), "{0000ABCD-EF01-bcde-ABCD-EF0123456789}");
  EXPECT_EQ(CTarnelFunc::FormatGuid(0x12345678, 0xabcd1234, 0x04030201, 0x08070605),
            "{12345678-1234-abcd-0102-030405060708}");
}

class TarnelFuncTest : public sdktest::SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    quorle::ResetQuorle();
    // This copy of the library lacks one entry point.
    quorle::RegisterQuorleModule({"VistaSetAudioMonitor"});
    CDSPFuncSDK::ForgetCachedValues();
    ASSERT_NE(CDriverInstance2::GetInstance()->Open(), nullptr);
  }
  void TearDown() override {
    CDriverInstance2::Release();
    CDSPFuncSDK::ForgetCachedValues();
    quorle::UnregisterQuorleModule();
    quorle::ResetQuorle();
    SdkTest::TearDown();
  }
};

TEST_F(TarnelFuncTest, LoadedOnceFindsTheMainSpeakerDeliversCallbacksAndIsNeverReloaded) {
  // The main speaker: the device's first speaker endpoint, found once.
  const DWORD speaker = CTarnelFunc::GetMainSpeakerHandle();
  ASSERT_NE(speaker, 0u);
  EXPECT_EQ(w32sim::ModuleLoadCount(quorle::kLibraryPath), 1);
  EXPECT_EQ(CTarnelFunc::BoundEntryPoints(), 31) << "all but the missing one";
  EXPECT_EQ(CTarnelFunc::GetMainSpeakerHandle(), speaker);
  DWORD formFactor = 0;
  EXPECT_TRUE(CTarnelFunc::s_VistaQueryAudioDeviceInfo(speaker, 1, &formFactor));
  EXPECT_EQ(formFactor, 1u);
  GUID speakerGuid = {};
  EXPECT_TRUE(CTarnelFunc::s_VistaQueryAudioDeviceInfo(speaker, 0x20, &speakerGuid));
  char name[256] = {};
  EXPECT_TRUE(CTarnelFunc::s_VistaQueryAudioDeviceInfo(speaker, 0x12, name));
  EXPECT_EQ(std::string(name).rfind("Speakers (", 0), 0u) << name;

  // Volume, mute and the speaker channel of the main speaker through the DSP helpers.
  int percent = 40;
  EXPECT_TRUE(CDSPFuncSDK::SetXVistaMasterVolume(TRUE, &percent));
  percent = 0;
  EXPECT_TRUE(CDSPFuncSDK::SetXVistaMasterVolume(FALSE, &percent));
  EXPECT_EQ(percent, 40);
  percent = 250;
  EXPECT_TRUE(CDSPFuncSDK::SetXVistaMasterVolume(TRUE, &percent));
  EXPECT_TRUE(CDSPFuncSDK::SetXVistaMasterVolume(FALSE, &percent));
  EXPECT_EQ(percent, 100) << "clamped to the scalar's range";
  int mute = 1;
  EXPECT_TRUE(CDSPFuncSDK::SetXVistaMasterMute(TRUE, &mute));
  mute = 0;
  EXPECT_TRUE(CDSPFuncSDK::SetXVistaMasterMute(FALSE, &mute));
  EXPECT_EQ(mute, 1);
  EXPECT_EQ(CDSPFuncSDK::GetCurrentChannelIndex(), 0) << "two channels";
  EXPECT_TRUE(CDSPFuncSDK::SetChannelByIndex(2));
  EXPECT_EQ(CDSPFuncSDK::GetCurrentChannelIndex(), 2);

  // The missing entry point answers 0; a capture endpoint otherwise has a monitor.
  CString hardwareId;
  ASSERT_TRUE(CDSPFuncSDK::GetHardwareId(hardwareId));
  int count = 0;
  ASSERT_TRUE(CTarnelFunc::s_VistaGetNumberAudioDevices(0, &count, hardwareId));
  ASSERT_GT(count, 0) << "the device records";
  DWORD capture = 0;
  int monitor = 0;
  ASSERT_TRUE(CTarnelFunc::s_VistaGetAudioDeviceHandleByIndex(&capture, 0, 0, hardwareId));
  EXPECT_EQ(CTarnelFunc::s_VistaSetAudioMonitor(capture, FALSE, &monitor), 0);
  EXPECT_TRUE(CTarnelFunc::s_VistaCloseAudioDeviceHandle(&capture));
  EXPECT_EQ(CTarnelFunc::s_VistaGetNumberAudioDevices(1, &count, "VID_0000&PID_0000"), 1);
  EXPECT_EQ(count, 0) << "another device's id counts nothing";

  // Callbacks arrive as 0x3D39 for the endpoints added, with the endpoint's GUID.
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "TarnelReceiver";
  ASSERT_NE(RegisterClassA(&wc), 0);
  HWND window = CreateWindowExA(0, "TarnelReceiver", "", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                nullptr);
  EXPECT_TRUE(CTarnelFunc::s_VistaSetAudioCallbackMsg(window));
  EXPECT_TRUE(CTarnelFunc::s_VistaAddAudioCallback(speaker));
  EXPECT_TRUE(quorle::RaiseEndpointEvent(0x1001, &speakerGuid));
  EXPECT_TRUE(quorle::RaiseEndpointEvent(3, nullptr));
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, window, WM_CALLBACK_MSG, WM_CALLBACK_MSG, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 0x1001u);
  ASSERT_NE(msg.lParam, 0);
  EXPECT_TRUE(IsEqualGUID(*reinterpret_cast<const GUID*>(msg.lParam), speakerGuid));
  ASSERT_TRUE(PeekMessageA(&msg, window, WM_CALLBACK_MSG, WM_CALLBACK_MSG, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 3u);
  EXPECT_EQ(msg.lParam, 0);
  EXPECT_TRUE(CTarnelFunc::s_VistaDeleteAudioCallback(speaker));
  EXPECT_FALSE(quorle::RaiseEndpointEvent(0x1001, &speakerGuid)) << "reports for it stop";
  EXPECT_TRUE(CTarnelFunc::s_VistaSetAudioCallback(nullptr));
  DestroyWindow(window);
  UnregisterClassA("TarnelReceiver", nullptr);

  // Release gives the handle back and frees the library for good.
  CTarnelFunc::Release();
  EXPECT_EQ(w32sim::ModuleLoadCount(quorle::kLibraryPath), 0);
  EXPECT_EQ(quorle::OpenEndpointHandles(), 0u);
  EXPECT_EQ(CTarnelFunc::GetLib(), nullptr);
  EXPECT_EQ(CTarnelFunc::GetMainSpeakerHandle(), 0u);
  EXPECT_EQ(w32sim::ModuleLoadCount(quorle::kLibraryPath), 0) << "never loaded again";
  percent = 7;
  EXPECT_FALSE(CDSPFuncSDK::SetXVistaMasterVolume(FALSE, &percent));
  EXPECT_EQ(percent, 7);
}

}  // namespace
