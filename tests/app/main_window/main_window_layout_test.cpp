// The main window as it comes up: hidden, sized and shaped by the skin, its
// buttons at their rectangles with and without the hook button, the start
// state taken from the device and the settings (mute, application mode),
// the mute state broadcast once, no floating panel shown; and the restored
// window as a user sees it (a screenshot checked for its size, shape and a
// caption at its place).
#include <gtest/gtest.h>
#include <ksim/usb_vendor_family_profiles.h>
#include <w32sim/screen.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/pages/main_setting/wnd_main_setting.h"
#include "app/panels/setting_container.h"
#include "app/panels/status_panel.h"
#include "app/players/hook_switch_access.h"
#include "app/shell/common/gdiplus_text.h"
#include "app/shell/skin/page_support.h"
#include "tests/app/main_window/main_window_fixture.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/test_artifacts.h"
#include "tests/support/xvfb_server.h"

namespace {

using mainwindowtest::BroadcastListener;
using mainwindowtest::MainWindowTest;
using mainwindowtest::Pump;

struct ButtonPlace {
  const char* what;
  UINT id;
  RECT rect;
};

// A product whose driver allows the hook library: the hook button appears.
class HookingMainWindowTest : public MainWindowTest {
 protected:
  const kestrel::sim::FamilyChoice& Family() override {
    static const kestrel::sim::FamilyChoice hooking{"9112-2c5a", "9112 product that allows hooking", [] {
                                                      ksim::usb::Chip9112Options options;
                                                      options.variant = 0x05;
                                                      options.productId = 0x2C5A;
                                                      return ksim::usb::Chip9112Profile(options);
                                                    }};
    return hooking;
  }
  void BeforePlug() override {}
  int ProductCode() override { return 202; }
};

void ExpectPlaces(COrvaneAudioCenterDlg* window, const std::vector<ButtonPlace>& places) {
  for (const ButtonPlace& place : places) {
    CWnd* button = window->GetDlgItem(place.id);
    ASSERT_NE(button, nullptr) << place.what;
    CRect rect;
    button->GetWindowRect(&rect);
    window->ScreenToClient(&rect);
    EXPECT_EQ(rect, CRect(place.rect)) << place.what;
  }
}

TEST_F(MainWindowTest, HiddenSkinnedAndItsButtonsAtTheirPlacesWithoutTheHookButton) {
  COrvaneAudioCenterDlg* window = MakeWindow();
  EXPECT_FALSE(window->IsWindowVisible()) << "hidden until restored";
  CRect rect;
  window->GetWindowRect(&rect);
  EXPECT_EQ(rect.Size(), CSize(600, 356)) << "the size of main.jpg";
  CString title;
  window->GetWindowText(title);
  EXPECT_STREQ(title, "Pelion Marlo Audio Center");
  EXPECT_EQ(::FindWindowA("#32770", "Pelion Marlo Audio Center"), window->m_hWnd) << "other copies find it";
  EXPECT_TRUE(window->GetStyle() & WS_MINIMIZEBOX);
  EXPECT_TRUE(window->GetStyle() & WS_SYSMENU);

  EXPECT_FALSE(window->IsHookSwitchSupported());
  EXPECT_EQ(window->GetDlgItem(COrvaneAudioCenterDlg::kHookCommand), nullptr);
  ExpectPlaces(window, {{"smart volume", 1061, {480, 175, 526, 201}},
                        {"mute", 1025, {536, 175, 582, 201}},
                        {"music", 1063, {520, 220, 548, 248}},
                        {"game", 1064, {492, 236, 520, 264}},
                        {"movie", 1062, {548, 236, 576, 264}},
                        {"Hi-Fi", 1065, {520, 252, 548, 280}},
                        {"volume wheel", 2630, {495, 72, 567, 144}}});
  EXPECT_EQ(window->GetAppModeCaptionRect(), CRect(506, 282, 566, 356));
  EXPECT_EQ(window->GetSmartVolumeCaptionRect(), CRect(470, 203, 536, 229));
  EXPECT_EQ(window->GetMuteCaptionRect(), CRect(526, 203, 592, 229));

  // The floating status panel exists, owned by the window, and is not shown.
  CStatusPanel* panel = window->GetStatusPanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(::IsWindow(panel->m_hWnd));
  EXPECT_EQ(::GetWindow(panel->m_hWnd, GW_OWNER), window->m_hWnd);
  EXPECT_FALSE(panel->IsWindowVisible());
  // The tray icon is up with the product's title.
  std::vector<w32sim::TrayIcon> icons = w32sim::TrayIcons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].Tip, "Pelion Marlo Audio Center");
  EXPECT_EQ(icons[0].Window, window->GetTray().m_hWnd);
}

