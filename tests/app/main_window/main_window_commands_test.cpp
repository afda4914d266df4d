// The main window's commands driven as a user drives them, by clicks on the
// buttons' places of the restored window, each checked where it acts: mute
// at the endpoint, the volume wheel heard at the device, smart volume and Hi-Fi in the
// device's state, the application modes by the parameter files loaded and
// saved, the hook button by the hook monitor running and the driver's switch,
// hide, the About box and exit (also from the tray while the About box runs).
#include <gtest/gtest.h>
#include <ksim/usb_family_profiles.h>
#include <ksim/usb_vendor_family_profiles.h>
#include <outside/hookwarden.h>
#include <usbspec.h>
#include <w32sim/processes.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/device/driver_monitor.h"
#include "app/device/feature_call.h"
#include "app/pages/dsp_info/dsp_info_dlg.h"
#include "app/pages/mixer/record_option_dlg.h"
#include "app/pages/speaker_settings/speaker_env.h"
#include "app/pages/voip/dlg_voip_app_list.h"
#include "app/pages/voip/voip_wnd.h"
#include "app/panels/info_dlg.h"
#include "app/panels/status_panel.h"
#include "app/players/hook_switch_access.h"
#include "app/shell/common/popup_dialogs.h"
#include "app/shell/skin/message_dlg.h"
#include "app/shell/skin/notice_dlg.h"
#include "tests/app/main_window/main_window_fixture.h"
#include "tests/support/signal_generators.h"
#include "tests/support/signal_meters.h"

namespace {

using mainwindowtest::BroadcastListener;
using mainwindowtest::MainWindowTest;
using mainwindowtest::Pump;
using mainwindowtest::PumpFor;

constexpr double kRate = 48000;
constexpr uint8_t kOutputUnit = 13;  // the feature unit in front of the device's speaker outputs

// A product whose driver allows the hook library and has smart volume and Hi-Fi.
const kestrel::sim::FamilyChoice& HookingProduct() {
  static const kestrel::sim::FamilyChoice hooking{"9112-2c5a", "9112 product that allows hooking", [] {
                                                    ksim::usb::Chip9112Options options;
                                                    options.variant = 0x05;
                                                    options.productId = 0x2C5A;
                                                    return ksim::usb::Chip9112Profile(options);
                                                  }};
  return hooking;
}

class MainWindowCommandsTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    MakeWindow();
    Restore();
  }
  // The level (dB) of a 1 kHz tone played through the driver, at the device.
  double PlayedLevel() {
    const std::vector<double> tone = ktest::Sine(1000, kRate, static_cast<size_t>(0.3 * kRate), 0.5);
    const std::vector<double> left = sdktest::Slot(
        sdktest::PlayAtTheDevice(machine_, 2, sdktest::OnChannels(tone, 2, {0, 1}), std::chrono::milliseconds(250)),
        0);
    if (left.size() < static_cast<size_t>(0.2 * kRate)) return -999;  // too short to measure
    const std::span<const double> settled(left.data() + static_cast<size_t>(0.1 * kRate),
                                          static_cast<size_t>(0.1 * kRate));
    return ktest::ToneLevelDb(settled, 1000, kRate);
  }
  static int EndpointVolume() {
    int volume = -1;
    EXPECT_TRUE(CDSPFuncSDK::SetXVistaMasterVolume(FALSE, &volume));
    return volume;
  }
  // The master mute of the device's output feature unit: where this device
  // silences its speakers.
  std::vector<uint8_t> DeviceMute() {
    return machine_.Device().ControlValue(kOutputUnit, USB_AUDIO_FU_MUTE_CONTROL, 0).value_or(std::vector<uint8_t>{});
  }
  static int EndpointMute() {
    int mute = -1;
    EXPECT_TRUE(CDSPFuncSDK::SetXVistaMasterMute(FALSE, &mute));
    return mute;
  }
  // Turns the wheel with the mouse, from its thumb along the arc to `target`.
  void TurnWheel(int target) {
    CMySlider& wheel = window_->GetVolumeWheel();
    const CRect travel = wheel.GetTravelRect();
    const CPoint centre = travel.CenterPoint();
    const double r = travel.Height() / 2.0;
    const int from = wheel.GetPos();
    std::vector<POINT> path;
    auto at = [&](double pos) {
      const double f = pos / 100.0;
      const double angle = 5 * M_PI / 4 - f * 3 * M_PI / 2;
      return POINT{static_cast<LONG>(std::lround(centre.x + r * std::cos(angle))),
                   static_cast<LONG>(std::lround(centre.y - r * std::sin(angle)))};
    };
    path.push_back(wheel.GetThumbRect().CenterPoint());
    const int step = target > from ? 2 : -2;
    for (int pos = from + step; step > 0 ? pos < target : pos > target; pos += step) path.push_back(at(pos));
    path.push_back(at(target + 0.5 * (step > 0 ? 1 : -1) * 0.5));
    ASSERT_TRUE(w32sim::InjectDragPath(wheel.m_hWnd, path));
    Pump();
  }
};

