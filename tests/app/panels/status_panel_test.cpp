// The status panel on the simulated device: what it shows follows the device
// and its listener events (volume, DSP modes, EQ preset, outputs, application
// mode), its slide out and in step by step on the virtual clock, its places
// from the skin's Position.ini files, its buttons and logo link (web
// addresses only), the converter screen, and its picture on screen.
#include "app/panels/status_panel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/device/app_mode.h"
#include "app/device/dev_event_instance.h"
#include <ksim/clock.h>
#include <pcsim/ks_client.h>

#include "tests/app/panels/status_panel_fixture.h"
#include "tools/default-skin/skin_files.h"
#include "tools/kestrel-sim/render_pin.h"

namespace {

// The default skin's panel picture: the panel's size.
CSize SkinPanelSize() {
  for (const skin::SkinImage& image : skin::DefaultSkinImages()) {
    if (std::string(image.path) == "Status\\USB\\StatusPanel.jpg") return CSize(image.width, image.height);
  }
  return CSize(0, 0);
}

using apptest::Pump;

// Records where the panel went and when, on the virtual clock.
struct Move {
  int x, y;
  DWORD tick;
};

class TracedPanel : public paneltest::StandAlonePanel {
 public:
  using paneltest::StandAlonePanel::StandAlonePanel;
  std::vector<Move> moves;
  using CStatusPanel::Paint;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_MOVE) {
      moves.push_back({static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam)), GetTickCount()});
    }
    return CStatusPanel::WindowProc(message, wParam, lParam);
  }
};

class StatusPanelViewTest : public paneltest::StatusPanelTest {
 protected:
  TracedPanel& OpenTraced() {
    auto* panel = new TracedPanel(&owner);
    panel_.reset(panel);
    EXPECT_TRUE(panel->Create(&owner));
    panel->ShowWindow(SW_SHOWNOACTIVATE);
    apptest::Pump();
    return *panel;
  }
  // True when the panel has asked for exactly its content to be repainted.
  bool ContentInvalidated() {
    CRect update;
    const bool any = ::GetUpdateRect(panel_->m_hWnd, &update, FALSE) != FALSE;
    return any && update == panel_->ContentRect();
  }
  void Validate() { ::ValidateRect(panel_->m_hWnd, nullptr); }
  static void Click(CWnd& panel, UINT id) { panel.SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }
};

TEST_F(StatusPanelViewTest, FollowsTheDeviceThroughItsListenerEvents) {
  ASSERT_TRUE(device()->KVSUP_W_SetSpkData(4));
  ASSERT_TRUE(device()->KVSUP_W_SetSpdifStatus(0));
  ASSERT_TRUE(device()->KVSUP_W_SetDolbyHeadphoneEnable(1));
  ASSERT_TRUE(device()->KVSUP_W_SetDolbyVirtualSpeakerEnable(0));
  ASSERT_TRUE(device()->KVSUP_W_SetNeoPCEnable(0));
  ASSERT_TRUE(device()->KVSUP_W_SetPrologic2XState(0));
  ASSERT_TRUE(device()->KVSUP_W_SetVSpeakerEnable(0));
  CStatusPanel& panel = OpenPanel();
  EXPECT_TRUE(panel.Modes().ActiveDspModeNames().empty());
  EXPECT_EQ(panel.AnalogText(), "2 Speakers");
  EXPECT_EQ(panel.SpdifText(), "None");

  CDevEventInstance* events = CDevEventInstance::GetInstance();
  const struct {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> dspModes;
    std::string spdif, analog;
  } steps[] = {
      // Headphones plugged: Dolby Headphone becomes available and is on.
      {"headphones", [&] { device()->KVSUP_W_SetSpkData(1), events->NotifyChangSpk(); },
       {"Dolby Headphone"}, "None", "Headphones "},
      {"virtual speaker", [&] { device()->KVSUP_W_SetVSpeakerEnable(1), events->NotifyDspFuncChange(); },
       {"Dolby Headphone", "7.1 Virtual Speaker"}, "None", "Headphones "},
      {"5.1 speakers", [&] { device()->KVSUP_W_SetSpkData(6), events->NotifyChangSpk(); },
       {"7.1 Virtual Speaker"}, "None", "6 Speakers"},
      // The live AC-3 encoder on S/PDIF: the analog line goes inactive.
      {"live encoder", [&] { device()->KVSUP_W_SetSpdifStatus(16), events->NotifySpdifChange(16); },
       {"Dolby Digital Live", "7.1 Virtual Speaker"}, "Dolby Digital Live", "6 Speakers"},
      {"7.1 speakers", [&] { device()->KVSUP_W_SetSpkData(7), events->NotifyChangSpk(); },
       {"Dolby Digital Live", "7.1 Virtual Speaker"}, "Dolby Digital Live", "8 Speakers"},
  };
  for (const auto& step : steps) {
    Validate();
    step.change();
    EXPECT_EQ(panel.Modes().ActiveDspModeNames(), step.dspModes) << step.what;
    EXPECT_EQ(panel.SpdifText(), step.spdif) << step.what;
    EXPECT_EQ(panel.AnalogText(), step.analog) << step.what;
    EXPECT_TRUE(ContentInvalidated()) << step.what << ": only the content is repainted";
  }
  EXPECT_EQ(panel.Modes().m_bAnalogTextActive, 0);

  // The equaliser page names its preset; another id changes nothing.
  Validate();
  events->NotifyEqText(nullptr, 11, "Rock");
  EXPECT_EQ(panel.Modes().m_strEqText, "Rock");
  EXPECT_TRUE(ContentInvalidated());
  events->NotifyEqText(nullptr, 12, "Jazz");
  EXPECT_EQ(panel.Modes().m_strEqText, "Rock");
  // The name stays through a refresh when the main window gives no preset source.
  events->NotifyChangSpk();
  EXPECT_EQ(panel.Modes().m_strEqText, "Rock");
}

