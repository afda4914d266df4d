// The list view and tooltips through their MFC classes and injected input:
// rows with texts per column, selection by click and arrow keys, NM_DBLCLK
// to the parent, bad indexes refused; a tooltip shows its tool's text after
// the initial delay, whole in the font it draws with, and goes when the mouse
// leaves, relayed or not, to come back on the next hover; EnableToolTips asks
// the window for the text of the child under the mouse.
#include <afxcmn.h>
#include <gtest/gtest.h>
#include <w32sim/screen.h>

#include <cstring>
#include <string>

#include "tests/support/user_fixture.h"

namespace {

class CListPanel : public CWnd {
 public:
  CListCtrl list;
  CButton play;
  std::vector<std::string> log;

 protected:
  int OnCreate(LPCREATESTRUCT) {
    list.Create(WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS, CRect(0, 0, 200, 120), this, 800);
    play.Create("Play", WS_CHILD | WS_VISIBLE, CRect(0, 150, 80, 170), this, 801);
    return 0;
  }
  void OnDblClk(NMHDR* header, LRESULT*) {
    log.push_back("dblclk row " + std::to_string(reinterpret_cast<NMITEMACTIVATE*>(header)->iItem));
  }
  BOOL OnNeedText(UINT, NMHDR* header, LRESULT*) {
    auto* info = reinterpret_cast<NMTTDISPINFOA*>(header);
    const int id = ::GetDlgCtrlID(reinterpret_cast<HWND>(header->idFrom));
    std::snprintf(info->szText, sizeof info->szText, "tip for %d", id);
    log.push_back("asked for " + std::to_string(id));
    return TRUE;
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CListPanel, CWnd)
  ON_WM_CREATE()
  ON_NOTIFY(NM_DBLCLK, 800, &CListPanel::OnDblClk)
  ON_NOTIFY_EX(TTN_NEEDTEXT, 0, &CListPanel::OnNeedText)
END_MESSAGE_MAP()

class CommonControlsTest : public ktest::UserTest {
 protected:
  void SetUp() override {
    ktest::UserTest::SetUp();
    ASSERT_TRUE(panel_.CreateEx(0, nullptr, "panel", WS_POPUP | WS_VISIBLE, CRect(100, 100, 400, 300), nullptr, 0));
  }
  void TearDown() override {
    panel_.DestroyWindow();
    CWnd::DeleteTempMap();
    ktest::UserTest::TearDown();
  }
  // The thread loop's way: each message offered for the tooltips, then dispatched.
  void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      CWnd::RelayToolTipMessage(&msg);
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
  void PumpFor(DWORD ms) {
    const DWORD end = GetTickCount() + ms;
    while (GetTickCount() < end) {
      Pump();
      MsgWaitForMultipleObjects(0, nullptr, FALSE, end - GetTickCount(), QS_ALLINPUT);
    }
    Pump();
  }
  CListPanel panel_;
};

TEST_F(CommonControlsTest, ListRowsAreKeptAndChosenByClicksAndKeys) {
  CListCtrl& list = panel_.list;
  EXPECT_EQ(list.InsertColumn(0, "Program", LVCFMT_LEFT, 120), 0);
  EXPECT_EQ(list.InsertColumn(1, "Path", LVCFMT_LEFT, 80), 1);
  const char* programs[][2] = {{"player.exe", "C:\\Apps"}, {"game.exe", "D:\\Games"}, {"radio.exe", "C:\\Radio"}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(list.InsertItem(i, programs[i][0]), i);
    EXPECT_TRUE(list.SetItemText(i, 1, programs[i][1]));
  }
  EXPECT_EQ(list.GetItemCount(), 3);
  EXPECT_EQ(list.GetItemText(1, 1), "D:\\Games");
  EXPECT_EQ(list.GetSelectionMark(), -1);
  // Rows are 16 pixels under a 20-pixel header: the second row.
  w32sim::InjectDoubleClick(list.m_hWnd, 30, 20 + 16 + 5);
  Pump();
  EXPECT_EQ(list.GetSelectionMark(), 1);
  EXPECT_EQ(list.GetNextItem(-1, LVNI_SELECTED), 1);
  list.UpdateWindow();
  w32sim::WindowImage image;
  ASSERT_TRUE(w32sim::CaptureWindow(list.m_hWnd, &image));
  const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
  const uint32_t selected = 0xFF000000u | (GetRValue(highlight) << 16) | (GetGValue(highlight) << 8) | GetBValue(highlight);
  EXPECT_EQ(image.At(195, 20 + 16 + 8), selected);  // the chosen row, right of its texts
  EXPECT_NE(image.At(195, 20 + 8), selected);
  w32sim::InjectKey(list.m_hWnd, VK_DOWN);
  Pump();
  EXPECT_EQ(list.GetNextItem(-1, LVNI_SELECTED), 2);
  EXPECT_EQ(list.GetItemState(1, LVIS_SELECTED), 0u);  // one row at a time
  EXPECT_TRUE(list.DeleteItem(2));
  EXPECT_EQ(list.GetSelectionMark(), -1);
  EXPECT_FALSE(list.DeleteItem(5));
  EXPECT_FALSE(list.SetItemText(-1, 0, "x"));
  EXPECT_EQ(list.GetItemText(7, 0), "");
  EXPECT_EQ(panel_.log, (std::vector<std::string>{"dblclk row 1"}));
}

TEST_F(CommonControlsTest, TooltipsShowAfterTheDelayAndAskForTheirText) {
  CToolTipCtrl tips;
  ASSERT_TRUE(tips.Create(&panel_));
  EXPECT_NE(::GetWindowLongA(tips.m_hWnd, GWL_EXSTYLE) & WS_EX_TOOLWINDOW, 0)
      << "a tip is a tool window (off the task bar, no window manager's) from the start";
  const CRect area(0, 130, 100, 150);
  EXPECT_TRUE(tips.AddTool(&panel_, "Volume", &area, 7));
  EXPECT_EQ(tips.GetToolCount(), 1);
  tips.Activate(TRUE);
  MSG move{panel_.m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(10, 140), 0, {}};
  tips.RelayEvent(&move);
  PumpFor(200);
  EXPECT_FALSE(tips.IsWindowVisible());  // still within the initial delay
  PumpFor(400);
  EXPECT_TRUE(tips.IsWindowVisible());
  CString text;
  tips.GetWindowText(text);
  EXPECT_EQ(text, "Volume");
  move.lParam = MAKELPARAM(150, 10);  // off the tool
  tips.RelayEvent(&move);
  EXPECT_FALSE(tips.IsWindowVisible());
  tips.DestroyWindow();

  // A window's own tooltips: the child under the mouse, its text asked for.
  ASSERT_TRUE(panel_.EnableToolTips(TRUE));
  w32sim::InjectMouseMove(panel_.play.m_hWnd, 10, 10);
  PumpFor(600);
  HWND shown = nullptr;
  for (HWND w = FindWindowExA(nullptr, nullptr, TOOLTIPS_CLASSA, nullptr); w != nullptr;
       w = FindWindowExA(nullptr, w, TOOLTIPS_CLASSA, nullptr)) {
    if (IsWindowVisible(w)) shown = w;
  }
  ASSERT_NE(shown, nullptr);
  char tip[32];
  GetWindowTextA(shown, tip, sizeof tip);
  EXPECT_STREQ(tip, "tip for 801");
  EXPECT_EQ(panel_.log, (std::vector<std::string>{"asked for 801"}));
}

// The pixels `text` leaves on the tip's background, drawn alone in `font` on a canvas of its own.
int TextPixels(HFONT font, const char* text) {
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  SelectObject(dc, font);
  SIZE extent{};
  GetTextExtentPoint32A(dc, text, static_cast<int>(std::strlen(text)), &extent);
  const int width = extent.cx + 40, height = extent.cy + 20;
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ old = SelectObject(dc, bitmap);
  RECT all{0, 0, width, height};
  FillRect(dc, &all, GetSysColorBrush(COLOR_INFOBK));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_INFOTEXT));
  TextOutA(dc, 20, 10, text, static_cast<int>(std::strlen(text)));
  int count = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) count += GetPixel(dc, x, y) != GetSysColor(COLOR_INFOBK);
  }
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  return count;
}

