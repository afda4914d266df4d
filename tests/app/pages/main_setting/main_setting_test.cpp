// The main setting page on the simulated machine: where it puts the HDMI
// tab, the DSP list and the views; which views each row of the list shows;
// the shifter's mode buttons and auto-rotation timer; and its picture on an
// eight-channel and a stereo device.
#include <commctrl.h>
#include <w32sim/user.h>

#include <string>
#include <vector>

#include <cmath>

#include "app/pages/speaker_test/wnd_spk_test.h"
#include "tests/app/support/programmable_driver.h"
#include "tests/app/pages/main_setting/main_setting_fixture.h"
#include "tests/app/support/shown_tooltip.h"

namespace dsplisttest {
namespace {

// Without the HDMI control interface (our driver) there is no HDMI tab: the
// list starts at x 0 and the views at x 225.
TEST_F(MainSettingTest, NoHdmiTabListAtTheLeftEdge) {
  SetDevice(4, 0, {});
  CWndMainSetting& main = OpenPage();
  EXPECT_FALSE(main.HasHdmiTab());
  EXPECT_EQ(ListRect(), CRect(0, 0, 210, kMainHeight));
  EXPECT_EQ(main.GetDspList()->GetDlgCtrlID(), IDC_DSP_LIST);
  EXPECT_EQ(main.ViewsRect(), CRect(225, 6, 445, 226));
  // The speaker test page waits, hidden, at the views' place until its row is chosen.
  ASSERT_NE(main.GetSpeakerTestPage(), nullptr);
  EXPECT_EQ(main.GetSpeakerTestPage()->GetDlgCtrlID(), static_cast<int>(kSpeakerTestPageId));
  EXPECT_FALSE(main.GetSpeakerTestPage()->IsWindowVisible());
}

class HdmiPageTest : public MainSettingTest {
 protected:
  void SetUp() override {
    MainSettingTest::SetUp();
    // An HDMI output switch kept by the double (our families have none), no
    // front panel; everything else is the real driver.
    device_ = apptest::ProgrammableDriver::Install();
    device_->failing = {"GetFrontPanel", "SetFrontPanel", "GetJackChange"};
    device_->ints["Hdmi"] = 0;
  }
  apptest::ProgrammableDriver* device_ = nullptr;
};

// With an HDMI output: the tab at the left edge, the list at x 40, the views
// at x 250; the list trades its channel and S/PDIF controls for the HDMI
// combos, and follows the switch when the main window reports a change.
TEST_F(HdmiPageTest, HdmiTabMovesListAndViews) {
  SetDevice(3, 0, {});
  device_->ints["Hdmi"] = 0;
  CWndMainSetting& main = OpenPage();
  ASSERT_TRUE(main.HasHdmiTab());
  EXPECT_EQ(main.HdmiTab().GetRect(), CRect(0, 0, 50, 197));
  EXPECT_EQ(ListRect(), CRect(40, 0, 250, kMainHeight));
  EXPECT_EQ(main.ViewsRect(), CRect(250, 6, 470, 226));
  CWndListDspFunctions& list = *main.GetDspList();
  EXPECT_FALSE(list.ChannelCombo().IsWindowVisible());
  EXPECT_TRUE(list.SpeakersCombo().IsWindowVisible()) << "HDMI off: analog speakers";
  EXPECT_FALSE(list.HdmiSpeakersCombo().IsWindowVisible());
  EXPECT_TRUE(list.SpdifCombo().IsWindowVisible());
  // Without eight-channel HDMI support the speakers combo offers headphones
  // and two speakers only: the device playing to six goes to two.
  EXPECT_EQ(Items(list.SpeakersCombo()), (std::vector<DWORD_PTR>{0, 1}));
  EXPECT_EQ(list.SpeakersCombo().GetItemData(list.SpeakersCombo().GetCurSel()), 1u);
  EXPECT_EQ(CDSPFuncSDK::GetAnalogOutputIndex(), 1u);
  EXPECT_EQ(list.GetCurrentAnalog(), 1);

  device_->ints["Hdmi"] = 1;
  main.SendMessage(WM_HDMI_OUTPUT_CHANGED);
  apptest::Pump();
  EXPECT_TRUE(list.IsHdmiOn());
  EXPECT_TRUE(list.HdmiSpeakersCombo().IsWindowVisible());
  EXPECT_FALSE(list.SpeakersCombo().IsWindowVisible());
  EXPECT_FALSE(list.SpdifCombo().IsWindowVisible());
  EXPECT_FALSE(list.SpdifCheck().IsWindowVisible());
  EXPECT_EQ(main.HdmiTab().GetHDMIOutput(), 1);
  // The HDMI speakers combo: the analog outputs, then the encoders.
  CComboBox& hdmi = list.HdmiSpeakersCombo();
  EXPECT_EQ(Items(hdmi).front(), 0u);
  EXPECT_EQ(hdmi.GetItemData(hdmi.GetCurSel()), 1u);
  const int dts = FindComboItemByData(hdmi, 32);
  ASSERT_GE(dts, 0) << "the device has the DTS encoder";
  hdmi.SetCurSel(dts);
  list.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_DSP_COMBO_HDMI_SPEAKERS, CBN_SELCHANGE),
                   reinterpret_cast<LPARAM>(hdmi.m_hWnd));
  apptest::Pump();
  EXPECT_EQ(CDSPFuncSDK::GetSpdifMode(), 32);
  EXPECT_FALSE(list.SampleRateCombo().IsWindowEnabled());
  const int two = FindComboItemByData(hdmi, 4);
  ASSERT_GE(two, 0);
  hdmi.SetCurSel(two);
  list.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_DSP_COMBO_HDMI_SPEAKERS, CBN_SELCHANGE),
                   reinterpret_cast<LPARAM>(hdmi.m_hWnd));
  apptest::Pump();
  EXPECT_EQ(CDSPFuncSDK::GetAnalogOutputIndex(), 4u);
  EXPECT_EQ(CDSPFuncSDK::GetSpdifMode(), 256) << "an analog choice ends the encoder";
}