TEST_F(StatusPanelViewTest, ApplicationModeFollowsTheMainWindowAndThePages) {
  CStatusPanel& panel = OpenPanel();
  ASSERT_EQ(panel.Modes().CurrentAppMode(), -1);
  Validate();
  panel.SelectAppMode(2, FALSE);
  EXPECT_EQ(panel.Modes().CurrentAppMode(), 2);
  EXPECT_TRUE(panel.Modes().AppMode(2).m_bSelected);
  EXPECT_EQ(ReadAppMode(), 2);
  EXPECT_TRUE(ContentInvalidated());
  // A page's hand-made DSP change leaves the mode.
  CDevEventInstance::GetInstance()->NotifyDspText(nullptr, -1, "");
  EXPECT_EQ(panel.Modes().CurrentAppMode(), -1);
  EXPECT_EQ(ReadAppMode(), -1);
  // The entries stand at the skin's APP_MODE_POS (120, 236), two by two.
  const CPoint at[] = {{120, 236}, {170, 236}, {120, 247}, {170, 247}};
  for (int id = 0; id < 4; ++id) EXPECT_EQ(panel.Modes().AppMode(id).m_rcText.TopLeft(), at[id]) << id;
}

// The window's end takes the entries with it; a notice that still arrives
// finds nothing to fill.
TEST_F(StatusPanelViewTest, TheWindowsEndEmptiesBothModeLists) {
  ASSERT_TRUE(device()->KVSUP_W_SetVSpeakerEnable(1));
  CStatusPanel& panel = OpenPanel();
  panel.SelectAppMode(2, FALSE);
  ASSERT_FALSE(panel.Modes().ActiveDspModeNames().empty());
  panel.DestroyWindow();
  EXPECT_TRUE(panel.Modes().ActiveDspModeNames().empty());
  CDevEventInstance::GetInstance()->NotifyChangSpk();
  CDevEventInstance::GetInstance()->NotifyDspText(nullptr, -1, "");
  EXPECT_TRUE(panel.Modes().ActiveDspModeNames().empty());
  EXPECT_EQ(panel.Modes().CurrentAppMode(), -1);
}

TEST_F(StatusPanelViewTest, VolumeStickFollowsTheMainWindow) {
  CStatusPanel& panel = OpenPanel();
  EXPECT_EQ(panel.VolumeMaximum(), 100) << "Windows 7";
  // The default skin's stick is 96 pixels high.
  const struct {
    int volume, filled;
  } cases[] = {{50, 48}, {0, 0}, {100, 96}, {1, 0}, {99, 95}, {150, 96}, {-5, 0}};
  for (const auto& c : cases) EXPECT_EQ(panel.FilledStickHeight(c.volume), c.filled) << c.volume;
  Validate();
  panel.InvalidateContent(FALSE);
  EXPECT_TRUE(ContentInvalidated());
}

