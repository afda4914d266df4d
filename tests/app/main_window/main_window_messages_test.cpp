// The main window's messages and device events as traces on the machine's
// clock: the device library's notification codes and the listener calls
// they become, the endpoint library's volume callbacks held back within
// 50 ms and delivered once by the monitor timer, the removal check after a
// device change (three speaker-data reads 20 ms apart; a failed read or a
// real unplug ends the window cleanly), the show message and timer of other
// copies, and power and session messages.
#include <dbt.h>
#include <gtest/gtest.h>
#include <usbiodef.h>
#include <w32sim/user.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/device/driver_monitor.h"
#include "app/shell/common/music_handler.h"
#include "app/shell/common/system_helpers.h"
#include "tests/app/main_window/main_window_fixture.h"
#include "tests/support/death_test_child.h"

namespace {

using mainwindowtest::EventRecorder;
using mainwindowtest::MainWindowTest;
using mainwindowtest::Pump;
using mainwindowtest::PumpFor;

class MainWindowMessagesTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    MakeWindow();
  }
  static std::string Setting(const char* section, const char* key) {
    char value[64] = {};
    GetPrivateProfileStringA(section, key, "<none>", value, sizeof value, SettingsFile().c_str());
    return value;
  }
  // The events the listeners heard, without the main window's own echoes.
  static std::vector<std::string> Take(EventRecorder& recorder) {
    std::vector<std::string> out;
    out.swap(recorder.events);
    recorder.times.clear();
    return out;
  }
};

TEST_F(MainWindowMessagesTest, NotificationCodesBecomeListenerCalls) {
  EventRecorder recorder;
  const struct {
    WPARAM code;
    std::vector<std::string> events;
    int converter;
  } cases[] = {
      {KV_NOTIFY_DRIVER_EVENT, {"InputChange"}, 0},
      {KV_NOTIFY_CONVERTER, {"ConverterChange"}, 1},
      {KV_NOTIFY_CONVERTER_OFF, {"ConverterChange"}, 0},
      {KV_NOTIFY_SPEAKER_DATA, {"ChangSpk"}, 0},
      {KV_NOTIFY_EQUALIZER, {}, 0},  // only logged
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    window_->SendMessage(WM_KVI_NOTIFY, c.code, 0);
    EXPECT_EQ(Take(recorder), c.events);
    EXPECT_EQ(CAppSettings::GetInstance()->ConverterFlag(), c.converter);
    // The controls are locked while the converter runs.
    EXPECT_EQ(window_->AreControlsEnabled(), c.converter == 0);
    EXPECT_EQ(window_->GetModeButton(0).IsWindowEnabled(), c.converter == 0);
    EXPECT_EQ(window_->GetMuteButton().IsWindowEnabled(), c.converter == 0);
    EXPECT_EQ(window_->GetVolumeWheel().IsSliderEnabled(), c.converter == 0);
  }
  // Once the driver is gone, nothing is acted on.
  CDriverMonitor::GetInstance()->SetDriverRemoved();
  window_->SendMessage(WM_KVI_NOTIFY, KV_NOTIFY_DRIVER_EVENT, 0);
  window_->SendMessage(WM_KVI_NOTIFY, KV_NOTIFY_CONVERTER, 0);
  EXPECT_TRUE(Take(recorder).empty());
  EXPECT_EQ(CAppSettings::GetInstance()->ConverterFlag(), 0);
}

// A page that locks the controls (echo cancellation) disables the mode
// buttons; the wheel stays usable while smart volume is off.
// The headphone-effect notice reaches the main setting page (tab 0, shown at
// start) with its values.
TEST_F(MainWindowMessagesTest, TheHeadphoneStatusNoticeIsPassedToTheMainSettingPage) {
  CWnd* page = window_->GetDlgItem(10007);
  ASSERT_NE(page, nullptr) << "the main setting page";
  w32sim::StartMessageTrace();
  window_->PostMessage(WM_UPDATE_DH_STATUS, 3, 4);
  Pump();
  const std::vector<w32sim::TracedMessage> trace = w32sim::StopMessageTrace();
  EXPECT_TRUE(std::any_of(trace.begin(), trace.end(), [page](const w32sim::TracedMessage& m) {
    return m.Window == page->m_hWnd && m.Message == WM_UPDATE_DH_STATUS && m.WParam == 3 && m.LParam == 4;
  }));
}

