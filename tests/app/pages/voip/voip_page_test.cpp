// The VoIP page against the driver: what it builds for the device's voice
// switches, the state echo cancellation needs, the echo-cancellation box,
// the refresh broadcasts, the microphone volume and the array switch.
#include <vector>

#include "app/device/dev_event_instance.h"
#include "app/device/dsp_func_sdk.h"
#include "app/device/tarnel_func.h"
#include "app/pages/setting_tabs.h"
#include "app/shell/skin/notice_dlg.h"
#include "sdk/include/kv_feature_iids.h"
#include "sdk/include/kv_voice_karaoke.h"
#include "tests/app/pages/voip/voip_fixture.h"
#include "tests/app/support/programmable_driver.h"

namespace voiptest {
namespace {

std::vector<int> Monitors() {
  std::vector<int> states(static_cast<size_t>(VoipRecordLineCount()), -1);
  VoipRecordLineStates(FALSE, states.data(), static_cast<int>(states.size()));
  return states;
}
void SetMonitors(int on) {
  std::vector<int> states(static_cast<size_t>(VoipRecordLineCount()), on);
  VoipRecordLineStates(TRUE, states.data(), static_cast<int>(states.size()));
}

// The device away from every part of the state echo cancellation needs:
// an application mode chosen, headphones, smart volume on, the record
// monitors on; the Hi-Fi file holds EQ preset 5, the device preset 2.
class EchoStateTest : public VoipTest {
 protected:
  void SetUp() override {
    VoipTest::SetUp();
    // The R307B's voice processor with a smart volume switch: no family has
    // both, so the switch is the double's own, the rest the real device.
    apptest::ProgrammableDriver::Install()->ints["SmartVolume"] = 0;
    ASSERT_TRUE(device()->KVSUP_W_SetEQEnable(1));
    ASSERT_TRUE(device()->KVSUP_W_SetEQMode(5));
    ASSERT_TRUE(MakeSureDirectoryPathExists((std::string(apptest::kProgramFolder) + "AppMode\\").c_str()));
    ASSERT_TRUE(device()->SaveParamsFile(HifiStateParamsPath().c_str()));
    ASSERT_TRUE(device()->KVSUP_W_SetEQMode(2));
    WriteAppMode(1);
    ASSERT_TRUE(CDSPFuncSDK::setAnalogOutput(0));
    ASSERT_TRUE(device()->KVSUP_W_SetSmartVolumeEnable(1));
    ASSERT_GT(VoipRecordLineCount(), 0) << "the device records";
    SetMonitors(1);
  }
};

// Found on at creation: the device is put into the state echo cancellation
// needs, the main window is locked, the volume slider is usable.
TEST_F(EchoStateTest, EchoCancellationFoundOnPreparesTheDevice) {
  ASSERT_TRUE(device()->SetAECEnable(1));
  CVoipWnd& page = OpenPage();
  ASSERT_TRUE(page.IsAecSupported());
  EXPECT_FALSE(page.IsMicArraySupported());
  EXPECT_EQ(ReadAppMode(), -1);
  int eq = 0;
  ASSERT_TRUE(device()->KVSUP_W_GetEQMode(&eq));
  EXPECT_EQ(eq, 5) << "the Hi-Fi parameters";
  CDSPFuncSDK::ForgetCachedValues();
  EXPECT_EQ(CDSPFuncSDK::GetAnalogOutputIndex(), 1u) << "stereo";
  int smart = -1;
  ASSERT_TRUE(device()->KVSUP_W_GetSmartVolumeEnable(&smart));
  EXPECT_EQ(smart, 0) << "smart volume switched off";
  EXPECT_EQ(Monitors(), std::vector<int>(Monitors().size(), 0));
  EXPECT_EQ(main.locks, std::vector<int>{1});
  EXPECT_EQ(Aec(), 1);
  ASSERT_NE(page.MicVolumeSlider(), nullptr);
  EXPECT_TRUE(page.MicVolumeSlider()->IsSliderEnabled());
  EXPECT_TRUE(page.AecBox().IsActive());
  // Only echo cancellation: its box first, the slider below its label.
  EXPECT_EQ(ChildRect(page, IDC_VOIP_AEC), CRect(10, 50, 28, 68));
  EXPECT_EQ(ChildRect(page, IDC_VOIP_MIC_VOLUME).TopLeft(), CPoint(18, 152));
  EXPECT_EQ(page.GetDlgItem(IDC_VOIP_MIC_ARRAY), nullptr);
  EXPECT_EQ(page.MicVolumeLabelRect(), CRect(18, 130, 118, 152));
  EXPECT_EQ(page.ValueBoxRect(), CRect(148, 152, 172, 166));
}

// Off at creation: nothing is touched, the slider waits for echo cancellation.
TEST_F(EchoStateTest, EchoCancellationOffLeavesTheDevice) {
  ASSERT_TRUE(device()->SetAECEnable(0));
  CVoipWnd& page = OpenPage();
  EXPECT_EQ(ReadAppMode(), 1);
  CDSPFuncSDK::ForgetCachedValues();
  EXPECT_EQ(CDSPFuncSDK::GetAnalogOutputIndex(), 0u);
  EXPECT_EQ(Monitors(), std::vector<int>(Monitors().size(), 1));
  EXPECT_TRUE(main.locks.empty());
  ASSERT_NE(page.MicVolumeSlider(), nullptr);
  EXPECT_FALSE(page.MicVolumeSlider()->IsSliderEnabled());
  EXPECT_FALSE(page.AecBox().IsActive());
}

// The box switches echo cancellation: on prepares the device and locks the
// main window, off unlocks it.
TEST_F(EchoStateTest, TheBoxSwitchesEchoCancellation) {
  ASSERT_TRUE(device()->SetAECEnable(0));
  CVoipWnd& page = OpenPage();
  Click(page.AecBox());
  EXPECT_EQ(Aec(), 1);
  EXPECT_TRUE(page.AecBox().IsActive());
  EXPECT_TRUE(page.MicVolumeSlider()->IsSliderEnabled());
  EXPECT_EQ(ReadAppMode(), -1);
  CDSPFuncSDK::ForgetCachedValues();
  EXPECT_EQ(CDSPFuncSDK::GetAnalogOutputIndex(), 1u);
  EXPECT_EQ(Monitors(), std::vector<int>(Monitors().size(), 0));
  Click(page.AecBox());
  EXPECT_EQ(Aec(), 0);
  EXPECT_FALSE(page.AecBox().IsActive());
  EXPECT_FALSE(page.MicVolumeSlider()->IsSliderEnabled());
  EXPECT_EQ(main.locks, (std::vector<int>{1, 0}));
}

// A refused switch leaves the device as it was: the mode, the output, the
// parameters, smart volume and the monitors stay; the box stays off.
TEST_F(EchoStateTest, ARefusedSwitchLeavesTheDevice) {
  ASSERT_TRUE(device()->SetAECEnable(0));
  // A device layer whose echo-cancellation switch the device refuses.
  auto* refusing = apptest::ProgrammableDriver::Install();
  refusing->failing.insert("SetAEC");
  ASSERT_FALSE(refusing->SetAECEnable(0)) << "the switch is refused";
  CVoipWnd& page = OpenPage();
  Click(page.AecBox());
  EXPECT_EQ(Aec(), 0);
  EXPECT_FALSE(page.AecBox().IsActive());
  EXPECT_EQ(ReadAppMode(), 1);
  int eq = 0;
  ASSERT_TRUE(device()->KVSUP_W_GetEQMode(&eq));
  EXPECT_EQ(eq, 2) << "not the Hi-Fi parameters";
  CDSPFuncSDK::ForgetCachedValues();
  EXPECT_EQ(CDSPFuncSDK::GetAnalogOutputIndex(), 0u);
  EXPECT_EQ(Monitors(), std::vector<int>(Monitors().size(), 1));
  EXPECT_TRUE(main.locks.empty());
}

// A refresh broadcast keeps echo cancellation unless the change broke the
// state it needs; then it goes off and the main window is unlocked.
TEST_F(EchoStateTest, RefreshBroadcastsSwitchOffOnlyOnAConflict) {
  struct Case {
    const char* name;
    std::function<void()> change;
    bool dspText;
    int aecAfter;
  };
  const Case cases[] = {
      {"another page's text, nothing in the way", [] {}, true, 1},
      {"a refresh request, nothing in the way", [] {}, false, 1},
      {"analog output moved to headphones", [] { CDSPFuncSDK::setAnalogOutput(0); }, true, 0},
      {"an application mode chosen", [] { WriteAppMode(2); }, false, 0},
      {"a record line monitored", [] { SetMonitors(1); }, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(device()->SetAECEnable(1));
    CVoipWnd& page = OpenPage();
    main.locks.clear();
    c.change();
    if (c.dspText) {
      CDevEventInstance::GetInstance()->NotifyDspText(nullptr, 2415, "");
    } else {
      CDevEventInstance::GetInstance()->NotifyRefreshState(nullptr, 0);
    }
    apptest::Pump();
    EXPECT_EQ(Aec(), c.aecAfter);
    EXPECT_EQ(page.IsAecOn(), c.aecAfter);
    EXPECT_EQ(page.AecBox().IsActive(), c.aecAfter);
    EXPECT_EQ(page.MicVolumeSlider()->IsSliderEnabled(), c.aecAfter == 1);
    EXPECT_EQ(main.locks, c.aecAfter == 1 ? std::vector<int>{} : std::vector<int>{0});
    ClosePage();
  }
}

// The slider shows the microphone endpoint's volume and follows changes
// made elsewhere; a moved slider is written, and put back when the write is
// refused.
TEST_F(VoipTest, MicrophoneVolume) {
  ASSERT_TRUE(device()->SetAECEnable(1));
  int volume = -1;
  ASSERT_TRUE(VoipMicVolume(FALSE, &volume)) << "the microphone endpoint";
  CVoipWnd& page = OpenPage();
  CMySlider* slider = page.MicVolumeSlider();
  ASSERT_NE(slider, nullptr);
  EXPECT_EQ(slider->GetPos(), volume);
  EXPECT_EQ(slider->GetRangeMax(), 100);

  // Another program lowers the microphone: the endpoint's notice reaches the page.
  const DWORD mic = CVistaKaraoakeFunc::GetInstance()->GetMicHandle();
  ASSERT_NE(mic, 0u);
  float level = 0.5f;
  // The result is not judged: the Core Audio stand-in sets the mono
  // microphone's one channel and then reports the missing second as a failure.
  CTarnelFunc::s_VistaSetMasterVolumeScalar(mic, TRUE, &level);
  CDevEventInstance::GetInstance()->NotifyMixerControlChange();
  int now = -1;
  ASSERT_TRUE(VoipMicVolume(FALSE, &now));
  EXPECT_EQ(slider->GetPos(), now);
  EXPECT_EQ(page.GetMicVolume(), now);
  EXPECT_NE(now, volume);

  static int s_stored;
  static BOOL s_accept;
  s_stored = now;
  recordSide.micVolume = [](BOOL set, int* v) -> BOOL {
    if (!set) {
      *v = s_stored;
      return TRUE;
    }
    if (s_accept) s_stored = *v;
    return s_accept;
  };
  struct Case {
    const char* name;
    BOOL accept;
    int moveTo, shown;
  };
  const Case cases[] = {{"written", TRUE, 37, 37}, {"refused", FALSE, 80, 37}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s_accept = c.accept;
    ASSERT_TRUE(slider->SetPos(c.moveTo));
    page.SendMessage(WM_MYSLIDER_POSCHANGING, reinterpret_cast<WPARAM>(slider));
    EXPECT_EQ(slider->GetPos(), c.shown);
    EXPECT_EQ(page.GetMicVolume(), c.shown);
    EXPECT_EQ(s_stored, c.shown);
  }
}

// The record side on both sides of Vista (the wave mixer before, the
// capture endpoints from Vista on): the microphone volume is read and
// written, switching echo cancellation on turns every record monitor off,
// and the microphone can be made the record source.
// The wave mixer of the device has no monitor controls: its monitor part is
// checked from Vista on.
template <w32sim::WindowsVersion kWindows>
class RecordSideTest : public VoipTest {
 protected:
  // Before anything of the application reads the version (once per process).
  void BeforePlug() override {
    w32sim::SetWindowsVersion(kWindows);
    VoipTest::BeforePlug();
  }
  void TearDown() override {
    VoipTest::TearDown();
    w32sim::SetWindowsVersion(w32sim::WindowsVersion::Seven);
  }

  void ExpectTheRecordSideWorks() {
    ASSERT_GT(VoipRecordLineCount(), 0) << "the device's record lines";
    for (int volume : {40, 75}) {
      int v = volume;
      ASSERT_TRUE(VoipMicVolume(TRUE, &v)) << volume;
      v = -1;
      ASSERT_TRUE(VoipMicVolume(FALSE, &v));
      EXPECT_NEAR(v, volume, 1);
    }
    ASSERT_TRUE(MakeMicTheRecordSource());
    EXPECT_TRUE(IsMicEchoSourceReady());

    const bool monitors = kWindows != w32sim::WindowsVersion::XP;
    if (monitors) {
      SetMonitors(1);
      ASSERT_TRUE(CMixerSupport::GetInstance()->GetRecordMonitorState()) << "a record line monitored";
    }
    ASSERT_TRUE(device()->SetAECEnable(0));
    CVoipWnd& page = OpenPage();
    ASSERT_TRUE(page.IsAecSupported());
    Click(page.AecBox());
    EXPECT_EQ(Aec(), 1);
    if (monitors) {
      EXPECT_FALSE(CMixerSupport::GetInstance()->GetRecordMonitorState()) << "every monitor off";
    }
    EXPECT_TRUE(page.MicVolumeSlider()->IsSliderEnabled()) << "the microphone volume can be moved";
  }
};
using RecordSideVistaTest = RecordSideTest<w32sim::WindowsVersion::Seven>;
using RecordSideBeforeVistaTest = RecordSideTest<w32sim::WindowsVersion::XP>;

TEST_F(RecordSideVistaTest, FromVistaOn) { ExpectTheRecordSideWorks(); }
TEST_F(RecordSideBeforeVistaTest, BeforeVista) { ExpectTheRecordSideWorks(); }

// The block that switches the record monitors off is as long as the device
// has record lines, however many that is.
TEST_F(VoipTest, MonitorBlockFollowsTheRecordLineCount) {
  static std::vector<int> written;
  written.clear();
  recordSide.recordLineCount = [] { return 45; };
  recordSide.recordLineStates = [](BOOL set, int* states, int count) {
    if (set) written.assign(states, states + count);
    return 45;
  };
  ASSERT_TRUE(device()->SetAECEnable(1));
  OpenPage();
  EXPECT_EQ(written, std::vector<int>(45, 0));
}

// The array device: its box in the first place, no echo cancellation, no slider.
TEST_F(VoipArrayTest, ArrayBoxAndTheMicrophoneNotice) {
  ASSERT_TRUE(device()->SetMicrophoneArrayEnable(0));
  CVoipWnd& page = OpenPage();
  ASSERT_TRUE(page.IsMicArraySupported());
  EXPECT_FALSE(page.IsAecSupported());
  EXPECT_EQ(ChildRect(page, IDC_VOIP_MIC_ARRAY), CRect(10, 50, 28, 68));
  EXPECT_EQ(page.GetDlgItem(IDC_VOIP_AEC), nullptr);
  EXPECT_EQ(page.MicVolumeSlider(), nullptr);
  ASSERT_TRUE(CNoticeDlg::IsShowMicArrayNotice());
  // The microphone is not the record source: switching the array on makes it one.
  static int s_madeMicSource;
  s_madeMicSource = 0;
  recordSide.micIsRecordSource = [] { return FALSE; };
  recordSide.makeMicTheRecordSource = [] { return ++s_madeMicSource, TRUE; };

  struct Case {
    const char* name;
    UINT answer;
    int arrayAfter, madeMicSource;
  };
  const Case cases[] = {{"declined", IDCANCEL, 0, 0}, {"accepted", IDOK, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int noticeType = -1;
    OnNextModal([&](CWnd& dialog) {
      if (auto* notice = dynamic_cast<CNoticeDlg*>(&dialog)) noticeType = notice->GetNoticeType();
      dialog.SendMessage(WM_COMMAND, c.answer);
    });
    Click(page.MicArrayBox());
    EXPECT_EQ(noticeType, 1);
    int on = -1;
    ASSERT_TRUE(device()->GetMicrophoneArrayEnable(&on));
    EXPECT_EQ(on, c.arrayAfter);
    EXPECT_EQ(page.MicArrayBox().IsActive(), c.arrayAfter);
    EXPECT_EQ(s_madeMicSource, c.madeMicSource);
  }
  // Off again: no notice.
  Click(page.MicArrayBox());
  int on = -1;
  ASSERT_TRUE(device()->GetMicrophoneArrayEnable(&on));
  EXPECT_EQ(on, 0);
}

// The mixer page's two calls: off when on; off with the record source.
TEST_F(VoipArrayTest, MixerPageCalls) {
  ASSERT_TRUE(device()->SetMicrophoneArrayEnable(0));
  EXPECT_FALSE(VoipTurnOffMicArray());
  EXPECT_FALSE(VoipSyncMicArrayWithRecordSource());
  ASSERT_TRUE(device()->SetMicrophoneArrayEnable(1));
  EXPECT_TRUE(VoipTurnOffMicArray());
  int on = -1;
  ASSERT_TRUE(device()->GetMicrophoneArrayEnable(&on));
  EXPECT_EQ(on, 0);
  for (BOOL ready : {TRUE, FALSE}) {
    static BOOL s_ready;
    s_ready = ready;
    ASSERT_TRUE(device()->SetMicrophoneArrayEnable(1));
    EXPECT_TRUE(VoipSyncMicArrayWithRecordSource([] { return s_ready; }));
    ASSERT_TRUE(device()->GetMicrophoneArrayEnable(&on));
    EXPECT_EQ(on, ready ? 1 : 0);
  }
}

}  // namespace
}  // namespace voiptest

namespace voiptest {
namespace {

// The setting container's maker gives tab 5 this page, on its background.
TEST_F(VoipTest, TheMakerGivesTabFiveThisPage) {
  CDC background;
  std::unique_ptr<CBaseWnd> page(MakeSettingPage(5, &background, nullptr));
  auto* voip = dynamic_cast<CVoipWnd*>(page.get());
  ASSERT_NE(voip, nullptr);
  EXPECT_EQ(voip->m_pBackgroundDC, &background);
}

}  // namespace
}  // namespace voiptest