// A chip whose engine carries the smart volume.
class StatusPanelSmartVolumeTest : public StatusPanelViewTest {
 protected:
  const kestrel::sim::FamilyChoice& Family() override { return *kestrel::sim::FindFamily("9133"); }
};

TEST_F(StatusPanelSmartVolumeTest, SmartVolumeMarkFollowsTheSwitch) {
  ASSERT_TRUE(device()->KVSUP_W_SetSmartVolumeEnable(1));
  CStatusPanel& panel = OpenPanel();
  EXPECT_TRUE(panel.IsSmartVolumeAvailable());
  EXPECT_TRUE(panel.IsSmartVolumeOn()) << "read from the device at start";
  Validate();
  panel.SetSmartVolumeOn(FALSE);
  EXPECT_FALSE(panel.IsSmartVolumeOn());
  EXPECT_TRUE(ContentInvalidated());
}

TEST_F(StatusPanelViewTest, SmartVolumeIsNotShownWhenTheDeviceHasNone) {
  int on = 0;
  ASSERT_FALSE(device()->KVSUP_W_GetSmartVolumeEnable(&on)) << "the R307B's engine has no smart volume";
  CStatusPanel& panel = OpenPanel();
  EXPECT_FALSE(panel.IsSmartVolumeAvailable());
}

TEST_F(StatusPanelViewTest, OutputTextsByIndexKindFrontPanelAndLanguage) {
  const struct {
    int mode, index;
  } map[] = {{4, 7}, {16, 5}, {32, 6}, {256, 0}, {0, 9}, {8, 9}, {-1, 9}};
  for (const auto& m : map) EXPECT_EQ(CStatusPanel::MapSpdifMode(m.mode), m.index) << m.mode;
  CStatusPanel& panel = OpenPanel();
  const struct {
    int spdifMode;
    const char* text;
  } spdif[] = {{256, "PCM"}, {16, "Dolby Digital Live"}, {32, "DTS Connect"}, {0, "None"}};
  for (const auto& c : spdif) {
    ASSERT_TRUE(device()->KVSUP_W_SetSpdifStatus(c.spdifMode));
    panel.RefreshPanel();
    EXPECT_EQ(panel.SpdifText(), c.text) << c.spdifMode;
  }
  // The analog line follows the speakers.
  const struct {
    int speakers;
    const char* text;
  } analog[] = {{1, "Headphones "}, {4, "2 Speakers"}, {3, "4 Speakers"}, {6, "6 Speakers"},
                {7, "8 Speakers"}, {0x140004, "2 Speakers"}};
  for (const auto& c : analog) {
    ASSERT_TRUE(device()->KVSUP_W_SetSpkData(c.speakers));
    panel.RefreshPanel();
    EXPECT_EQ(panel.AnalogText(), c.text) << c.speakers;
  }
  // "FP " while the front panel serves headphones or stereo; cut at 18
  // characters; no blank on Japanese systems.
  const struct {
    int kind;
    BOOL frontPanel;
    bool japanese;
    const char* text;
  } texts[] = {
      {0, TRUE, false, "FP Headphones "},      {1, TRUE, false, "FP 2 Speakers"}, {2, TRUE, false, "4 Speakers"},
      {4, TRUE, false, "8 Speakers"},     {1, TRUE, true, "FP 2Speakers"},   {3, FALSE, true, "6Speakers"},
      {7, FALSE, false, "2 Speakers"},      {-1, FALSE, false, "2 Speakers"},
  };
  for (const auto& t : texts) {
    EXPECT_EQ(CStatusPanel::MakeAnalogText(t.kind, t.frontPanel, t.japanese), t.text) << t.kind;
  }
}

TEST_F(StatusPanelViewTest, JapaneseSystemsJoinTheAnalogTextWithoutABlank) {
  w32sim::SetSystemDefaultLcid(0x0411);
  CStatusPanel& panel = OpenPanel();
  ASSERT_TRUE(device()->KVSUP_W_SetSpkData(6));
  panel.RefreshPanel();
  const std::string text = panel.AnalogText();
  w32sim::SetSystemDefaultLcid(0x0409);
  EXPECT_EQ(text, "6Speakers");
}

