// Message maps through injected input and posted messages: window messages
// to their handlers (with the arguments unpacked), commands by id and by id
// range, registered messages, notifications, reflection to the control's own
// class, unhandled messages to the default procedure; the application's
// loop ends with its main window; a window that deletes itself in PostNcDestroy.
#include <afxwin.h>
#include <gtest/gtest.h>
#include <w32sim/screen.h>

#include "tests/support/user_fixture.h"

namespace {

constexpr UINT kRangeFirst = 2000, kRangeLast = 2009;
constexpr UINT NM_DBLCLK_CODE = static_cast<UINT>(-3);  // a list view's double click
const UINT kHiFiMessage = RegisterWindowMessageA("Kelvra HiFi Message");

class CReflectingCombo : public CComboBox {
 public:
  int selections = 0;

 protected:
  void OnSelChange() { ++selections; }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CReflectingCombo, CComboBox)
  ON_CONTROL_REFLECT(CBN_SELCHANGE, &CReflectingCombo::OnSelChange)
END_MESSAGE_MAP()

class COwnerDrawnButton : public CButton {
 public:
  std::vector<UINT> drawnStates;
  void DrawItem(LPDRAWITEMSTRUCT item) override {
    drawnStates.push_back(item->itemState);
    CDC* dc = CDC::FromHandle(item->hDC);
    dc->FillSolidRect(&item->rcItem, RGB(0, 0, 255));
  }
};

class CMainPanel : public CWnd {
 public:
  std::vector<std::string> log;
  CReflectingCombo combo;
  COwnerDrawnButton drawn;
  CButton plain;