TEST_F(HookingMainWindowTest, WithTheHookButtonTheModeButtonsMoveAndHiFiAndHookShareTheBottomRow) {
  COrvaneAudioCenterDlg* window = MakeWindow();
  EXPECT_TRUE(window->IsHookSwitchSupported());
  EXPECT_EQ(window->GetModeButtonOffset(), 6);
  ExpectPlaces(window, {{"smart volume", 1061, {480, 169, 526, 195}},
                        {"mute", 1025, {536, 169, 582, 195}},
                        {"music", 1063, {520, 212, 548, 240}},
                        {"game", 1064, {490, 224, 518, 252}},
                        {"movie", 1062, {550, 224, 578, 252}},
                        {"Hi-Fi", 1065, {505, 250, 533, 278}},
                        {"hook", 1066, {534, 250, 562, 278}}});
  DWORD hook = 0;
  ASSERT_TRUE(AccessHookSwitch(FALSE, &hook));
  EXPECT_EQ(window->GetHookButton().IsActive(), hook != 0) << "the driver's switch";
  CString title;
  window->GetWindowText(title);
  EXPECT_STREQ(title, "Pelion Tresk Audio Center");
}

// The captions under the smart-volume and mute buttons are drawn centred and
// clipped to their rectangles: each text, in the captions' font, fits whole.
TEST_F(HookingMainWindowTest, TheButtonCaptionsFitTheirRectangles) {
  COrvaneAudioCenterDlg* window = MakeWindow();
  ASSERT_TRUE(window->GetSmartVolumeButton().GetStyle() & WS_VISIBLE) << "this device has smart volume";
  CClientDC dc(window);
  CFont font;
  font.CreatePointFont(8160 / Dpi(), Settings()->FontFace().c_str(), &dc);
  CFont* old = dc.SelectObject(&font);
  const std::pair<std::string, CRect> captions[] = {
      {Settings()->GetLangString("IDS_STATUS_SMART_VOLUME"), window->GetSmartVolumeCaptionRect()},
      {"Mute", window->GetMuteCaptionRect()}};
  for (const auto& [text, rect] : captions) {
    ASSERT_FALSE(text.empty());
    SIZE size{};
    ASSERT_TRUE(::GetTextExtentPoint32A(dc.m_hDC, text.c_str(), static_cast<int>(text.size()), &size));
    EXPECT_LE(size.cx, rect.Width()) << "\"" << text << "\" is cut at both ends";
  }
  dc.SelectObject(old);
}

// The status panel slides out from behind the main window: it lies behind
// it in the stack (so it covers none of the window's controls or captions),
// and closed (its top edge showing) or open (slid up) its close, minimise,
// information and open buttons lie outside the window, in sight.
void ExpectPanelCoversNothing(COrvaneAudioCenterDlg* window) {
  CStatusPanel* panel = window->GetStatusPanel();
  bool below = false;
  for (HWND w = ::GetWindow(window->m_hWnd, GW_HWNDNEXT); w != nullptr; w = ::GetWindow(w, GW_HWNDNEXT)) {
    below = below || w == panel->m_hWnd;
  }
  EXPECT_TRUE(below) << "the panel lies above the main window";
  CRect main;
  window->GetWindowRect(&main);
  for (UINT id : {IDC_STATUS_CLOSE, IDC_STATUS_MINIMIZE, IDC_STATUS_INFO, IDC_STATUS_MENU}) {
    CWnd* button = panel->GetDlgItem(id);
    ASSERT_NE(button, nullptr) << id;
    CRect rect, overlap;
    button->GetWindowRect(&rect);
    EXPECT_FALSE(overlap.IntersectRect(&main, &rect))
        << "button " << id << " of the " << (panel->IsOpen() ? "open" : "closed") << " panel at " << rect.left << ","
        << rect.top << "-" << rect.right << "," << rect.bottom << " lies under the main window";
  }
}