TEST_F(MainWindowMessagesTest, APageLocksAndUnlocksTheControls) {
  for (int flag : {1, 0}) {
    SCOPED_TRACE(flag);
    CDevEventInstance::GetInstance()->NotifyLockControls(flag);
    EXPECT_EQ(window_->AreControlsEnabled(), flag == 0);
    for (int mode = 0; mode < 4; ++mode) EXPECT_EQ(window_->GetModeButton(mode).IsWindowEnabled(), flag == 0);
    EXPECT_TRUE(window_->GetVolumeWheel().IsSliderEnabled());
    EXPECT_TRUE(window_->GetMuteButton().IsWindowEnabled());
  }
}

TEST_F(MainWindowMessagesTest, ABurstOfVolumeCallbacksGivesOneDelayedUpdate) {
  EventRecorder recorder;
  GUID speaker = {};
  ASSERT_TRUE(CTarnelFunc::s_VistaQueryAudioDeviceInfo(CTarnelFunc::GetMainSpeakerHandle(), 0x20, &speaker));
  Pump();
  // The user turns the volume elsewhere: five changes within 40 ms.
  const DWORD start = GetTickCount();
  for (int volume : {70, 60, 50, 40, 33}) {
    ASSERT_TRUE(CDSPFuncSDK::SetXVistaMasterVolume(TRUE, &volume));
    ASSERT_TRUE(quorle::RaiseEndpointEvent(0x1001, &speaker));
    Pump();
    Sleep(10);
  }
  Pump();
  EXPECT_TRUE(recorder.events.empty()) << "held back";
  EXPECT_NE(window_->GetVolumeWheel().GetPos(), 33);
  PumpFor(300);
  ASSERT_EQ(recorder.events, std::vector<std::string>{"VistaMixer 4097 zero"}) << "one update, later";
  EXPECT_LE(recorder.times[0] - start, 250u) << "within the monitor timer's period after the burst";
  EXPECT_EQ(window_->GetVolumeWheel().GetPos(), 33) << "the wheel shows the last volume";
  EXPECT_EQ(window_->GetMasterVolume(), 33);
  Take(recorder);

  // A lone change long after passes at once, with its endpoint.
  int volume = 80;
  ASSERT_TRUE(CDSPFuncSDK::SetXVistaMasterVolume(TRUE, &volume));
  ASSERT_TRUE(quorle::RaiseEndpointEvent(0x1001, &speaker));
  Pump();
  EXPECT_EQ(recorder.events, std::vector<std::string>{"VistaMixer 4097 guid"});
  EXPECT_EQ(window_->GetVolumeWheel().GetPos(), 80);
  Take(recorder);

  // Other endpoint events go straight through; a removed endpoint stops them all.
  ASSERT_TRUE(quorle::RaiseEndpointEvent(4098, &speaker));
  Pump();
  EXPECT_EQ(Take(recorder), std::vector<std::string>{"VistaMixer 4098 guid"});
  ASSERT_TRUE(quorle::RaiseEndpointEvent(1, &speaker));
  Pump();
  EXPECT_EQ(Take(recorder), std::vector<std::string>{"InputChange"}) << "an input change of the main speaker";
  ASSERT_TRUE(quorle::RaiseEndpointEvent(3, nullptr));
  Pump();
  EXPECT_TRUE(CDriverMonitor::GetInstance()->IsDriverRemoved());
  ASSERT_TRUE(quorle::RaiseEndpointEvent(4098, &speaker));
  Pump();
  EXPECT_TRUE(Take(recorder).empty());
}