TEST_F(MainWindowCommandsTest, MuteSwitchesTheEndpointAndIsBroadcast) {
  ASSERT_EQ(EndpointMute(), 0);
  const double before = PlayedLevel();
  ASSERT_GT(before, -20.0) << "the tone reaches the device";
  BroadcastListener listener;
  const CRect mute = ClientRectOf(window_->GetMuteButton());
  EXPECT_EQ(ClickAt(mute), window_->GetMuteButton().m_hWnd);
  EXPECT_EQ(EndpointMute(), 1);
  EXPECT_TRUE(window_->IsMuted());
  EXPECT_TRUE(window_->GetMuteButton().IsActive());
  EXPECT_EQ(window_->GetWheelImageIndex(), 1);
  // The endpoint's mute is the device's own: its output unit mutes, while
  // the stream it is sent stays as it was.
  const std::vector<uint8_t> on{1}, off{0};
  EXPECT_EQ(DeviceMute(), on);
  EXPECT_NEAR(PlayedLevel(), before, 0.5) << "the stream itself is not scaled";
  ClickAt(mute);
  EXPECT_EQ(EndpointMute(), 0);
  EXPECT_FALSE(window_->GetMuteButton().IsActive());
  EXPECT_EQ(window_->GetWheelImageIndex(), 0);
  EXPECT_EQ(DeviceMute(), off);
  EXPECT_NEAR(PlayedLevel(), before, 0.5) << "the level is untouched";
  const std::vector<std::pair<UINT, WPARAM>> expected = {{listener.mute, 1}, {listener.mute, 0}};
  EXPECT_EQ(listener.received, expected);
}

// A device set up so that the master mute also silences what the driver
// sends (its digital output included): the mute is heard in the stream.
class MainWindowMuteAllOutputsTest : public MainWindowCommandsTest {
 protected:
  void BeforePlug() override {
    MainWindowCommandsTest::BeforePlug();
    ASSERT_TRUE(machine_.SetSetting(u"MasterMuteSpdif", 1));
  }
};

TEST_F(MainWindowMuteAllOutputsTest, MuteSilencesTheStreamAndUnmuteBringsItBack) {
  ASSERT_EQ(EndpointMute(), 0);
  const double before = PlayedLevel();
  ASSERT_GT(before, -20.0) << "the tone reaches the device";
  const CRect mute = ClientRectOf(window_->GetMuteButton());
  ClickAt(mute);
  ASSERT_EQ(EndpointMute(), 1);
  EXPECT_EQ(DeviceMute(), std::vector<uint8_t>{1}) << "the device's own mute as well";
  const double muted = PlayedLevel();
  EXPECT_LT(muted, -90.0) << "silence at the device";
  EXPECT_NE(muted, -999.0) << "the stream ran (all zeros read minus infinity)";
  ClickAt(mute);
  ASSERT_EQ(EndpointMute(), 0);
  EXPECT_NEAR(PlayedLevel(), before, 0.5) << "the level is back";
}

TEST_F(MainWindowCommandsTest, TheWheelSetsTheEndpointVolumeHeardAtTheDevice) {
  int full = 100;
  ASSERT_TRUE(CDSPFuncSDK::SetXVistaMasterVolume(TRUE, &full));
  window_->RefreshVolume();
  ASSERT_EQ(window_->GetVolumeWheel().GetPos(), 100);
  const double loud = PlayedLevel();
  TurnWheel(60);
  const int turned = window_->GetVolumeWheel().GetPos();
  EXPECT_NEAR(turned, 60, 2);
  EXPECT_EQ(EndpointVolume(), turned) << "the endpoint follows the wheel";
  EXPECT_EQ(window_->GetMasterVolume(), turned);
  const double quieter = PlayedLevel();
  EXPECT_LT(quieter, loud - 3.0) << "turned down at the device";
  TurnWheel(90);
  EXPECT_EQ(EndpointVolume(), window_->GetVolumeWheel().GetPos());
  const double louder = PlayedLevel();
  EXPECT_GT(louder, quieter + 1.0);
  EXPECT_LT(louder, loud);
}

