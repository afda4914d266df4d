// The endpoint library's events as the program gets them, raised by the
// library itself from what Core Audio and its own calls tell it (no test
// raises them): the mixer page's record columns follow volumes, monitors and
// the default capture endpoint changed elsewhere and are made anew when an
// endpoint comes or goes; nothing moves once the driver is gone. The main
// window hears the default capture endpoint change, and keeps the record
// monitors in [PowerSuspend] when the session ends and at the next start.
#include <gtest/gtest.h>
#include <ksim/clock.h>
#include <pcsim/portcls.h>

#include <string>
#include <vector>

#include "app/device/driver_monitor.h"
#include "app/device/mixer_support.h"
#include "app/device/tarnel_func.h"
#include "app/pages/mixer/mixer_page.h"
#include "app/panels/setting_container.h"
#include "tests/app/main_window/main_window_fixture.h"
#include "tests/app/players/second_device.h"

namespace {

using mainwindowtest::EventRecorder;
using mainwindowtest::MainWindowTest;
using mainwindowtest::Pump;
using mainwindowtest::PumpFor;

class EndpointEventsTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    MakeWindow();
    Restore();
  }
  void TearDown() override {
    second_.Remove();
    if (window_ != nullptr && ::IsWindow(window_->m_hWnd)) window_->DestroyWindow();
    window_ = nullptr;
    Pump();
    CMixerSupport::ReleaseInstance();
    MainWindowTest::TearDown();
  }
  CMixerPage& OpenMixer() {
    CSettingContainer* container = window_->GetSettingContainer();
    EXPECT_NE(container, nullptr);
    container->SelectTab(1);
    Pump();
    auto* page = dynamic_cast<CMixerPage*>(container->GetPage(1));
    EXPECT_NE(page, nullptr);
    return *page;
  }
  // Another part of the machine works on endpoint `index` of the device
  // through its own handle.
  template <typename F>
  static void OnEndpoint(int index, F f) {
    CString hardwareId;
    CDSPFuncSDK::GetHardwareId(hardwareId);
    DWORD handle = 0;
    ASSERT_TRUE(CTarnelFunc::s_VistaGetAudioDeviceHandleByIndex(&handle, 0, index, hardwareId));
    f(handle);
    CTarnelFunc::s_VistaCloseAudioDeviceHandle(&handle);
  }
  static GUID GuidOf(int index) {
    GUID guid = {};
    OnEndpoint(index, [&](DWORD h) { CTarnelFunc::s_VistaQueryAudioDeviceInfo(h, 0x20, &guid); });
    return guid;
  }
  // The page's column of the library's endpoint `index`.
  static int ColumnOf(CMixerPage& page, int index) {
    const GUID guid = GuidOf(index);
    for (int k = 0; k < page.GetEndpointCount(); ++k) {
      if (page.GetEndpointGuid(k) == guid) return k;
    }
    return -1;
  }
  static std::string Setting(const char* section, const std::string& key) {
    char value[64] = {};
    GetPrivateProfileStringA(section, key.c_str(), "<none>", value, sizeof value, SettingsFile().c_str());
    return value;
  }
  playertest::SecondDevice second_;
};