TEST_F(StatusPanelViewTest, SlidesOutAndInIn37StepsOfThreeMilliseconds) {
  TracedPanel& panel = OpenTraced();
  ASSERT_FALSE(panel.IsOpen());
  // Closed, it sits behind the owner at the skin's offset (7, 11).
  const CRect closed = WindowRect(panel);
  EXPECT_EQ(closed.TopLeft(), CPoint(kOwnerX - 7, kOwnerY - 11));
  const CRect ownerBefore = WindowRect(owner);

  for (const BOOL open : {TRUE, FALSE}) {
    panel.moves.clear();
    const CRect start = WindowRect(panel);
    const int d = open ? -253 : 253;
    // A click made during the slide is dropped with the others.
    panel.PostMessage(WM_LBUTTONDOWN, 0, MAKELPARAM(5, 5));
    const DWORD before = GetTickCount();
    Click(panel, IDC_STATUS_MENU);
    ASSERT_EQ(panel.moves.size(), 38u);
    for (int i = 1; i <= 37; ++i) {
      const Move& m = panel.moves[i - 1];
      EXPECT_EQ(m.x, start.left) << i;
      EXPECT_EQ(m.y, start.top + i * d / 40) << i;
      EXPECT_EQ(m.tick - before, static_cast<DWORD>(3 * (i - 1))) << i << ": each step follows a 3 ms sleep";
    }
    EXPECT_EQ(panel.moves.back().y, start.top + d);
    EXPECT_EQ(GetTickCount() - before, 37u * 3);
    EXPECT_EQ(panel.IsOpen(), open);
    EXPECT_EQ(ReadSetting("CUSTOMER", "STATUS_PANEL_OPEN"), open ? "true" : "false");
    EXPECT_EQ(WindowRect(owner), ownerBefore) << "the slide moves no owner";
    MSG msg;
    EXPECT_FALSE(PeekMessageA(&msg, panel.m_hWnd, WM_MOUSEFIRST, 0x20D, PM_NOREMOVE));
  }
  EXPECT_EQ(WindowRect(panel), closed);
}