// Message 0x3D39 can come from any program with any address: one that points
// at no readable GUID of this process is dropped, and the window lives on.
TEST_F(MainWindowMessagesTest, ACallbackPointingAtNothingIsDropped) {
  EventRecorder recorder;
  Pump();
  for (LPARAM nowhere : {LPARAM{0x10}, LPARAM{0x1003}, static_cast<LPARAM>(-16)}) {
    ASSERT_TRUE(window_->PostMessage(WM_CALLBACK_MSG, 4098, nowhere));
  }
  Pump();
  EXPECT_TRUE(recorder.events.empty());
  const GUID record = {0x1234, 5, 6, {7}};
  ASSERT_TRUE(window_->PostMessage(WM_CALLBACK_MSG, 4098, reinterpret_cast<LPARAM>(&record)));
  ASSERT_TRUE(window_->PostMessage(WM_CALLBACK_MSG, 4098, 0));
  Pump();
  EXPECT_EQ(Take(recorder), (std::vector<std::string>{"VistaMixer 4098 guid", "VistaMixer 4098 zero"}))
      << "a record of this process and none at all still pass";
}

std::string UsbName(const char* ids) {
  return std::string("\\\\?\\USB#") + ids + "#5&0&0&1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
}

// A device-change record as the system builds it: exactly as long as it says.
std::vector<uint8_t> InterfaceRecord(const std::string& name, DWORD type = DBT_DEVTYP_DEVICEINTERFACE) {
  std::vector<uint8_t> record(offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) + name.size() + 1, 0);
  auto* header = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(record.data());
  header->dbcc_size = static_cast<DWORD>(record.size());
  header->dbcc_devicetype = type;
  header->dbcc_classguid = GUID_DEVINTERFACE_USB_DEVICE;
  std::memcpy(record.data() + offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name), name.c_str(), name.size() + 1);
  return record;
}

TEST(MainWindowDeviceChangeRecordTest, OnlyTheSameVendorAndProductInAnyCaseIsOurs) {
  const char* ours = "USB\\VID_7E21&PID_2C41\\5&0&0&1";
  const struct {
    std::string name;
    DWORD type;
    bool match;
  } cases[] = {
      {UsbName("VID_7E21&PID_2C41"), DBT_DEVTYP_DEVICEINTERFACE, true},
      {UsbName("vid_7e21&pid_2c41"), DBT_DEVTYP_DEVICEINTERFACE, true},
      {UsbName("VID_7E21&PID_2C41&MI_00"), DBT_DEVTYP_DEVICEINTERFACE, true},
      {UsbName("VID_7E21&PID_2C5A"), DBT_DEVTYP_DEVICEINTERFACE, false},
      {UsbName("VID_1234&PID_2C41"), DBT_DEVTYP_DEVICEINTERFACE, false},
      {UsbName("VID_7E21&PID_2C41"), DBT_DEVTYP_HANDLE, false},
      {"", DBT_DEVTYP_DEVICEINTERFACE, false},
      {"no ids at all", DBT_DEVTYP_DEVICEINTERFACE, false},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> record = InterfaceRecord(c.name, c.type);
    EXPECT_EQ(IsDeviceChangeForInstance(reinterpret_cast<const DEV_BROADCAST_HDR*>(record.data()), ours), c.match)
        << c.name;
  }
  // A name without its terminator is read to the record's end only.
  std::vector<uint8_t> cut = InterfaceRecord(UsbName("VID_7E21&PID_2C41"));
  cut.pop_back();
  reinterpret_cast<DEV_BROADCAST_HDR*>(cut.data())->dbch_size = static_cast<DWORD>(cut.size());
  EXPECT_TRUE(IsDeviceChangeForInstance(reinterpret_cast<const DEV_BROADCAST_HDR*>(cut.data()), ours));
  EXPECT_FALSE(IsDeviceChangeForInstance(nullptr, ours));
}