TEST_F(EndpointEventsTest, TheMixerPageFollowsChangesMadeElsewhere) {
  CMixerPage& page = OpenMixer();
  ASSERT_GE(page.GetEndpointCount(), 2);
  // The R307B's capture endpoints in the library's order: microphone, line
  // in, a second line-level input, S/PDIF in. The line in is stereo.
  const int microphone = 1;
  const int column = ColumnOf(page, microphone);
  ASSERT_GE(column, 0);

  // Volume, set through Core Audio's own volume object of the endpoint.
  CMySlider* volume = page.GetSlider(CMixerPage::kIdEndpointVolume + column);
  ASSERT_NE(volume, nullptr);
  const int wanted = volume->GetPos() > 50 ? 20 : 80;
  OnEndpoint(microphone, [&](DWORD h) {
    float level = wanted / 100.0f;
    CTarnelFunc::s_VistaSetMasterVolumeScalar(h, TRUE, &level);
  });
  PumpFor(400);
  EXPECT_NEAR(volume->GetPos(), wanted, 1) << "the slider follows the volume";

  // Monitor.
  CxSkinButton* monitor = page.GetButton(CMixerPage::kIdEndpointMonitor + column);
  ASSERT_NE(monitor, nullptr);
  const BOOL before = monitor->IsActive();
  OnEndpoint(microphone, [&](DWORD h) {
    int state = before ? 0 : 1;
    CTarnelFunc::s_VistaSetAudioMonitor(h, TRUE, &state);
  });
  Pump();
  EXPECT_NE(monitor->IsActive(), before) << "the monitor follows";

  // The default capture endpoint.
  const int other = 2, otherColumn = ColumnOf(page, other);
  ASSERT_GE(otherColumn, 0);
  OnEndpoint(other, [](DWORD h) { CTarnelFunc::s_VistaSetDefaultAudioDevice(h); });
  PumpFor(50);
  EXPECT_TRUE(page.GetButton(CMixerPage::kIdEndpointDefault + otherColumn)->IsActive());
  EXPECT_FALSE(page.GetButton(CMixerPage::kIdEndpointDefault + column)->IsActive());

  // An endpoint comes (another device plugged): the columns are made anew.
  const HWND old = page.GetSlider(CMixerPage::kIdEndpointVolume)->m_hWnd;
  auto rebuilt = [&] {
    CMySlider* slider = page.GetSlider(CMixerPage::kIdEndpointVolume);
    return slider != nullptr && slider->m_hWnd != old;
  };
  // Core Audio reads the endpoints after the new device's interfaces
  // arrived and before its driver wired them (as a busy host may let it).
  pcsim::RunBeforeCall("PcRegisterPhysicalConnection", [] { ksim::RunUntilIdle(); });
  second_.PlugAndStart(machine_.AdapterDevice()->DriverObject, kestrel::sim::FindFamily("r318")->profile());
  pcsim::ClearFaults();
  for (int i = 0; i < 100 && !rebuilt(); ++i) PumpFor(10);
  EXPECT_TRUE(rebuilt()) << "the columns made anew";

  // The driver gone: nothing follows any more.
  CDriverMonitor::GetInstance()->SetDriverRemoved();
  const BOOL now = page.GetButton(CMixerPage::kIdEndpointMonitor + ColumnOf(page, microphone))->IsActive();
  OnEndpoint(microphone, [&](DWORD h) {
    int state = now ? 0 : 1;
    CTarnelFunc::s_VistaSetAudioMonitor(h, TRUE, &state);
  });
  Pump();
  EXPECT_EQ(page.GetButton(CMixerPage::kIdEndpointMonitor + ColumnOf(page, microphone))->IsActive(), now);
}

// The default capture endpoint moved away from the microphone: the main
// window hears event 2 and asks every page to refresh.
TEST_F(EndpointEventsTest, TheMainWindowHearsTheRecordSourceChange) {
  EventRecorder recorder;
  OnEndpoint(0, [](DWORD h) { CTarnelFunc::s_VistaSetDefaultAudioDevice(h); });
  Pump();
  recorder.events.clear();
  OnEndpoint(1, [](DWORD h) { CTarnelFunc::s_VistaSetDefaultAudioDevice(h); });
  Pump();
  ASSERT_FALSE(recorder.events.empty());
  EXPECT_EQ(recorder.events.front().rfind("VistaMixer 2 ", 0), 0u) << recorder.events.front();
}

// The record monitors across the end of a session: saved and switched off
// on WM_QUERYENDSESSION (the page's button follows), back on at the next start.
TEST_F(EndpointEventsTest, MonitorsAreKeptAcrossTheEndOfASession) {
  CMixerPage& page = OpenMixer();
  const int column = ColumnOf(page, 0);
  ASSERT_GE(column, 0);
  OnEndpoint(0, [](DWORD h) {
    int on = 1;
    ASSERT_TRUE(CTarnelFunc::s_VistaSetAudioMonitor(h, TRUE, &on));
  });
  Pump();
  ASSERT_TRUE(page.GetButton(CMixerPage::kIdEndpointMonitor + column)->IsActive());
  window_->SendMessage(WM_QUERYENDSESSION, 0, 0);
  Pump();
  EXPECT_EQ(Setting("PowerSuspend", "RecordMonitor"), "1");
  EXPECT_EQ(Setting("PowerSuspend", CTarnelFunc::FormatGuid(GuidOf(0))), "1");
  EXPECT_FALSE(page.GetButton(CMixerPage::kIdEndpointMonitor + column)->IsActive()) << "off for the logoff";

  // The next start puts it back.
  window_->DestroyWindow();
  window_ = nullptr;
  Pump();
  CMixerSupport::ReleaseInstance();
  MakeWindow();
  int state = -1;
  OnEndpoint(0, [&](DWORD h) { CTarnelFunc::s_VistaSetAudioMonitor(h, FALSE, &state); });
  EXPECT_EQ(state, 1);
  EXPECT_EQ(Setting("PowerSuspend", "RecordMonitor"), "0");
}

}  // namespace