TEST_F(StatusPanelViewTest, PanelAndOwnerMoveTogetherOpenOrClosed) {
  TracedPanel& panel = OpenTraced();
  panel.SetOpen(TRUE);
  // The owner moved: the panel follows, the expand distance higher while open.
  owner.SetWindowPos(nullptr, 300, 500, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  panel.FollowOwner(WindowRect(owner));
  EXPECT_EQ(WindowRect(panel).TopLeft(), CPoint(293, 489 - 253));
  EXPECT_EQ(WindowRect(owner).TopLeft(), CPoint(300, 500)) << "following moves no owner back";
  // A minimised owner (far off screen) leaves the panel where it is.
  panel.FollowOwner(CRect(-32000, -32000, -31840, -31970));
  EXPECT_EQ(WindowRect(panel).TopLeft(), CPoint(293, 489 - 253));
  // The panel dragged: the owner comes along.
  panel.SetWindowPos(nullptr, 100, 50, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  apptest::Pump();
  EXPECT_EQ(WindowRect(owner).TopLeft(), CPoint(107, 50 + 11 + 253));
}

TEST_F(StatusPanelViewTest, StartsOpenWhenItWasLeftOpen) {
  WriteSetting("CUSTOMER", "STATUS_PANEL_OPEN", "true");
  CStatusPanel& panel = OpenPanel();
  EXPECT_TRUE(panel.IsOpen());
  EXPECT_EQ(WindowRect(owner).TopLeft(), CPoint(kOwnerX, kOwnerY + 130)) << "the main window makes room";
  EXPECT_EQ(WindowRect(panel).TopLeft(), CPoint(kOwnerX - 7, kOwnerY + 130 - 11 - 253));
}

TEST_F(StatusPanelViewTest, PositionFilesOverrideTheDefaults) {
  const struct {
    const char* what;
    std::string skinIni, statusIni;
    int expand;
    CPoint offset, volume, dspMode, eq, output, appMode;
    CRect meter;
  } cases[] = {
      {"no files", "", "", 253, {7, 11}, {83, 90}, {120, 90}, {120, 90}, {120, 206}, {120, 236}, {170, 48, 490, 235}},
      {"every key",
       "[POS]\r\nSTATUS_PANEL_EXPAND_Y=200\r\nSTATUS_PANEL_OFFSET=9,13\r\n",
       "[POS]\r\nVOLUME_POS=70,80\r\nDSP_MODE_POS=130,85\r\nEQ_EFFECT_POS=130,180\r\nOUTPUT_DEVICE_POS=130,200\r\n"
       "APP_MODE_POS=130,230\r\nSPECTRUM_POS=280,60,450,230\r\n",
       200, {9, 13}, {70, 80}, {130, 85}, {130, 180}, {130, 200}, {130, 230}, {280, 60, 450, 230}},
      // Zero, negative, malformed and incomplete values keep the defaults.
      {"bad values",
       "[POS]\r\nSTATUS_PANEL_EXPAND_Y=0\r\nSTATUS_PANEL_OFFSET=0,13\r\n",
       "[POS]\r\nVOLUME_POS=-1,80\r\nDSP_MODE_POS=130\r\nEQ_EFFECT_POS=a,b\r\nOUTPUT_DEVICE_POS=1,2,3\r\n"
       "APP_MODE_POS=\r\nSPECTRUM_POS=280,60,250,230\r\n",
       253, {7, 11}, {83, 90}, {120, 90}, {120, 90}, {120, 206}, {120, 236}, {170, 48, 490, 235}},
      {"negative expand", "[POS]\r\nSTATUS_PANEL_EXPAND_Y=-5\r\n", "[POS]\r\nSPECTRUM_POS=1,2,3\r\n", 253, {7, 11},
       {83, 90}, {120, 90}, {120, 90}, {120, 206}, {120, 236}, {170, 48, 490, 235}},
  };
  for (const auto& c : cases) {
    const std::string skin = settings()->SkinFolder();
    DeleteFileA((skin + "Position.ini").c_str());
    DeleteFileA((skin + "Status\\Position.ini").c_str());
    if (!c.skinIni.empty()) WriteSkinText("Position.ini", c.skinIni);
    if (!c.statusIni.empty()) WriteSkinText("Status\\Position.ini", c.statusIni);
    CStatusPanel& panel = OpenPanel();
    EXPECT_EQ(panel.ExpandDistance(), c.expand) << c.what;
    EXPECT_EQ(panel.OwnerOffset(), c.offset) << c.what;
    EXPECT_EQ(panel.VolumePos(), c.volume) << c.what;
    EXPECT_EQ(panel.DspModePos(), c.dspMode) << c.what;
    EXPECT_EQ(panel.EqEffectPos(), c.eq) << c.what;
    EXPECT_EQ(panel.OutputPos(), c.output) << c.what;
    EXPECT_EQ(panel.AppModePos(), c.appMode) << c.what;
    EXPECT_EQ(panel.MeterRect(), c.meter) << c.what;
    EXPECT_EQ(CRect(panel.Meter().Rect()), c.meter) << c.what;
    EXPECT_EQ(panel.Modes().AppMode(3).m_rcText.TopLeft(), c.appMode + CPoint(50, 11)) << c.what;
    EXPECT_EQ(WindowRect(panel).TopLeft(), CPoint(kOwnerX, kOwnerY) - c.offset) << c.what;
    ClosePanel();
  }
}

TEST_F(StatusPanelViewTest, ButtonsSitAtTheirPlacesAndReachTheMainWindow) {
  CStatusPanel& panel = OpenPanel();
  CRect client;
  panel.GetClientRect(&client);
  const CSize size = SkinPanelSize();
  EXPECT_EQ(client.Size(), size) << "the skin's panel picture";
  const int w = size.cx, h = size.cy;
  const struct {
    UINT id;
    CRect at;
  } buttons[] = {
      {IDC_STATUS_CLOSE, {w - 15 - 27, 8, w - 15, 35}},
      {IDC_STATUS_MINIMIZE, {w - 15 - 27 - 29, 8, w - 15 - 29, 35}},
      {IDC_STATUS_INFO, {w - 15 - 27 - 58, 8, w - 15 - 58, 35}},
      {IDC_STATUS_MENU, {w - 16 - 27, h - 10 - 27, w - 16, h - 10}},
      {IDC_STATUS_WEB_LINK, {12, 12, 64, 64}},
  };
  for (const auto& b : buttons) {
    CWnd* button = panel.GetDlgItem(b.id);
    ASSERT_NE(button, nullptr) << b.id;
    CRect r;
    button->GetWindowRect(&r);
    panel.ScreenToClient(&r);
    EXPECT_EQ(r, b.at) << b.id;
    EXPECT_TRUE(button->IsWindowVisible()) << b.id;
  }
  // Close, minimise and information go on to the main window; IDOK is swallowed.
  for (UINT id : std::vector<UINT>{IDC_STATUS_CLOSE, IDC_STATUS_MINIMIZE, IDC_STATUS_INFO, IDOK}) Click(panel, id);
  EXPECT_EQ(owner.commands, (std::vector<UINT>{IDC_STATUS_CLOSE, IDC_STATUS_MINIMIZE, IDC_STATUS_INFO}));
  EXPECT_TRUE(::IsWindow(panel.m_hWnd));
}

TEST_F(StatusPanelViewTest, LogoOpensOnlyAWebAddress) {
  const struct {
    const char* configured;  // nullptr: no [WEB] Website
    const char* opened;      // empty: nothing started
  } cases[] = {
      {nullptr, "http://www.orvane.com"},
      {"http://www.example.com/support", "http://www.example.com/support"},
      {"https://www.example.com", "https://www.example.com"},
      {"www.example.com", "http://www.example.com"},
      {"C:\\Windows\\system32\\calc.exe", ""},
      {"javascript:alert(1)", ""},
      {"www.example.com\" & calc", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    WriteSetting("WEB", "Website", c.configured);
    w32sim::ClearLaunchRequests();
    CStatusPanel& panel = OpenPanel();
    Click(panel, IDC_STATUS_WEB_LINK);
    const std::vector<w32sim::LaunchRequest> launched = w32sim::LaunchRequests();
    const std::string what = c.configured ? c.configured : "(none)";
    if (*c.opened == '\0') {
      EXPECT_TRUE(launched.empty()) << what;
    } else {
      ASSERT_EQ(launched.size(), 1u) << what;
      EXPECT_EQ(launched[0].call, "ShellExecute");
      EXPECT_EQ(launched[0].operation, "open");
      EXPECT_EQ(launched[0].file, c.opened) << what;
      EXPECT_EQ(launched[0].show, SW_SHOWDEFAULT);
    }
    ClosePanel();
  }
}

TEST_F(StatusPanelViewTest, ConverterScreenLocksTheArrowAndTheLogo) {
  TracedPanel& panel = OpenTraced();
  panel.SetOpen(TRUE);
  const CRect open = WindowRect(panel);
  // The converter starts while the panel is open: it slides in.
  settings()->SetConverterFlag(1);
  CDevEventInstance::GetInstance()->NotifyConverterChange();
  EXPECT_FALSE(panel.IsOpen());
  EXPECT_EQ(WindowRect(panel).top, open.top + 253);
  // Neither the arrow nor the logo does anything now.
  Click(panel, IDC_STATUS_MENU);
  Click(panel, IDC_STATUS_WEB_LINK);
  EXPECT_FALSE(panel.IsOpen());
  EXPECT_TRUE(w32sim::LaunchRequests().empty());
  // The converter screen replaces the content: its blue picture at (64, 64).
  panel.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  w32sim::WindowImage image;
  ASSERT_TRUE(w32sim::CaptureWindow(panel.m_hWnd, &image));
  const uint32_t blue = image.At(70, 240);
  EXPECT_GT(static_cast<int>(blue & 0xFF), static_cast<int>((blue >> 16) & 0xFF) + 40) << std::hex << blue;
  // Off again: the arrow works.
  settings()->SetConverterFlag(0);
  CDevEventInstance::GetInstance()->NotifyConverterChange();
  Click(panel, IDC_STATUS_MENU);
  EXPECT_TRUE(panel.IsOpen());
}

// Pixels of a box of the panel's picture that match `test`.
int CountPixels(const w32sim::WindowImage& image, const CRect& box, const std::function<bool(uint32_t)>& test) {
  int count = 0;
  for (int y = box.top; y < box.bottom; ++y) {
    for (int x = box.left; x < box.right; ++x) count += test(image.At(x, y)) ? 1 : 0;
  }
  return count;
}
bool IsRed(uint32_t c) { return ((c >> 16) & 0xFF) > 180 && ((c >> 8) & 0xFF) < 80 && (c & 0xFF) < 80; }
bool IsOrange(uint32_t c) {
  const int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
  return r > 170 && g > 80 && g < 170 && b < 90;
}

// The opened panel as the screen shows it. For a person to look at:
// STATUS_PANEL_PNG saves the panel's picture there; with an X display
// (xvfb-run) STATUS_PANEL_SCREEN_PNG saves the X screen showing it.
TEST_F(StatusPanelViewTest, OpenedPanelOnScreen) {
  ASSERT_TRUE(device()->KVSUP_W_SetSpkData(1));
  ASSERT_TRUE(device()->KVSUP_W_SetDolbyHeadphoneEnable(1));
  ASSERT_TRUE(device()->KVSUP_W_SetSpdifStatus(16));
  TracedPanel& panel = OpenTraced();
  panel.SetMasterVolume(60, TRUE);
  panel.SetOpen(TRUE);
  panel.SelectAppMode(1, FALSE);
  CDevEventInstance::GetInstance()->NotifyEqText(nullptr, 11, "Rock");
  // A tone plays while the meter reads a few times.
  std::string error;
  auto client = kestrel::sim::OpenRenderClient(machine_, 2, 48000, &error);
  ASSERT_TRUE(client) << error;
  client->SetSource(pcsim::BufferSource(paneltest::StereoTone(1000, 0.5, 1), true));
  ASSERT_EQ(client->SetState(KSSTATE_RUN), STATUS_SUCCESS);
  for (int i = 0; i < 4; ++i) {
    ksim::Advance(std::chrono::milliseconds(150));
    apptest::Pump();
  }
  client->SetState(KSSTATE_STOP);
  client.reset();
  panel.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  w32sim::WindowImage image;
  ASSERT_TRUE(w32sim::CaptureWindow(panel.m_hWnd, &image));
  if (const char* png = std::getenv("STATUS_PANEL_PNG")) {
    EXPECT_TRUE(w32sim::SaveWindowPng(panel.m_hWnd, png));
  }
  const char* screen = std::getenv("STATUS_PANEL_SCREEN_PNG");
  if (screen != nullptr && w32sim::StartPresenter()) {
    EXPECT_TRUE(w32sim::PresenterSync());
    EXPECT_TRUE(w32sim::SaveScreenPng(screen));
    w32sim::StopPresenter();
  }

  // The skin's size, its corners cut by the mask.
  EXPECT_EQ(image.width, SkinPanelSize().cx);
  EXPECT_EQ(image.height, SkinPanelSize().cy);
  EXPECT_EQ(image.At(0, 0) >> 24, 0u) << "cut by the mask";
  EXPECT_EQ(image.At(255, 145) >> 24, 0xFFu);
  // "Mute" in red above the stick at (83, 90); no red elsewhere in the content.
  const CRect mute(79, 74, 110, 88);
  EXPECT_GT(CountPixels(image, mute, IsRed), 10);
  EXPECT_EQ(CountPixels(image, CRect(67, 100, 462, 267), IsRed), 0);
  // The lit part of the stick: 60 % of it, from the bottom.
  const int filledTop = 90 + 96 - 58;
  EXPECT_GT(CountPixels(image, CRect(83, filledTop + 2, 95, 186), IsOrange), 0);
  // Orange text at the DSP mode place ("Dolby Headphone"), the selected
  // application mode (MUSIC at 170, 236) and the EQ line.
  EXPECT_GT(CountPixels(image, CRect(120, 90, 220, 101), IsOrange), 10);
  EXPECT_GT(CountPixels(image, CRect(170, 236, 210, 246), IsOrange), 5);
  EXPECT_EQ(CountPixels(image, CRect(120, 236, 165, 246), IsOrange), 0) << "MOVIE is not selected";
  EXPECT_GT(CountPixels(image, CRect(120, 190, 160, 204), IsOrange), 5);
  // The meter (the skin's 290, 67 - 460, 235): the 1 kHz bar lit high, the 31 Hz bar not.
  const int barTop = 235 - 20 * 7;
  EXPECT_GT(CountPixels(image, CRect(290 + 5 * 15, barTop, 290 + 5 * 15 + 7, barTop + 40), IsOrange), 20);
  EXPECT_EQ(CountPixels(image, CRect(290, barTop, 297, 235), IsOrange), 0);
}

}  // namespace