// The page hands a button's release to the tab as a move: a release over an
// output's button starts that output's tip as a move there would.
TEST_F(HdmiPageTest, AReleaseOverTheTabReachesItsTipAsAMove) {
  SetDevice(3, 0, {});
  CWndMainSetting& main = OpenPage();
  ASSERT_TRUE(main.HasHdmiTab());
  const std::string hdmi = CAppSettings::GetInstance()->GetLangString("IDS_HDMI_TITLE_HDMI");
  ASSERT_FALSE(hdmi.empty());
  // Off both buttons, then a release at the HDMI button (no move there first).
  w32sim::InjectMouseMove(main.m_hWnd, 25, 100);
  apptest::PumpFor(10);
  ASSERT_EQ(apptest::ShownToolTip(), "<none>");
  main.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(10, 30));
  apptest::PumpFor(700);
  EXPECT_EQ(apptest::ShownToolTip(), hdmi);
}

// What the page shows, read from the views themselves: the control sets'
// and the speaker test's windows, the rooms' and the volume panel's own
// show state (they are drawn into the page).
CWndMainSetting::Views Shown(CWndMainSetting& main) {
  CWndMainSetting::Views v;
  v.firstRoom = main.FirstRoom() != nullptr && main.FirstRoom()->IsVisible();
  v.volumePanel = main.VolumePanel().IsShown() != FALSE;
  v.secondRoom = main.SecondRoom() != nullptr && main.SecondRoom()->IsVisible();
  v.secondRoomMode = v.secondRoom ? main.SecondRoom()->GetMode() : 0;
  v.shifterSet = main.SetShifter().Button(IDC_DSP_SHIFTER_BTN_RESET)->IsWindowVisible() != FALSE;
  v.twoXSet = main.Set2x().IsShown() != FALSE;
  v.twoXFunction = v.twoXSet ? main.Set2x().GetFunction() : 0;
  v.dolbyRoomSet = main.SetDolbyRoom().Button(IDC_DSP_DH_ROOM_1)->IsWindowVisible() ||
                   main.SetDolbyRoom().Button(IDC_DSP_DVS_MODE_1)->IsWindowVisible();
  v.speakerTest = main.GetSpeakerTestPage() != nullptr && main.GetSpeakerTestPage()->IsWindowVisible();
  return v;
}