// A change made elsewhere whose notice has not come yet: the wheel moved to
// the volume the window last knew still sets the endpoint.
TEST_F(MainWindowCommandsTest, TheWheelComparesWithTheEndpointNotWithWhatItLastKnew) {
  int known = 70, elsewhere = 30;
  ASSERT_TRUE(CDSPFuncSDK::SetXVistaMasterVolume(TRUE, &known));
  window_->RefreshVolume();
  ASSERT_EQ(window_->GetMasterVolume(), 70);
  ASSERT_TRUE(CDSPFuncSDK::SetXVistaMasterVolume(TRUE, &elsewhere));
  CMySlider& wheel = window_->GetVolumeWheel();
  wheel.SetPos(70);
  window_->SendMessage(WM_MYSLIDER_POSCHANGING, reinterpret_cast<WPARAM>(&wheel), 0);
  EXPECT_EQ(EndpointVolume(), 70);
}

COrvaneAudioCenterDlg* g_window = nullptr;
bool g_aboutUp = false;
struct WhileAboutRuns {
  bool registered = false, panelEnabled = true, hidden = true, minimised = true;
} g_whileAbout;
// Runs inside the About box's modal loop: the box is an open pop-up (the
// status panel disabled, hide and minimise refused), a second About does
// nothing, then the box is closed.
void CALLBACK CloseAbout(HWND, UINT, UINT_PTR id, DWORD) {
  ::KillTimer(nullptr, id);
  CDialog* box = g_window->GetModalDialog();
  g_aboutUp = box != nullptr && ::IsWindowVisible(box->m_hWnd);
  const std::vector<CWnd*>& popups = CPopupDialogs::GetInstance()->Dialogs();
  g_whileAbout.registered = popups.size() == 1 && popups.front() == box;
  g_whileAbout.panelEnabled = g_window->GetStatusPanel()->IsWindowEnabled() != FALSE;
  g_window->SendMessage(WM_COMMAND, COrvaneAudioCenterDlg::kHideCommand, 0);
  g_whileAbout.hidden = !g_window->IsWindowVisible();
  g_window->SendMessage(WM_COMMAND, COrvaneAudioCenterDlg::kMinimizeCommand, 0);
  g_whileAbout.minimised = g_window->IsIconic() != FALSE;
  g_window->SendMessage(WM_COMMAND, COrvaneAudioCenterDlg::kAboutCommand, 0);
  if (box != nullptr) box->PostMessage(WM_COMMAND, IDCANCEL, 0);
}

TEST_F(MainWindowCommandsTest, HideMinimiseRestoreAndTheAboutBox) {
  ASSERT_TRUE(window_->IsWindowVisible());
  window_->SendMessage(WM_COMMAND, COrvaneAudioCenterDlg::kHideCommand, 0);
  EXPECT_FALSE(window_->IsWindowVisible());
  Restore();
  EXPECT_TRUE(window_->IsWindowVisible());
  window_->SendMessage(WM_COMMAND, IDCANCEL, 0);
  EXPECT_FALSE(window_->IsWindowVisible()) << "Esc hides";
  Restore();
  window_->SendMessage(WM_COMMAND, COrvaneAudioCenterDlg::kMinimizeCommand, 0);
  EXPECT_TRUE(window_->IsIconic());
  Restore();
  EXPECT_FALSE(window_->IsIconic());
  // Maximising restores instead.
  window_->ShowWindow(SW_MAXIMIZE);
  Pump();
  EXPECT_FALSE(::IsZoomed(window_->m_hWnd));

  // While a skinned pop-up is open, hide and minimise do nothing.
  CWnd popup;
  CPopupDialogs::GetInstance()->AddPopupDialog(&popup);
  window_->SendMessage(WM_COMMAND, COrvaneAudioCenterDlg::kHideCommand, 0);
  window_->SendMessage(WM_COMMAND, COrvaneAudioCenterDlg::kMinimizeCommand, 0);
  EXPECT_TRUE(window_->IsWindowVisible());
  EXPECT_FALSE(window_->IsIconic());
  CPopupDialogs::GetInstance()->RemovePopupDialog(&popup);

  g_window = window_;
  SetTimer(nullptr, 0, 100, &CloseAbout);
  window_->SendMessage(WM_COMMAND, COrvaneAudioCenterDlg::kAboutCommand, 0);
  EXPECT_TRUE(g_aboutUp) << "the box ran";
  EXPECT_TRUE(g_whileAbout.registered) << "the box is the open pop-up";
  EXPECT_FALSE(g_whileAbout.panelEnabled) << "the status panel waits for the box";
  EXPECT_FALSE(g_whileAbout.hidden) << "hide refused under the box";
  EXPECT_FALSE(g_whileAbout.minimised) << "minimise refused under the box";
  EXPECT_EQ(window_->GetModalDialog(), nullptr) << "the box is over";
  EXPECT_TRUE(CPopupDialogs::GetInstance()->Dialogs().empty()) << "and off the list";
  EXPECT_TRUE(window_->GetStatusPanel()->IsWindowEnabled());
  EXPECT_TRUE(::IsWindow(window_->m_hWnd));
}