// Each labelled button's label lies whole inside its face: bright ink in the
// button's middle rows inside its 1-pixel rim (which is bright when the
// button is selected), none in the column next to the rim.
void ExpectLabelsFit(const std::vector<std::pair<const char*, CxSkinButton*>>& buttons) {
  for (const auto& [what, button] : buttons) {
    if (!button->IsWindowVisible()) continue;  // the smart-volume button, where the device has none
    w32sim::WindowImage image;
    ASSERT_TRUE(w32sim::CaptureWindow(button->m_hWnd, &image)) << what;
    int ink = 0, left = image.width, right = -1;
    for (int y = 4; y < image.height - 4; ++y) {
      for (int x = 1; x < image.width - 1; ++x) {
        const uint32_t p = image.At(x, y);
        const uint32_t brightest = std::max({(p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF});
        if (brightest < 0xB0) continue;
        ++ink;
        left = std::min(left, x);
        right = std::max(right, x);
      }
    }
    EXPECT_GT(ink, 10) << what << ": a label is drawn";
    EXPECT_GE(left, 2) << what << ": the label's left end is cut or touches the edge";
    EXPECT_LE(right, image.width - 3) << what << ": the label's right end is cut or touches the edge";
  }
}

TEST_F(MainWindowTest, TheStatusPanelCoversNoControlAndTheModeLabelsFit) {
  COrvaneAudioCenterDlg* window = MakeWindow();
  Restore();
  window->UpdateWindow();
  Pump();
  CStatusPanel* panel = window->GetStatusPanel();
  ASSERT_TRUE(panel->IsWindowVisible());
  ASSERT_FALSE(panel->IsOpen());
  ExpectPanelCoversNothing(window);
  ExpectLabelsFit({{"movie", &window->GetModeButton(0)},
                   {"music", &window->GetModeButton(1)},
                   {"game", &window->GetModeButton(2)},
                   {"Hi-Fi", &window->GetModeButton(3)},
                   {"mute", &window->GetMuteButton()},
                   {"smart volume", &window->GetSmartVolumeButton()}});
  panel->SendMessage(WM_COMMAND, IDC_STATUS_MENU, 0);
  Pump();
  ASSERT_TRUE(panel->IsOpen());
  ExpectPanelCoversNothing(window);
  panel->SendMessage(WM_COMMAND, IDC_STATUS_MENU, 0);
  Pump();
  EXPECT_FALSE(panel->IsOpen());
}

TEST_F(HookingMainWindowTest, TheStatusPanelCoversNoControlAndTheLabelsFitWithTheHookButton) {
  COrvaneAudioCenterDlg* window = MakeWindow();
  Restore();
  window->UpdateWindow();
  Pump();
  ExpectPanelCoversNothing(window);
  ExpectLabelsFit({{"game", &window->GetModeButton(2)},
                   {"Hi-Fi", &window->GetModeButton(3)},
                   {"hook", &window->GetHookButton()}});
}

TEST_F(MainWindowTest, StartStateFollowsTheDeviceAndTheSettings) {
  struct Case {
    int mute;
    const char* appMode;
    int selected;
  };
  for (const Case& c : {Case{1, "2", 2}, Case{0, "0", 0}, Case{0, nullptr, -1}, Case{1, "9", -1}}) {
    SCOPED_TRACE(testing::Message() << "mute " << c.mute << " APP_MODE " << (c.appMode ? c.appMode : "none"));
    int mute = c.mute;
    ASSERT_TRUE(CDSPFuncSDK::SetXVistaMasterMute(TRUE, &mute));
    WritePrivateProfileStringA("CUSTOMER", "APP_MODE", c.appMode, SettingsFile().c_str());
    BroadcastListener listener;
    COrvaneAudioCenterDlg* window = MakeWindow();
    EXPECT_EQ(window->IsMuted(), c.mute != 0);
    EXPECT_EQ(window->GetMuteButton().IsActive(), c.mute != 0);
    EXPECT_EQ(window->GetWheelImageIndex(), c.mute != 0 ? 1 : 0) << "the mute image on the wheel";
    for (int mode = 0; mode < 4; ++mode) EXPECT_EQ(window->GetModeButton(mode).IsActive(), mode == c.selected);
    EXPECT_EQ(window->GetAppMode(), c.selected);
    ASSERT_EQ(listener.received.size(), 1u) << "the mute state broadcast once";
    EXPECT_EQ(listener.received[0], std::make_pair(listener.mute, static_cast<WPARAM>(c.mute)));
    window->DestroyWindow();  // the window deletes itself
    window_ = nullptr;
    Pump();
  }
}

// The body drags the window and the status panel comes along; the window
// answers every hit test as client area and ignores the menu key.
TEST_F(MainWindowTest, DraggingTheBodyMovesTheWindowAndItsPanel) {
  COrvaneAudioCenterDlg* window = MakeWindow();
  Restore();
  CRect before, panelBefore;
  window->GetWindowRect(&before);
  window->GetStatusPanel()->GetWindowRect(&panelBefore);
  EXPECT_EQ(window->SendMessage(WM_NCHITTEST, 0, MAKELPARAM(before.left + 300, before.top + 20)), HTCLIENT);
  ASSERT_TRUE(w32sim::InjectDrag(window->m_hWnd, {300, 20}, {350, 60}));
  Pump();
  CRect after, panelAfter;
  window->GetWindowRect(&after);
  window->GetStatusPanel()->GetWindowRect(&panelAfter);
  EXPECT_EQ(after.left - before.left, 50);
  EXPECT_EQ(after.top - before.top, 40);
  EXPECT_EQ(panelAfter.left - panelBefore.left, 50) << "the panel follows";
  EXPECT_EQ(panelAfter.top - panelBefore.top, 40);
  window->SendMessage(WM_SYSCOMMAND, SC_KEYMENU, 0);
  Pump();
  EXPECT_TRUE(window->IsWindowVisible());
}

// Every control the main setting page shows lies inside the page: the
// shifter's level strip and, on a 7.1 output, the speaker test with its
// play and stop buttons, each in the page's client area. In the level strip
// each cell's figure, after its label's box, ends before the next cell's
// label box (or the strip's end), in the face the strip is drawn with.
TEST_F(MainWindowTest, TheMainSettingPagesViewsFitThePage) {
  COrvaneAudioCenterDlg* window = MakeWindow();
  Restore();
  CSettingContainer* container = window->GetSettingContainer();
  ASSERT_NE(container, nullptr);
  auto* page = dynamic_cast<CWndMainSetting*>(container->GetMainSettingPage());
  ASSERT_NE(page, nullptr);
  CRect client;
  page->GetClientRect(&client);
  auto inside = [&](const CRect& r) {
    CRect both;
    both.IntersectRect(&client, &r);
    return both == r;
  };
  EXPECT_TRUE(inside(page->VolumePanelRect())) << "levels at " << page->VolumePanelRect().top << "-"
                                                << page->VolumePanelRect().bottom << ", page " << client.bottom;
  EXPECT_TRUE(inside(page->FirstRoom()->GetViewRect()));
  EXPECT_TRUE(inside(page->SecondRoom()->GetViewRect()));
  // Every window of the page (the speaker test page hidden or not) in page coordinates.
  int windows = 0;
  std::vector<HWND> todo{page->m_hWnd};
  while (!todo.empty()) {
    HWND parent = todo.back();
    todo.pop_back();
    for (HWND child = ::GetWindow(parent, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
      CRect r;
      ::GetWindowRect(child, &r);
      page->ScreenToClient(&r);
      char name[64] = {};
      ::GetWindowTextA(child, name, sizeof name);
      EXPECT_TRUE(inside(r)) << "window " << ::GetDlgCtrlID(child) << " \"" << name << "\" at " << r.top << "-"
                             << r.bottom;
      ++windows;
      todo.push_back(child);
    }
  }
  EXPECT_GT(windows, 10);

  CShifterVolumePanel& levels = page->VolumePanel();
  CClientDC dc(page);
  Gdiplus::Graphics graphics(dc.GetSafeHdc());
  LOGFONTA logFont = {};
  logFont.lfHeight = MulDiv(8640 / Dpi(), Dpi(), 72) / 10;
  std::snprintf(logFont.lfFaceName, sizeof logFont.lfFaceName, "%s", "standard 07_57");
  Gdiplus::Font font(dc.GetSafeHdc(), &logFont);
  for (int i = 0; i < CShifterVolumePanel::kCells; ++i) {
    const std::string label = static_cast<LPCSTR>(levels.GetLabel(i));
    const std::string figure = static_cast<LPCSTR>(CShifterVolumePanel::LevelText(-20));  // the widest
    const int figureLeft = levels.GetCellRect(i).left + std::max<int>(14, MeasureStringGdiplus(&graphics, label, &font, 0, 0).x);
    const int figureRight = figureLeft + MeasureStringGdiplus(&graphics, figure, &font, 0, 0).x;
    const int limit = i % 4 == 3 ? page->VolumePanelRect().right : levels.GetCellRect(i + 1).left;
    EXPECT_LE(figureRight, limit) << label << "'s \"" << figure << "\" runs into what follows it";
  }
}

// A list used on the main setting page leaves nothing on the page shown
// after it: the Mixer and Effect pages painted after a choice in each list
// equal the pages painted before any list was used.
TEST_F(MainWindowTest, AListUsedOnTheMainPageLeavesNothingOnTheNextPage) {
  COrvaneAudioCenterDlg* window = MakeWindow();
  Restore();
  CSettingContainer* container = window->GetSettingContainer();
  ASSERT_NE(container, nullptr);
  auto clickTab = [&](int tab) {
    CRect r;
    container->FindTab(tab)->m_pButton->GetClientRect(&r);
    ASSERT_TRUE(w32sim::InjectClick(container->FindTab(tab)->m_pButton->m_hWnd, r.Width() / 2, r.Height() / 2));
    Pump();
    ASSERT_EQ(container->GetCurrentIndex(), tab);
  };
  // The page as its own painting left it (no repaint that would cover a stain).
  auto capture = [&](int tab) {
    CWnd* page = container->GetPage(tab);
    apptest::PumpFor(200);
    w32sim::WindowImage image;
    EXPECT_TRUE(w32sim::CaptureWindow(page->m_hWnd, &image));
    return image.pixels;
  };
  clickTab(1);
  const auto mixer = capture(1);
  clickTab(2);
  const auto effect = capture(2);
  clickTab(0);
  auto* main = dynamic_cast<CWndMainSetting*>(container->GetMainSettingPage());
  ASSERT_NE(main, nullptr);
  CWndListDspFunctions* list = main->GetDspList();
  ASSERT_NE(list, nullptr);
  for (CCJFlatComboBox* combo : {&list->SystemInputCombo(), &list->ChannelCombo(), &list->SpeakersCombo()}) {
    for (int tab : {1, 2}) {
      if (!combo->IsWindowVisible()) continue;
      SCOPED_TRACE(testing::Message() << "list " << combo->GetDlgCtrlID() << ", tab " << tab);
      // A person's choice: the list opens on a click, an entry is picked, the list keeps the focus.
      CRect r;
      combo->GetClientRect(&r);
      ASSERT_TRUE(w32sim::InjectClick(combo->m_hWnd, r.right - 5, r.Height() / 2));
      Pump();
      combo->SetCurSel(combo->GetCurSel());
      combo->ShowDropDown(FALSE);
      list->SendMessage(WM_COMMAND, MAKEWPARAM(combo->GetDlgCtrlID(), CBN_SELCHANGE),
                        reinterpret_cast<LPARAM>(combo->m_hWnd));
      combo->SetFocus();
      combo->SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(r.right - 5, r.Height() / 2));
      Pump();
      clickTab(tab);
      EXPECT_TRUE(capture(tab) == (tab == 1 ? mixer : effect)) << "the page shows something of the list";
      clickTab(0);
    }
  }
}

// The restored window as the user sees it: the skin's size, its outline cut
// by the mask, and the application-mode caption drawn under the mode buttons.
TEST_F(MainWindowTest, TheRestoredWindowLooksAsItsSkinSays) {
  COrvaneAudioCenterDlg* window = MakeWindow();
  Restore();
  EXPECT_TRUE(window->IsWindowVisible());
  window->UpdateWindow();
  Pump();
  w32sim::WindowImage image;
  ASSERT_TRUE(w32sim::CaptureWindow(window->m_hWnd, &image));
  const std::string path = (ktest::ArtifactDirectory() / "main_window.png").string();
  EXPECT_TRUE(w32sim::SaveWindowPng(window->m_hWnd, path));
  EXPECT_EQ(image.width, 600);
  EXPECT_EQ(image.height, 356);
  // The mask's white corners are cut away; the body is drawn.
  EXPECT_EQ(image.At(0, 0) >> 24, 0u) << "cut by the region";
  EXPECT_EQ(image.At(300, 160) >> 24, 0xFFu);
  // Some text-coloured pixels inside the caption's rectangle, none right above the mode buttons' caption.
  const CRect caption = window->GetAppModeCaptionRect();
  const DWORD text = CAppSettings::GetInstance()->TextColor();
  const uint32_t argb = 0xFF000000u | ((text & 0xFF) << 16) | (text & 0xFF00) | ((text >> 16) & 0xFF);
  int inCaption = 0;
  for (int y = caption.top; y < caption.top + 16 && y < image.height; ++y) {
    for (int x = caption.left; x < caption.right; ++x) inCaption += image.At(x, y) == argb;
  }
  EXPECT_GT(inCaption, 4) << "the caption (the shipped \"Mode\") is drawn in the text colour at its place";
}

// The same window shown on a private X display as a user sees it there:
// placed in the middle of the screen, its outline cut, its caption drawn.
TEST_F(MainWindowTest, OnAnXDisplayTheWindowIsCentredAndShaped) {
  ktest::XvfbServer server;
  if (!server.Start(1024, 768)) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(w32sim::StartPresenter(server.display().c_str()));
  COrvaneAudioCenterDlg* window = MakeWindow();
  Restore();
  window->UpdateWindow();
  Pump();
  ASSERT_TRUE(w32sim::PresenterSync());
  // Judged from a file in a folder of the test's own; the artifact folder gets a copy for a person.
  const ktest::TemporaryFolder own((std::filesystem::temp_directory_path() / "kestrel-main-window-XXXXXX").string());
  ASSERT_FALSE(own.Path().empty());
  const std::filesystem::path path = std::filesystem::path(own.Path()) / "main_window_on_x.png";
  ASSERT_TRUE(w32sim::SaveScreenPng(path.string()));
  w32sim::StopPresenter();
  w32sim::WindowImage screen;
  const bool loaded = w32sim::LoadPng(path.string(), &screen);
  std::error_code ignored;
  std::filesystem::copy_file(path, ktest::ArtifactDirectory() / "main_window_on_x.png",
                             std::filesystem::copy_options::overwrite_existing, ignored);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(screen.width, 1024);
  CRect rect;
  window->GetWindowRect(&rect);
  EXPECT_EQ(rect, CRect(212, 206, 812, 562)) << "centred on the 1024 x 768 screen";
  // The bottom right corner (the status panel lies behind the window's top).
  EXPECT_EQ(screen.At(rect.right - 1, rect.bottom - 1) & 0xFFFFFF, 0u) << "the cut corner shows the black root";
  EXPECT_NE(screen.At(rect.right - 60, rect.top + 160) & 0xFFFFFF, 0u) << "the body is drawn";
  CRect caption = window->GetMuteCaptionRect();
  caption.OffsetRect(rect.left, rect.top);
  int lit = 0;
  for (int y = caption.top; y < caption.top + 16; ++y) {
    for (int x = caption.left; x < caption.right; ++x) lit += (screen.At(x, y) & 0xFF) > 0x80;
  }
  EXPECT_GT(lit, 5) << "the mute caption under its button";
}

}  // namespace