TEST_F(MainWindowMessagesTest, AnotherDevicesRemovalIsProbedThreeTimesTwentyMillisecondsApart) {
  const struct {
    const char* what;
    void (*event)();
  } cases[] = {
      {"another USB device left",
       [] { w32sim::BroadcastInterfaceRemoval(GUID_DEVINTERFACE_USB_DEVICE, UsbName("VID_1234&PID_5678")); }},
      {"another USB device arrived",
       [] { w32sim::BroadcastInterfaceArrival(GUID_DEVINTERFACE_USB_DEVICE, UsbName("VID_1234&PID_5678")); }},
      {"the device tree changed", [] { w32sim::BroadcastDeviceTreeChanged(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    speakerReads.clear();
    c.event();
    Pump();
    ASSERT_EQ(speakerReads.size(), 3u);
    EXPECT_EQ(speakerReads[1] - speakerReads[0], 20u);
    EXPECT_EQ(speakerReads[2] - speakerReads[1], 20u);
    EXPECT_TRUE(::IsWindow(window_->m_hWnd)) << "the device still answers";
    EXPECT_FALSE(CDriverMonitor::GetInstance()->IsDriverRemoved());
  }
}

// Before Vista: the wave mixer's balance set lives under the wheel, and a
// change of another device is not probed.
class MainWindowBeforeVistaTest : public MainWindowMessagesTest {
 protected:
  w32sim::WindowsVersion Windows() override { return w32sim::WindowsVersion::XP; }
};

TEST_F(MainWindowBeforeVistaTest, TheBalanceSetIsThereAndAnotherDeviceIsIgnored) {
  ASSERT_FALSE(IsOsVistaOrLater());
  EXPECT_TRUE(window_->GetBalanceSet().IsActive());
  CRect balance;
  window_->GetBalanceSet().GetSlider().GetWindowRect(&balance);
  window_->ScreenToClient(&balance);
  EXPECT_EQ(balance.top, 72 + 75 + 12) << "75 pixels below the wheel's top, the slider 12 below the set's top";
  EXPECT_EQ(window_->GetVolumeWheel().GetRangeMax(), 65535) << "the mixer's range";
  speakerReads.clear();
  w32sim::BroadcastInterfaceRemoval(GUID_DEVINTERFACE_USB_DEVICE, UsbName("VID_1234&PID_5678"));
  w32sim::BroadcastDeviceTreeChanged();
  Pump();
  EXPECT_TRUE(speakerReads.empty());
  EXPECT_TRUE(::IsWindow(window_->m_hWnd));
}

TEST_F(MainWindowMessagesTest, AFailedProbeEndsTheWindow) {
  HWND main = window_->m_hWnd;
  failSpeakerReads = true;
  w32sim::BroadcastInterfaceRemoval(GUID_DEVINTERFACE_USB_DEVICE, UsbName("VID_1234&PID_5678"));
  Pump();
  ASSERT_FALSE(speakerReads.empty());
  EXPECT_EQ(speakerReads.back(), speakerReads.front()) << "the first failure decides: no more probes";
  EXPECT_FALSE(::IsWindow(main));
  window_ = nullptr;
  EXPECT_TRUE(CDriverMonitor::GetInstance()->IsDriverRemoved());
  EXPECT_TRUE(w32sim::TrayIcons().empty());
}

TEST_F(MainWindowMessagesTest, UnpluggingTheDeviceEndsTheWindowCleanly) {
  HWND main = window_->m_hWnd;
  Restore();
  machine_.Unplug();
  for (int i = 0; i < 100 && ::IsWindow(main); ++i) PumpFor(10);
  EXPECT_FALSE(::IsWindow(main));
  window_ = nullptr;
  EXPECT_TRUE(CDriverMonitor::GetInstance()->IsDriverRemoved());
  EXPECT_TRUE(w32sim::TrayIcons().empty());
  // The fixture checks that no window, timer or device notification is left.
}

TEST_F(MainWindowMessagesTest, ShowRequestsOfOtherCopies) {
  const UINT show = RegisterWindowMessageA("KV App Monitor Main Wnd");
  WritePrivateProfileStringA("AppMain", "ShowMainDlg", "1", SettingsFile().c_str());
  EXPECT_EQ(window_->SendMessage(show, 0, 0), 1);
  Pump();
  EXPECT_TRUE(window_->IsWindowVisible());
  EXPECT_EQ(Setting("AppMain", "ShowMainDlg"), "0");
  window_->SendMessage(WM_COMMAND, COrvaneAudioCenterDlg::kHideCommand, 0);

  // The show flag another copy leaves is picked up by the 3 s timer.
  WritePrivateProfileStringA("AppMain", "ShowMainDlg", "1", SettingsFile().c_str());
  PumpFor(3100);
  EXPECT_TRUE(window_->IsWindowVisible());
  EXPECT_EQ(Setting("AppMain", "ShowMainDlg"), "0");
  window_->SendMessage(WM_COMMAND, COrvaneAudioCenterDlg::kHideCommand, 0);

  // With the driver gone the window stays hidden.
  CDriverMonitor::GetInstance()->SetDriverRemoved();
  EXPECT_EQ(window_->SendMessage(show, 0, 0), 0);
  WritePrivateProfileStringA("AppMain", "ShowMainDlg", "1", SettingsFile().c_str());
  PumpFor(3100);
  EXPECT_FALSE(window_->IsWindowVisible());
}

// With every registered-message number taken (by other programs, say), the
// program gets 0 for its names: that is no message at all, and WM_NULL (the
// same number) neither shows the window at its start nor later.
class MainWindowUnregisteredTest : public MainWindowTest {};

TEST_F(MainWindowUnregisteredTest, AMessageNameLeftUnregisteredIsNeverTakenForWmNull) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: its names not yet registered
  EXPECT_EXIT(
      {
        for (int i = 0; i < 0x4000 && RegisterWindowMessageA(("Taken " + std::to_string(i)).c_str()) != 0; ++i) {
        }
        EXPECT_EQ(RegisterWindowMessageA("KV App Monitor Main Wnd"), 0u);
        MakeWindow();
        EXPECT_FALSE(window_->IsWindowVisible());
        EXPECT_EQ(window_->SendMessage(WM_NULL, 0, 0), 0);
        window_->PostMessage(WM_NULL, 0, 0);
        Pump();
        EXPECT_FALSE(window_->IsWindowVisible());
        ktest::EndDeathTestChild();
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(MainWindowMessagesTest, PowerAndSessionMessagesSaveTheHeadphoneState) {
  EventRecorder recorder;
  const struct {
    UINT message;
    WPARAM wParam;
    bool saves;
    std::vector<std::string> events;
  } cases[] = {
      {WM_POWERBROADCAST, 0, true, {}},   // may we suspend?
      {WM_POWERBROADCAST, 4, true, {}},   // suspending
      {WM_POWERBROADCAST, 7, false, {}},  // woke up
      {WM_QUERYENDSESSION, 0, true, {"AppEndSession"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.message << " " << c.wParam);
    WritePrivateProfileStringA("CUSTOMER", "JACK_HP_PLUGIN", nullptr, SettingsFile().c_str());
    CMusicHandler::GetInstance()->SetJackHpPlugin(1);
    window_->SendMessage(c.message, c.wParam, 0);
    EXPECT_EQ(Setting("CUSTOMER", "JACK_HP_PLUGIN"), c.saves ? "1" : "<none>");
    EXPECT_EQ(Take(recorder), c.events);
    EXPECT_TRUE(::IsWindow(window_->m_hWnd));
  }
}

// The silence player that keeps an encoded S/PDIF stream alive: made when
// the output carries an encoded stream, checked 500 ms after a repeated
// notice, deleted when the output is plain again; never without the
// driver's "PlaySilence".
class MainWindowSilencePlayerTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    driver_->ints["Reg:PlaySilence"] = 1;
    MakeWindow();
  }
};

TEST_F(MainWindowSilencePlayerTest, FollowsTheEncodedOutput) {
  window_->SendMessage(WM_SILENCE_PLAYER, 1, 0);
  CSilencePlayerDx* player = window_->GetSilencePlayer();
  ASSERT_NE(player, nullptr);
  const size_t timers = w32sim::LiveTimerCount();
  window_->SendMessage(WM_SILENCE_PLAYER, 1, 0);
  EXPECT_EQ(window_->GetSilencePlayer(), player) << "one player";
  EXPECT_EQ(w32sim::LiveTimerCount(), timers + 1) << "the 500 ms check";
  PumpFor(600);
  EXPECT_EQ(w32sim::LiveTimerCount(), timers) << "checked once";
  window_->SendMessage(WM_SILENCE_PLAYER, 0, 0);
  EXPECT_EQ(window_->GetSilencePlayer(), nullptr);
}

TEST_F(MainWindowMessagesTest, NoSilencePlayerWithoutTheDriversSwitch) {
  window_->SendMessage(WM_SILENCE_PLAYER, 1, 0);
  EXPECT_EQ(window_->GetSilencePlayer(), nullptr);
}

}  // namespace