TEST_F(MainWindowCommandsTest, TrayExitWhileTheAboutBoxRunsClosesItFirstAndEndsSoonAfter) {
  HWND main = window_->m_hWnd;
  // Queued before the box opens: the box's own loop delivers it.
  window_->PostMessage(WM_COMMAND, COrvaneAudioCenterDlg::kTrayExitCommand, 0);
  const DWORD start = GetTickCount();
  window_->SendMessage(WM_COMMAND, COrvaneAudioCenterDlg::kAboutCommand, 0);
  EXPECT_TRUE(::IsWindow(main)) << "still there right after the box closed";
  for (int i = 0; i < 50 && ::IsWindow(main); ++i) PumpFor(10);
  EXPECT_FALSE(::IsWindow(main));
  EXPECT_GE(GetTickCount() - start, 50u) << "about 50 ms later";
  EXPECT_LT(GetTickCount() - start, 200u);
  window_ = nullptr;
  char value[8] = {};
  GetPrivateProfileStringA("CUSTOMER", "CallTrayIconMenuExit", "", value, sizeof value, SettingsFile().c_str());
  EXPECT_STREQ(value, "1");
  EXPECT_TRUE(w32sim::TrayIcons().empty()) << "the tray icon left with the window";
}

TEST_F(MainWindowCommandsTest, ExitOrderedByAnotherCopyRunsOnceAndLeavesNothing) {
  HWND main = window_->m_hWnd;
  // A second order queued behind the first is dispatched during the exit: only logged.
  window_->PostMessage(WM_COMMAND, COrvaneAudioCenterDlg::kOrderedExitCommand, 0);
  window_->SendMessage(WM_COMMAND, COrvaneAudioCenterDlg::kOrderedExitCommand, 0);
  EXPECT_FALSE(::IsWindow(main));
  window_ = nullptr;
  char value[8] = {};
  GetPrivateProfileStringA("CUSTOMER", "CallTrayIconMenuExit", "", value, sizeof value, SettingsFile().c_str());
  EXPECT_STREQ(value, "0");
  EXPECT_TRUE(CDriverMonitor::GetInstance()->IsDriverRemoved()) << "no device message is acted on any more";
  Pump();
}

// ---- Exit while a modal dialog runs --------------------------------------------------------------

// One of the program's modal dialogs, as its opener makes it, and the exit
// command that arrives while it runs.
struct ModalExitCase {
  const char* name;
  std::function<CDialog*(CWnd* parent)> make;
  UINT exitCommand;
};

class MainWindowModalExitTest : public MainWindowCommandsTest, public ::testing::WithParamInterface<ModalExitCase> {
 protected:
  // Dialogs made without a parent take the application's main window.
  void SetUp() override {
    MainWindowCommandsTest::SetUp();
    app_.m_pMainWnd = window_;
  }
  void TearDown() override {
    app_.m_pMainWnd = nullptr;
    MainWindowCommandsTest::TearDown();
  }
  CWinApp app_{"OrvaneAudioCenter"};
};