// Each row of the list shows its own group of views.
TEST_F(MainSettingTest, RowsShowTheirViews) {
  struct Case {
    int analog;
    int row;
    CWndMainSetting::Views views;
  };
  using V = CWndMainSetting::Views;
  const Case cases[] = {
      {0, DSP_ROW_HEADPHONE, V{.dolbyRoomSet = true}},
      {1, DSP_ROW_VSPEAKER, V{.dolbyRoomSet = true}},
      {4, DSP_ROW_PROLOGIC2X, V{.secondRoom = true, .secondRoomMode = 2, .twoXSet = true, .twoXFunction = 2416}},
      {4, DSP_ROW_NEOPC, V{.secondRoom = true, .secondRoomMode = 3, .twoXSet = true, .twoXFunction = 2417}},
      // The volume panel comes with the shifter's room.
      {4, DSP_ROW_SHIFTER, V{.firstRoom = true, .volumePanel = true, .shifterSet = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    SetDevice(c.analog, 0, {.headphone = c.analog == 0 ? 1 : 0, .vspeaker = c.analog == 1 ? 1 : 0});
    CWndMainSetting& main = OpenPage();
    if (c.row == DSP_ROW_SHIFTER) ClickRowText(DSP_ROW_PROLOGIC2X);
    ClickRowText(c.row);
    EXPECT_EQ(main.GetDspList()->GetCurrentFunc(), c.row);
    const V v = Shown(main);
    EXPECT_EQ(v.firstRoom, c.views.firstRoom);
    EXPECT_EQ(v.volumePanel, c.views.volumePanel);
    EXPECT_EQ(v.secondRoom, c.views.secondRoom);
    EXPECT_EQ(v.secondRoomMode, c.views.secondRoomMode);
    EXPECT_EQ(v.shifterSet, c.views.shifterSet);
    EXPECT_EQ(v.twoXSet, c.views.twoXSet);
    EXPECT_EQ(v.twoXFunction, c.views.twoXFunction);
    EXPECT_EQ(v.dolbyRoomSet, c.views.dolbyRoomSet);
    EXPECT_EQ(v.speakerTest, c.views.speakerTest);
    ClosePage();
  }
}

// The mode buttons: auto-rotate left or right starts the 200 ms timer;
// pressing the same one again, reset, free hand or plain mode stops it; the
// timer stops the rotation when it finds the shifter off. Every button also
// asks the status panel to re-read its DSP text.
TEST_F(MainSettingTest, ShifterModeButtonsAndAutoRotation) {
  SetDevice(4, 0, {.shifter = 1});
  CWndMainSetting& main = OpenPage();
  DspTextListener texts;
  struct Step {
    UINT command;
    bool running;
    UINT selected;
    int direction;
    bool freeHand;
  };
  const Step steps[] = {
      {IDC_SHIFTER_ROTATE_LEFT, true, IDC_SHIFTER_ROTATE_LEFT, 0, false},
      {IDC_SHIFTER_ROTATE_LEFT, false, IDC_SHIFTER_PLAIN, 0, false},  // twice: stop, plain mode
      {IDC_SHIFTER_ROTATE_RIGHT, true, IDC_SHIFTER_ROTATE_RIGHT, 1, false},
      {IDC_SHIFTER_ROTATE_LEFT, true, IDC_SHIFTER_ROTATE_LEFT, 0, false},  // the other way round
      {IDC_SHIFTER_FREE_HAND, false, IDC_SHIFTER_FREE_HAND, 0, true},
      {IDC_SHIFTER_ROTATE_RIGHT, true, IDC_SHIFTER_ROTATE_RIGHT, 1, true},
      {IDC_SHIFTER_RESET, false, IDC_SHIFTER_PLAIN, 1, false},
      {IDC_SHIFTER_ROTATE_RIGHT, true, IDC_SHIFTER_ROTATE_RIGHT, 1, false},
      {IDC_SHIFTER_PLAIN, false, IDC_SHIFTER_PLAIN, 1, false},
  };
  int n = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(++n);
    const int texts0 = texts.count;
    Command(s.command);
    EXPECT_EQ(main.RotationTimer() != 0, s.running);
    EXPECT_EQ(main.SelectedModeButton(), s.selected);
    EXPECT_EQ(main.RotationDirection(), s.direction);
    EXPECT_EQ(main.IsFreeHand(), s.freeHand);
    EXPECT_GT(texts.count, texts0);
  }

  // The timer turns the room's speakers 5 degrees a tick while the shifter
  // is on (left: the front-left speaker's angle grows, measured through the
  // driver's virtual speaker position)...
  auto angle = [] {
    float x = 0, y = 0, z = 0;
    EXPECT_TRUE(CDSPFuncSDK::SetXSpeakerPosition(FALSE, 0, &x, &y, &z));
    return std::atan2(z, x) * 180.0 / 3.14159265358979;
  };
  Command(IDC_SHIFTER_ROTATE_LEFT);
  ASSERT_EQ(main.RotationTimer(), kAutoRotationTimer);
  const double before = angle();
  main.SendMessage(WM_TIMER, kAutoRotationTimer);
  main.SendMessage(WM_TIMER, kAutoRotationTimer);
  const double turned = std::remainder(angle() - before, 360.0);
  EXPECT_NEAR(std::fabs(turned), 10.0, 0.5);
  // ...and stops at its next tick once the shifter is switched off.
  SetSwitches({});
  const double stopped = angle();
  main.SendMessage(WM_TIMER, kAutoRotationTimer);
  EXPECT_NEAR(angle(), stopped, 1e-4);
  EXPECT_EQ(main.RotationTimer(), 0u);
  EXPECT_EQ(main.SelectedModeButton(), static_cast<UINT>(IDC_SHIFTER_PLAIN));

  // An application-mode change stops it as well.
  SetSwitches({.shifter = 1});
  Command(IDC_SHIFTER_ROTATE_RIGHT);
  CDevEventInstance::GetInstance()->NotifyAppModeChange();
  EXPECT_EQ(main.RotationTimer(), 0u);
}

// A drag of the front-left speaker with the mouse on the page reaches the
// shifter room, and the driver's virtual speaker moves further out to the
// front left.
TEST_F(MainSettingTest, DragInTheRoomMovesTheDriversSpeaker) {
  SetDevice(4, 0, {.shifter = 1});
  CWndMainSetting& main = OpenPage();
  ASSERT_EQ(main.GetDspList()->GetCurrentFunc(), DSP_ROW_SHIFTER);
  CShifterRoom& room = *main.FirstRoom();
  ASSERT_TRUE(room.IsVisible());
  room.Reset();
  apptest::Pump();
  auto place = [] {
    float x = 0, y = 0, z = 0;
    EXPECT_TRUE(CDSPFuncSDK::SetXSpeakerPosition(FALSE, 0, &x, &y, &z));
    return std::pair{x, z};
  };
  const auto before = place();
  const CPoint origin = room.GetViewRect().TopLeft();
  const CPoint left = room.GetObjectById(0)->GetPosition();
  const CPoint to = left - CPoint(12, 12);
  ASSERT_TRUE(w32sim::InjectDrag(main.m_hWnd, {origin.x + left.x, origin.y + left.y},
                                 {origin.x + to.x, origin.y + to.y}));
  apptest::Pump();
  EXPECT_EQ(room.GetObjectById(0)->GetPosition(), to);
  const auto after = place();
  EXPECT_LT(after.first, before.first - 0.05f) << "further left";
  EXPECT_GT(after.second, before.second + 0.05f) << "further to the front";
  EXPECT_EQ(GetCapture(), nullptr);
}

// The upmix picture draws no speakers: a drag where its room keeps the
// front-left speaker's place moves nothing, on screen or at the driver.
TEST_F(MainSettingTest, TheUpmixPicturesHiddenSpeakersCannotBeDragged) {
  SetDevice(4, 0, {.shifter = 1});
  CWndMainSetting& main = OpenPage();
  ClickRowText(DSP_ROW_PROLOGIC2X);
  ASSERT_EQ(main.GetDspList()->GetCurrentFunc(), DSP_ROW_PROLOGIC2X);
  CShifterRoom& upmix = *main.SecondRoom();
  ASSERT_TRUE(upmix.IsVisible());
  ASSERT_EQ(upmix.GetMode(), CShifterRoom::kModePrologic);
  auto place = [] {
    float x = 0, y = 0, z = 0;
    EXPECT_TRUE(CDSPFuncSDK::SetXSpeakerPosition(FALSE, 0, &x, &y, &z));
    return std::pair{x, z};
  };
  const auto before = place();
  const CPoint origin = upmix.GetViewRect().TopLeft();
  const CPoint left = upmix.GetObjectById(0)->GetPosition();
  ASSERT_TRUE(w32sim::InjectDrag(main.m_hWnd, {origin.x + left.x, origin.y + left.y},
                                 {origin.x + left.x - 12, origin.y + left.y - 12}));
  apptest::Pump();
  EXPECT_EQ(upmix.GetObjectById(0)->GetPosition(), left);
  EXPECT_EQ(upmix.GetDragged(), nullptr);
  EXPECT_EQ(place(), before) << "the driver's front-left speaker stays";
  EXPECT_EQ(GetCapture(), nullptr);
}

// The hosted control sets: each row shows its set, the shifter set's mode
// buttons show the page's choice, and a room button reaches the driver.
TEST_F(MainSettingTest, ControlSetsFollowTheRowsAndReachTheDriver) {
  SetDevice(0, 0, {.headphone = 1});
  CWndMainSetting& main = OpenPage();
  ClickRowText(DSP_ROW_HEADPHONE);
  EXPECT_TRUE(main.SetDolbyRoom().IsShown());
  EXPECT_FALSE(main.SetShifter().IsShown());
  EXPECT_FALSE(main.Set2x().IsShown());
  DspTextListener texts;
  Command(IDC_DSP_DH_ROOM_3);
  int room = 0;
  EXPECT_TRUE(GetSetDolbyHeadphoneRoom(&room, FALSE));
  EXPECT_EQ(room, 3);
  EXPECT_GT(texts.count, 0);

  ClickRowText(DSP_ROW_SHIFTER);
  EXPECT_TRUE(main.SetShifter().IsShown());
  EXPECT_FALSE(main.SetDolbyRoom().IsShown());
  SetSwitches({.shifter = 1, .headphone = 1});
  Command(IDC_SHIFTER_ROTATE_RIGHT);
  for (UINT id = IDC_SHIFTER_ROTATE_LEFT; id <= IDC_SHIFTER_PLAIN; ++id) {
    ASSERT_NE(main.SetShifter().Button(id), nullptr);
    EXPECT_EQ(main.SetShifter().Button(id)->IsActive(), id == IDC_SHIFTER_ROTATE_RIGHT) << id;
  }
  Command(IDC_SHIFTER_ROTATE_RIGHT);
  EXPECT_TRUE(main.SetShifter().Button(IDC_SHIFTER_PLAIN)->IsActive());

  ClickRowText(DSP_ROW_PROLOGIC2X);
  EXPECT_TRUE(main.Set2x().IsShown());
  EXPECT_EQ(main.Set2x().GetFunction(), DSP_ROW_PROLOGIC2X);
  EXPECT_FALSE(main.SetShifter().IsShown());
}

// Moving an upmix slider tells the status panel only when the driver's
// values changed.
TEST_F(MainSettingTest, UpmixSliderTellsOnlyChanges) {
  SetDevice(4, 0, {.prologic = 1});
  ASSERT_TRUE(device()->KVSUP_W_SetPrologic2XMode(2));
  CWndMainSetting& main = OpenPage();
  ClickRowText(DSP_ROW_PROLOGIC2X);
  main.RefreshState();
  apptest::Pump();
  ASSERT_TRUE(main.Set2x().IsShown());
  ASSERT_TRUE(main.Set2x().IsMusicMode());
  CMySlider& width = main.Set2x().WidthSlider();
  DspTextListener texts;
  main.SendMessage(WM_MYSLIDER_POSCHANGING, reinterpret_cast<WPARAM>(&width));
  EXPECT_EQ(texts.count, 0) << "unchanged";
  const int moved = width.GetPos() >= 4 ? width.GetPos() - 3 : width.GetPos() + 3;
  width.SetPos(moved);
  main.SendMessage(WM_MYSLIDER_POSCHANGING, reinterpret_cast<WPARAM>(&width));
  EXPECT_EQ(texts.count, 1);
  float dimension = 0, widthValue = 0;
  ASSERT_TRUE(CDSPFuncSDK::SetX2xPosition(&dimension, &widthValue, FALSE));
  EXPECT_NEAR(widthValue * CCtrlSet2x::kWidthMax, moved, 0.01);
}

}  // namespace
}  // namespace dsplisttest

namespace dsplisttest {
namespace {

// From Vista on the speaker-test button is there when the driver's DIVO
// connection can be had (our driver: yes); it shows the speaker test page
// with the speakers of the device's configuration.
TEST_F(MainSettingTest, SpeakerTestButtonShowsTheSpeakerTestPage) {
  SetDevice(4, 0, {});  // 7.1
  CWndMainSetting& main = OpenPage();
  CxSkinButton& button = main.GetDspList()->SpeakerTestButton();
  ASSERT_NE(button.m_hWnd, nullptr) << "no speaker-test button";
  main.GetDspList()->SendMessage(WM_COMMAND, MAKEWPARAM(IDC_DSP_BTN_SPEAKER_TEST, BN_CLICKED),
                                 reinterpret_cast<LPARAM>(button.m_hWnd));
  apptest::Pump();
  EXPECT_TRUE(main.GetViews().speakerTest);
  auto* page = dynamic_cast<CWndSpkTest*>(main.GetSpeakerTestPage());
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->IsWindowVisible());
  EXPECT_EQ(page->GetMode(), 8);
}

}  // namespace
}  // namespace dsplisttest