TEST_F(CommonControlsTest, ATipIsSizedToItsTextInItsFont) {
  LOGFONTA large{};
  large.lfHeight = -30;
  large.lfWeight = FW_BOLD;
  std::strcpy(large.lfFaceName, "DejaVu Sans");
  HFONT big = CreateFontIndirectA(&large);
  HFONT gui = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  const std::string longText = "Speakers, headphones and the digital output follow the device's own choice";
  const struct {
    std::string text;
    HFONT font;  // nullptr: the control's default
  } cases[] = {{"menu", nullptr}, {"mmmm", nullptr}, {"WWWW", nullptr}, {longText, nullptr}, {"WWWW", big}};
  const CRect area(0, 130, 100, 150);
  for (const auto& c : cases) {
    CToolTipCtrl tips;
    ASSERT_TRUE(tips.Create(&panel_));
    if (c.font != nullptr) tips.SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(c.font), FALSE);
    ASSERT_TRUE(tips.AddTool(&panel_, c.text.c_str(), &area, 7));
    MSG move{panel_.m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(10, 140), 0, {}};
    tips.RelayEvent(&move);
    PumpFor(600);
    ASSERT_TRUE(tips.IsWindowVisible()) << c.text;
    tips.UpdateWindow();
    HFONT font = c.font != nullptr ? c.font : gui;
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, font);
    SIZE extent{};
    GetTextExtentPoint32A(dc, c.text.c_str(), static_cast<int>(c.text.size()), &extent);
    DeleteDC(dc);
    CRect client;
    tips.GetClientRect(&client);
    // A frame and a gap of a pixel or more on each side of the text.
    EXPECT_GE(client.Width(), extent.cx + 4) << c.text;
    EXPECT_GE(client.Height(), extent.cy + 2) << c.text;
    // Every pixel of the text is painted inside the frame, clear of it.
    w32sim::WindowImage image;
    ASSERT_TRUE(w32sim::CaptureWindow(tips.m_hWnd, &image));
    const COLORREF back = GetSysColor(COLOR_INFOBK);
    const uint32_t background = (GetRValue(back) << 16) | (GetGValue(back) << 8) | GetBValue(back);
    int inside = 0, nearFrame = 0;
    for (int y = 1; y < image.height - 1; ++y) {
      for (int x = 1; x < image.width - 1; ++x) {
        if ((image.At(x, y) & 0xFFFFFF) == background) continue;
        ++inside;
        nearFrame += x == 1 || x == image.width - 2;
      }
    }
    EXPECT_EQ(inside, TextPixels(font, c.text.c_str())) << c.text;
    EXPECT_EQ(nearFrame, 0) << c.text;
    tips.DestroyWindow();
  }
  DeleteObject(big);
}