// The exit waits for the dialog: it ends, its opener goes on with the main
// window (and the pages under it) still there, and the window ends after.
TEST_P(MainWindowModalExitTest, ExitWaitsUntilTheDialogHasEnded) {
  HWND main = window_->m_hWnd;
  std::unique_ptr<CDialog> dialog(GetParam().make(window_));
  window_->PostMessage(WM_COMMAND, GetParam().exitCommand, 0);
  dialog->DoModal();
  EXPECT_TRUE(::IsWindow(main)) << "the opener goes on under the main window";
  dialog.reset();
  for (int i = 0; i < 100 && ::IsWindow(main); ++i) PumpFor(10);
  EXPECT_FALSE(::IsWindow(main)) << "the exit followed";
  window_ = nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    EveryModalDialog, MainWindowModalExitTest,
    ::testing::Values(
        ModalExitCase{"About", [](CWnd* p) -> CDialog* { return new CInfoDlg(p); },
                      COrvaneAudioCenterDlg::kTrayExitCommand},
        ModalExitCase{"DspInformation", [](CWnd*) { return MakeDspInfoDialog(); },
                      COrvaneAudioCenterDlg::kTrayExitCommand},
        ModalExitCase{"Warning", [](CWnd* p) -> CDialog* { return new CWarningDlg(p); },
                      COrvaneAudioCenterDlg::kTrayExitCommand},
        ModalExitCase{"Notice", [](CWnd* p) -> CDialog* { return new CNoticeDlg(1, p); },
                      COrvaneAudioCenterDlg::kTrayExitCommand},
        ModalExitCase{"SpdifMenu", [](CWnd* p) -> CDialog* { return new CDlgParamSetting(p); },
                      COrvaneAudioCenterDlg::kTrayExitCommand},
        ModalExitCase{"SpeakerSettings", [](CWnd* p) -> CDialog* { return new CSpeakerEnv(p); },
                      COrvaneAudioCenterDlg::kTrayExitCommand},
        ModalExitCase{"VoipApplicationList", [](CWnd* p) -> CDialog* { return new CDlgVoipAppList(p); },
                      COrvaneAudioCenterDlg::kTrayExitCommand},
        ModalExitCase{"EndpointOptions", [](CWnd* p) -> CDialog* { return new CMixerPropertyVistaUnit(p); },
                      COrvaneAudioCenterDlg::kTrayExitCommand},
        ModalExitCase{"EndpointOptionsOrderedExit",
                      [](CWnd* p) -> CDialog* { return new CMixerPropertyVistaUnit(p); },
                      COrvaneAudioCenterDlg::kOrderedExitCommand}),
    [](const ::testing::TestParamInfo<ModalExitCase>& info) { return std::string(info.param.name); });

// ---- Application modes -------------------------------------------------------------------------

class MainWindowModesTest : public MainWindowCommandsTest {
 protected:
  void SetUp() override {
    MainWindowCommandsTest::SetUp();
    ASSERT_TRUE(MakeSureDirectoryPathExists(ModeFolder().c_str()));
  }
  static std::string ModeFolder() { return std::string(apptest::kProgramFolder) + "AppMode\\"; }
  // The device's first equaliser band tells the loaded files apart.
  int Band() {
    int bands[10] = {};
    EXPECT_TRUE(driver_->KVSUP_W_GetEQBands(bands));
    return bands[0];
  }
  void SetBand(int value) {
    int bands[10] = {};
    bands[0] = value;
    ASSERT_TRUE(driver_->KVSUP_W_SetEQBands(bands));
  }
  void MakeModeFile(const std::string& name, int speakerConfig, int band) {
    ASSERT_TRUE(driver_->KVSUP_W_SetSpkData(speakerConfig));
    SetBand(band);
    ASSERT_TRUE(driver_->SaveParamsFile((ModeFolder() + name).c_str()));
  }
  void ClickMode(int mode) {
    EXPECT_EQ(ClickAt(ClientRectOf(window_->GetModeButton(mode))), window_->GetModeButton(mode).m_hWnd);
  }
  void ExpectSelected(int mode) {
    EXPECT_EQ(window_->GetAppMode(), mode);
    EXPECT_EQ(ReadAppMode(), mode) << "kept for the next start";
    for (int m = 0; m < 4; ++m) EXPECT_EQ(window_->GetModeButton(m).IsActive(), m == mode) << "button " << m;
  }
  int HiFiOn() {
    int on = -1;
    EXPECT_TRUE(driver_->Feature<IKvHifiMode>(IID_IKvHifiMode, [&](IKvHifiMode* f) { return f->GetHifiModeEnable(&on); }));
    return on;
  }
  static int Upmix() {
    int flag = -1;
    CDSPFuncSDK::GetDDLUpmixPrologic2X(&flag);
    return flag;
  }
};