 protected:
  int OnCreate(LPCREATESTRUCT create) {
    log.push_back(std::string("create ") + create->lpszName);
    combo.Create(WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST, CRect(10, 10, 110, 30), this, 300);
    drawn.Create("drawn", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, CRect(10, 50, 60, 70), this, 301);
    plain.Create("plain", WS_CHILD | WS_VISIBLE, CRect(70, 50, 120, 70), this, 302);
    return 0;
  }
  void OnLButtonDown(UINT flags, CPoint at) { log.push_back("down " + std::to_string(at.x) + "," + std::to_string(at.y) + " " + std::to_string(flags)); }
  void OnTimer(UINT_PTR id) {
    log.push_back("timer " + std::to_string(id));
    KillTimer(id);
  }
  void OnPlain() { log.push_back("plain clicked"); }
  void OnRange(UINT id) { log.push_back("range " + std::to_string(id)); }
  void OnComboSelChange() { log.push_back("parent saw selchange"); }
  LRESULT OnHiFi(WPARAM w, LPARAM l) {
    log.push_back("hifi " + std::to_string(w) + " " + std::to_string(l));
    return 77;
  }
  LRESULT OnPrivate(WPARAM w, LPARAM) {
    log.push_back("private " + std::to_string(w));
    return 0;
  }
  void OnDblClk(NMHDR* header, LRESULT* result) {
    log.push_back("notify from " + std::to_string(header->idFrom));
    *result = 5;
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CMainPanel, CWnd)
  ON_WM_CREATE()
  ON_WM_LBUTTONDOWN()
  ON_WM_TIMER()
  ON_BN_CLICKED(302, &CMainPanel::OnPlain)
  ON_CBN_SELCHANGE(300, &CMainPanel::OnComboSelChange)
  ON_COMMAND_RANGE(kRangeFirst, kRangeLast, &CMainPanel::OnRange)
  ON_REGISTERED_MESSAGE(kHiFiMessage, &CMainPanel::OnHiFi)
  ON_MESSAGE(WM_USER + 101, &CMainPanel::OnPrivate)
  ON_NOTIFY(NM_DBLCLK_CODE, 300, &CMainPanel::OnDblClk)
END_MESSAGE_MAP()

class MessageMapTest : public ktest::UserTest {
 protected:
  static void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
  void TearDown() override {
    CWnd::DeleteTempMap();
    CDC::DeleteTempMap();
    ktest::UserTest::TearDown();
  }
};

TEST_F(MessageMapTest, MessagesCommandsAndNotificationsReachTheirHandlers) {
  CMainPanel panel;
  ASSERT_TRUE(panel.CreateEx(0, nullptr, "panel", WS_POPUP | WS_VISIBLE, CRect(100, 100, 400, 300), nullptr, 0));
  EXPECT_EQ(CWnd::FromHandlePermanent(panel.m_hWnd), &panel);
  EXPECT_EQ(CWnd::FromHandlePermanent(panel.combo.m_hWnd), &panel.combo);
  for (const char* s : {"Game", "Movie", "Music"}) panel.combo.AddString(s);

  w32sim::InjectClick(panel.m_hWnd, 200, 150);
  panel.SetTimer(1911, 100, nullptr);
  Sleep(150);
  w32sim::InjectClick(panel.plain.m_hWnd, 5, 5);
  panel.PostMessage(WM_COMMAND, kRangeFirst + 3, 0);
  panel.PostMessage(WM_COMMAND, kRangeLast + 1, 0);  // no handler: nothing
  EXPECT_EQ(panel.SendMessage(kHiFiMessage, 3, 4), 77);
  panel.PostMessage(WM_USER + 101, 9, 0);
  // A notification meets the entry of its sender's own control id (the
  // combo's 300), whatever its idFrom says.
  NMHDR header{panel.combo.m_hWnd, 400, static_cast<UINT>(NM_DBLCLK_CODE)};
  EXPECT_EQ(panel.SendMessage(WM_NOTIFY, 400, reinterpret_cast<LPARAM>(&header)), 5);
  NMHDR other{panel.plain.m_hWnd, 300, static_cast<UINT>(NM_DBLCLK_CODE)};
  EXPECT_EQ(panel.SendMessage(WM_NOTIFY, 300, reinterpret_cast<LPARAM>(&other)), 0);
  // Unhandled messages take the default: the window text is the class's own.
  EXPECT_EQ(panel.GetWindowTextLength(), 5);
  // Reflection: the combo's own class takes its CBN_SELCHANGE; the parent's entry does not run.
  w32sim::InjectKey(panel.combo.m_hWnd, VK_DOWN);
  Pump();
  EXPECT_EQ(panel.combo.selections, 1);
  // Sent at once; then posted before input; the timer when nothing else waits.
  EXPECT_EQ(panel.log, (std::vector<std::string>{"create panel", "hifi 3 4", "notify from 400", "range 2003", "private 9",
                                                 "down 200,150 1", "plain clicked", "timer 1911"}));
  // WM_DRAWITEM reaches the owner-drawn button's DrawItem, which paints it.
  panel.drawn.Invalidate();
  panel.drawn.UpdateWindow();
  ASSERT_FALSE(panel.drawn.drawnStates.empty());
  w32sim::WindowImage image;
  ASSERT_TRUE(w32sim::CaptureWindow(panel.drawn.m_hWnd, &image));
  EXPECT_EQ(image.At(image.width / 2, image.height / 2), 0xFF0000FFu);
  EXPECT_TRUE(panel.DestroyWindow());
  EXPECT_EQ(panel.m_hWnd, nullptr);
  EXPECT_EQ(panel.combo.m_hWnd, nullptr);  // children detached as their windows went
}

class CSelfDeleting : public CWnd {
 public:
  static int alive;
  CSelfDeleting() { ++alive; }
  ~CSelfDeleting() override { --alive; }
  void PostNcDestroy() override { delete this; }
};
int CSelfDeleting::alive = 0;

class CPanelApp : public CWinApp {
 public:
  bool withWindow = true;
  BOOL InitInstance() override {
    if (!withWindow) return TRUE;  // no main window: the loop has nothing to run
    auto* main = new CSelfDeleting;
    main->CreateEx(0, nullptr, "main", WS_POPUP | WS_VISIBLE, CRect(0, 0, 100, 100), nullptr, 0);
    m_pMainWnd = main;
    main->PostMessage(WM_CLOSE);
    return TRUE;
  }
  int ExitInstance() override { return CWinApp::ExitInstance() + 40; }
};

TEST_F(MessageMapTest, TheApplicationLoopEndsWithItsMainWindow) {
  {
    CPanelApp app;
    EXPECT_EQ(AfxWinMain(nullptr, nullptr, const_cast<LPSTR>(""), SW_SHOW), 40);
    EXPECT_EQ(CSelfDeleting::alive, 0);  // deleted itself after its last message
    EXPECT_EQ(app.m_pMainWnd, nullptr);
  }
  CPanelApp empty;
  empty.withWindow = false;
  EXPECT_EQ(AfxWinMain(nullptr, nullptr, const_cast<LPSTR>(""), SW_SHOW), 40);
}

}  // namespace