TEST_F(CommonControlsTest, ATipGoesWhenTheCursorLeavesItsToolAndComesBackOnTheNextHover) {
  // The panel relays its own moves; moves onto the parent below reach no tip.
  CToolTipCtrl tips;
  ASSERT_TRUE(tips.Create(&panel_));
  const CRect area(0, 130, 100, 150);
  ASSERT_TRUE(tips.AddTool(&panel_, "Volume", &area, 7));
  auto hover = [&] {
    w32sim::InjectMouseMove(panel_.m_hWnd, 10, 140);
    MSG move{panel_.m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(10, 140), 0, {}};
    tips.RelayEvent(&move);
  };
  for (int round = 0; round < 2; ++round) {
    hover();
    PumpFor(200);
    EXPECT_FALSE(tips.IsWindowVisible()) << round;  // still within the initial delay
    PumpFor(400);
    EXPECT_TRUE(tips.IsWindowVisible()) << round;
    w32sim::InjectMouseMove(panel_.m_hWnd, 150, 10);  // the cursor leaves; nothing relayed
    PumpFor(300);
    EXPECT_FALSE(tips.IsWindowVisible()) << round;
  }
  // Left during the initial delay: it never shows.
  hover();
  PumpFor(100);
  w32sim::InjectMouseMove(panel_.m_hWnd, 150, 10);
  PumpFor(1000);
  EXPECT_FALSE(tips.IsWindowVisible());
  tips.DestroyWindow();
}

TEST_F(CommonControlsTest, AChildsOwnTooltipGoesWithTheChild) {
  // The tooltip of a child is owned by the top-level window, yet ends with the child.
  CButton child;
  ASSERT_TRUE(child.Create("tip", WS_CHILD | WS_VISIBLE, CRect(100, 150, 180, 170), &panel_, 802));
  const size_t before = w32sim::LiveWindowCount();
  ASSERT_TRUE(child.EnableToolTips(TRUE));
  EXPECT_EQ(w32sim::LiveWindowCount(), before + 1);
  EXPECT_TRUE(child.DestroyWindow());
  EXPECT_EQ(w32sim::LiveWindowCount(), before - 1);
}

}  // namespace