TEST_F(MainWindowModesTest, EachModeLoadsItsFileForTheSpeakersAndLeavingBringsTheSavedStateBack) {
  const struct {
    int config;
    const char* suffix;
  } configs[] = {{1, "Headphone"}, {4, "2CH"}, {3, "4CH"}, {6, "6CH"}, {7, "8CH"}};
  const char* prefixes[] = {"DVD", "Music", "Game"};
  for (size_t c = 0; c < std::size(configs); ++c) {
    for (int mode = 0; mode < 3; ++mode) {
      MakeModeFile(std::string(prefixes[mode]) + configs[c].suffix + ".dat", configs[c].config,
                   static_cast<int>(10 * (c + 1) + mode));
    }
  }
  const std::string normal = NormalStateParamsPath();
  for (size_t c = 0; c < std::size(configs); ++c) {
    SCOPED_TRACE(configs[c].suffix);
    // The user's own state, and the same state saved as a reference.
    ASSERT_TRUE(driver_->KVSUP_W_SetSpkData(configs[c].config));
    SetBand(3);
    const std::string reference = "C:\\reference.dat";
    ASSERT_TRUE(driver_->SaveParamsFile(reference.c_str()));
    CDSPFuncSDK::SetDDLUpmixPrologic2X(1);

    ClickMode(0);
    ExpectSelected(0);
    EXPECT_EQ(ReadWhole(normal), ReadWhole(reference)) << "the normal state saved byte for byte";
    EXPECT_EQ(Band(), static_cast<int>(10 * (c + 1) + 0)) << "the movie file of these speakers";
    EXPECT_EQ(Upmix(), 0) << "the S/PDIF upmix is off in a mode";

    ClickMode(2);
    ExpectSelected(2);
    EXPECT_EQ(Band(), static_cast<int>(10 * (c + 1) + 2));
    EXPECT_EQ(ReadWhole(normal), ReadWhole(reference)) << "switching modes saves nothing";

    ClickMode(2);
    ExpectSelected(-1);
    EXPECT_EQ(Band(), 3) << "the user's state is back";
    EXPECT_EQ(Upmix(), 1) << "and the upmix flag it had";
    // Saving it again gives the same bytes: nothing was lost on the way.
    ASSERT_TRUE(driver_->SaveParamsFile("C:\\after.dat"));
    EXPECT_EQ(ReadWhole("C:\\after.dat"), ReadWhole(reference));
  }
}

class MainWindowHiFiTest : public MainWindowModesTest {
 protected:
  const kestrel::sim::FamilyChoice& Family() override { return HookingProduct(); }
  void BeforePlug() override {}
  int ProductCode() override { return 202; }
};

TEST_F(MainWindowHiFiTest, HiFiIsBroadcastAndSwitchedOnTheDevice) {
  MakeModeFile("Hifi.dat", 4, 40);
  MakeModeFile("Music2CH.dat", 4, 41);
  ASSERT_TRUE(driver_->KVSUP_W_SetSpkData(4));
  SetBand(5);
  BroadcastListener listener;
  ClickMode(3);
  ExpectSelected(3);
  EXPECT_EQ(HiFiOn(), 1);
  EXPECT_EQ(Band(), 40);
  ClickMode(1);
  ExpectSelected(1);
  EXPECT_EQ(HiFiOn(), 0) << "leaving Hi-Fi for music switches it off";
  EXPECT_EQ(Band(), 41);
  const std::vector<std::pair<UINT, WPARAM>> expected = {{listener.hiFiLed, 1}, {listener.hiFiLed, 0}};
  EXPECT_EQ(listener.received, expected);
  // Another program's Hi-Fi message toggles it like the button.
  listener.received.clear();
  window_->SendMessage(::RegisterWindowMessageA("Kelvra HiFi Message"), 0, 0);
  Pump();
  ExpectSelected(3);
  EXPECT_EQ(HiFiOn(), 1);
  EXPECT_EQ(listener.received, (std::vector<std::pair<UINT, WPARAM>>{{listener.hiFiLed, 1}}));
}

// A page's own DSP change ends the application mode without loading anything.
TEST_F(MainWindowModesTest, APageChangeEndsTheModeAndGivesTheUpmixFlagBack) {
  MakeModeFile("Music2CH.dat", 4, 41);
  ASSERT_TRUE(driver_->KVSUP_W_SetSpkData(4));
  CDSPFuncSDK::SetDDLUpmixPrologic2X(1);
  ClickMode(1);
  ExpectSelected(1);
  EXPECT_EQ(Upmix(), 0);
  SetBand(9);  // the page's change
  CDevEventInstance::GetInstance()->NotifyDspText(nullptr, -1, "");
  Pump();
  EXPECT_EQ(window_->GetAppMode(), -1);
  for (int m = 0; m < 4; ++m) EXPECT_FALSE(window_->GetModeButton(m).IsActive());
  EXPECT_EQ(Upmix(), 1);
  EXPECT_EQ(Band(), 9) << "the page's change stays";
}

// The voice-processing R307B, whose driver has echo cancellation.
class MainWindowEchoCancellationTest : public MainWindowModesTest {
 protected:
  const kestrel::sim::FamilyChoice& Family() override {
    static const kestrel::sim::FamilyChoice family{"r307b", "", [] { return ksim::usb::R307BProfile(0x22, 0x80); }};
    return family;
  }
  void TearDown() override {
    if (page_->m_hWnd != nullptr) page_->DestroyWindow();
    page_.reset();
    background_.SelectObject(old_);
    background_.DeleteDC();
    bitmap_.DeleteObject();
    app_.m_pMainWnd = nullptr;
    MainWindowModesTest::TearDown();
  }
  // The VoIP page on the main window, as the setting container places it.
  CVoipWnd& OpenVoipPage() {
    app_.m_pMainWnd = window_;
    CDC* screen = window_->GetDC();
    background_.CreateCompatibleDC(screen);
    bitmap_.CreateCompatibleBitmap(screen, 439, 197);
    window_->ReleaseDC(screen);
    old_ = background_.SelectObject(&bitmap_);
    page_->m_pBackgroundDC = &background_;
    EXPECT_TRUE(page_->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 439, 197), window_, 5000));
    Pump();
    return *page_;
  }
  CWinApp app_{"OrvaneAudioCenter"};
  std::unique_ptr<CVoipWnd> page_ = std::make_unique<CVoipWnd>();
  CDC background_;
  CBitmap bitmap_;
  CBitmap* old_ = nullptr;
};

// Echo cancellation switched on while a mode is active clears the mode
// through the main window: its copy and buttons follow, so its next speaker
// notice loads no mode file over the Hi-Fi parameters, and the refresh that
// follows keeps echo cancellation on.
TEST_F(MainWindowEchoCancellationTest, SwitchingOnClearsTheWindowsModeAndStaysOn) {
  MakeModeFile("Music2CH.dat", 4, 41);
  MakeModeFile("Hifi.dat", 4, 50);
  ASSERT_EQ(HifiStateParamsPath(), ModeFolder() + "Hifi.dat");
  ASSERT_TRUE(driver_->KVSUP_W_SetSpkData(4));
  ASSERT_TRUE(driver_->SetAECEnable(0));
  SetBand(3);
  ClickMode(1);
  ExpectSelected(1);
  ASSERT_EQ(Band(), 41);

  CVoipWnd& page = OpenVoipPage();
  ASSERT_TRUE(page.IsAecSupported());
  page.SendMessage(WM_COMMAND, MAKEWPARAM(page.AecBox().GetDlgCtrlID(), BN_CLICKED),
                   reinterpret_cast<LPARAM>(page.AecBox().m_hWnd));
  Pump();
  ExpectSelected(-1);
  EXPECT_EQ(Band(), 50) << "the Hi-Fi parameters";

  window_->SendMessage(WM_KVI_NOTIFY, KV_NOTIFY_SPEAKER_DATA, 0);
  Pump();
  CDevEventInstance::GetInstance()->NotifyRefreshState(nullptr, 0);
  Pump();
  EXPECT_EQ(Band(), 50) << "no mode file loaded over them";
  int aec = -1;
  ASSERT_TRUE(driver_->GetAECEnable(&aec));
  EXPECT_EQ(aec, 1) << "echo cancellation stays on";
  EXPECT_TRUE(page.AecBox().IsActive());
}

// With no mode active, a speaker change on the second product passes -1 to
// the status panel: the device keeps what the user set since (the old
// normal state is not loaded back).
TEST_F(MainWindowModesTest, ASpeakerChangeWithNoModeLeavesTheDeviceAlone) {
  SetProductCode(202);
  SetBand(3);
  ASSERT_TRUE(driver_->SaveParamsFile(NormalStateParamsPath().c_str()));
  SetBand(7);
  window_->SendMessage(WM_KVI_NOTIFY, KV_NOTIFY_SPEAKER_DATA, 0);
  Pump();
  EXPECT_EQ(Band(), 7);
  EXPECT_EQ(window_->GetAppMode(), -1);
}

// ---- Smart volume and the hook button on a product that has both ---------------------------------

class MainWindowHookTest : public MainWindowCommandsTest {
 protected:
  const kestrel::sim::FamilyChoice& Family() override {
    return HookingProduct();
  }
  void BeforePlug() override {}
  int ProductCode() override { return 202; }
  void SetUp() override {
    outside::ResetHookwarden();
    w32sim::ClearLaunchRequests();
    MainWindowCommandsTest::SetUp();
  }
  void TearDown() override {
    if (HWND monitor = FindWindowA(nullptr, outside::kHookwardenTitle)) {
      PostMessageA(monitor, WM_CLOSE, 0, 0);
      for (int i = 0; i < 100 && outside::HookwardenObservations().running; ++i) Sleep(10);
    }
    w32sim::UnregisterModule(kLibrary);
    w32sim::UnregisterPrograms();
    w32sim::ClearLaunchRequests();
    MainWindowCommandsTest::TearDown();
  }
  static constexpr char kLibrary[] = "C:\\Program Files\\Kestrel\\Grapnel.dll";
  static int Install() { return 1; }
  static int Remove() { return 1; }
  static void InstallHookMonitor() {
    w32sim::ModuleDefinition library;
    library.path = kLibrary;
    library.ordinals = {{1, w32sim::Export(&Install)}, {2, w32sim::Export(&Remove)}};
    w32sim::RegisterModule(library);
    outside::RegisterHookwarden("C:\\Windows\\system\\", kLibrary);
  }
  static DWORD DriverSwitch() {
    DWORD value = 77;
    EXPECT_TRUE(AccessHookSwitch(FALSE, &value));
    return value;
  }
};

TEST_F(MainWindowHookTest, SmartVolumeTogglesTheDevicesSwitch) {
  CxSkinButton& button = window_->GetSmartVolumeButton();
  ASSERT_TRUE(button.IsWindowVisible()) << "this product answers the smart-volume switch";
  int before = -1;
  ASSERT_TRUE(driver_->KVSUP_W_GetSmartVolumeEnable(&before));
  EXPECT_EQ(button.IsActive(), before != 0);
  for (int click = 1; click <= 2; ++click) {
    EXPECT_EQ(ClickAt(ClientRectOf(button)), button.m_hWnd);
    int now = -1;
    ASSERT_TRUE(driver_->KVSUP_W_GetSmartVolumeEnable(&now));
    const int expected = click % 2 == 1 ? !before : before;
    EXPECT_EQ(now != 0, expected != 0) << "click " << click;
    EXPECT_EQ(button.IsActive(), expected != 0);
    EXPECT_EQ(window_->IsSmartVolumeOn(), expected != 0);
    EXPECT_EQ(window_->GetWheelImageIndex(), expected ? 2 : 0) << "the blue wheel while it is on";
  }
}

TEST_F(MainWindowHookTest, SwitchingTheHookOnStartsTheHookMonitorOnceByItsExactPath) {
  InstallHookMonitor();
  mainwindowtest::EventRecorder recorder;
  CxSkinButton& button = window_->GetHookButton();
  const CRect place = ClientRectOf(button);
  if (button.IsActive()) {
    ClickAt(place);  // off first: switching off starts nothing
    EXPECT_EQ(DriverSwitch(), 0u);
    EXPECT_FALSE(button.IsActive());
  }
  EXPECT_TRUE(w32sim::LaunchRequests().empty());
  EXPECT_EQ(ClickAt(place), button.m_hWnd);
  for (int i = 0; i < 100 && !outside::HookwardenObservations().running; ++i) Sleep(10);
  EXPECT_TRUE(outside::HookwardenObservations().running) << "the hook monitor runs";
  EXPECT_EQ(DriverSwitch(), 1u);
  EXPECT_TRUE(button.IsActive());
  const std::vector<w32sim::LaunchRequest> launches = w32sim::LaunchRequests();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].call, "CreateProcess");
  EXPECT_EQ(launches[0].file, "C:\\Windows\\system\\Hookwarden.exe") << "the program named, not searched for";
  EXPECT_EQ(launches[0].commandLine, "\"C:\\Windows\\system\\Hookwarden.exe\"") << "quoted";
  EXPECT_EQ(launches[0].show, SW_HIDE);
  // Off and on again while the monitor's window is up: no second start.
  ClickAt(place);
  EXPECT_EQ(DriverSwitch(), 0u);
  ClickAt(place);
  EXPECT_EQ(DriverSwitch(), 1u);
  EXPECT_EQ(w32sim::LaunchRequests().size(), 1u);
  EXPECT_EQ(outside::HookwardenObservations().starts, 1);
  std::vector<std::string> switches;
  for (const std::string& e : recorder.events) {
    if (e.rfind("HookSwitch", 0) == 0) switches.push_back(e);
  }
  ASSERT_GE(switches.size(), 3u) << "the listeners hear of every change";
  EXPECT_EQ(std::vector<std::string>(switches.end() - 3, switches.end()),
            (std::vector<std::string>{"HookSwitch 1", "HookSwitch 0", "HookSwitch 1"}));
  // A page that needs the hook finds it on.
  EXPECT_TRUE(window_->SyncHookEnable());
  EXPECT_EQ(w32sim::LaunchRequests().size(), 1u);
  // Switched off behind the button's back (it still shows on): a page that
  // needs the hook gets it on again, not toggled off by the button's state.
  ASSERT_TRUE(button.IsActive());
  DWORD off = 0;
  ASSERT_TRUE(AccessHookSwitch(TRUE, &off));
  EXPECT_TRUE(window_->SyncHookEnable());
  EXPECT_EQ(DriverSwitch(), 1u);
  EXPECT_TRUE(button.IsActive());
}

}  // namespace
