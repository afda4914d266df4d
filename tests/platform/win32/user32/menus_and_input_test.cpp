// Popup menus from a menu resource with scripted choices; the system move
// loop driven by a drag on what the window calls its caption (or by a posted
// WM_NCLBUTTONDOWN); focus, capture and mouse-leave tracking.
#include <resource_script.h>

#include "tests/support/user_fixture.h"

namespace {

using ktest::UserTest;

constexpr WORD kTrayMenu = 484;
enum : UINT { kOpen = 32771, kMute = 32772, kExit = 32773, kGrayed = 32774 };

class MenusAndInputTest : public UserTest {
 protected:
  static void SetUpTestSuite() {
    rc::AddResourceScript(nullptr, rc::Script{{},
                                              {{kTrayMenu,
                                                {{"Tray",
                                                  0,
                                                  0,
                                                  {{"Open", kOpen, 0, {}},
                                                   {"Mute", kMute, MF_CHECKED, {}},
                                                   {nullptr, 0, MF_SEPARATOR, {}},
                                                   {"Later", kGrayed, MF_GRAYED, {}},
                                                   {"Exit", kExit, 0, {}}}}}}},
                                              {},
                                              {},
                                              {},
                                              {}});
  }
  static void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
};

TEST_F(MenusAndInputTest, PopupMenusTakeTheScriptedChoice) {
  std::vector<WPARAM> commands;
  HWND owner = MakeWindow("owner", WS_OVERLAPPEDWINDOW, nullptr, [&](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_COMMAND) commands.push_back(w);
    return std::nullopt;
  });
  const size_t menusBefore = w32sim::LiveMenuCount();
  HMENU bar = LoadMenuA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kTrayMenu));
  ASSERT_NE(bar, nullptr);
  HMENU popup = GetSubMenu(bar, 0);
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(GetMenuItemCount(popup), 5);
  EXPECT_EQ(GetMenuItemID(popup, 4), static_cast<UINT>(kExit));
  EXPECT_EQ(GetMenuItemID(bar, 0), static_cast<UINT>(-1));  // a popup entry
  EXPECT_EQ(GetMenuState(popup, kMute, MF_BYCOMMAND) & MF_CHECKED, static_cast<UINT>(MF_CHECKED));
  EXPECT_TRUE(ModifyMenuA(popup, kOpen, MF_BYCOMMAND | MF_STRING, kOpen, "Open Orvane"));
  EXPECT_TRUE(SetMenuDefaultItem(popup, 0, TRUE));
  EXPECT_EQ(GetMenuDefaultItem(popup, FALSE, 0), static_cast<UINT>(kOpen));
  char text[32];
  GetMenuStringA(popup, 0, text, sizeof text, MF_BYPOSITION);
  EXPECT_STREQ(text, "Open Orvane");

  w32sim::ScriptMenuChoices({kExit, kGrayed, 0, kMute});
  EXPECT_TRUE(TrackPopupMenu(popup, TPM_LEFTBUTTON, 100, 200, 0, owner, nullptr));
  EXPECT_TRUE(TrackPopupMenu(popup, TPM_LEFTBUTTON, 100, 200, 0, owner, nullptr));  // grayed: dismissed
  EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD, 0, 0, 0, owner, nullptr), 0);
  EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD, 0, 0, 0, owner, nullptr), static_cast<BOOL>(kMute));
  Pump();
  EXPECT_EQ(commands, (std::vector<WPARAM>{kExit}));
  const auto shown = w32sim::TakeShownMenus();
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0].X, 100);
  EXPECT_EQ(shown[0].Items[0].Text, "Open Orvane");
  EXPECT_EQ(shown[0].Items[0].Flags & MF_DEFAULT, static_cast<UINT>(MF_DEFAULT));
  EXPECT_EQ(shown[1].Choice, 0u);
  EXPECT_TRUE(DestroyMenu(bar));
  EXPECT_FALSE(IsMenu(popup));  // went with its parent
  EXPECT_EQ(w32sim::LiveMenuCount(), menusBefore);
  EXPECT_FALSE(DestroyMenu(bar));
  EXPECT_TRUE(DestroyWindow(owner));
}

TEST_F(MenusAndInputTest, CaptionDragsMoveTheWindow) {
  std::vector<RECT> moving;
  std::vector<POINT> moved;
  HWND panel = MakeWindow("panel", WS_POPUP | WS_VISIBLE, nullptr, [&](HWND w, UINT m, WPARAM, LPARAM l) -> std::optional<LRESULT> {
    switch (m) {
      case WM_NCHITTEST: {
        // The top 20 pixels are the caption.
        RECT r;
        GetWindowRect(w, &r);
        return static_cast<short>(HIWORD(l)) < r.top + 20 ? HTCAPTION : HTCLIENT;
      }
      case WM_MOVING: {
        auto* r = reinterpret_cast<RECT*>(l);
        moving.push_back(*r);
        if (r->top < 0) OffsetRect(r, 0, -r->top);  // kept on the screen
        return TRUE;
      }
      case WM_MOVE:
        moved.push_back({static_cast<short>(LOWORD(l)), static_cast<short>(HIWORD(l))});
        return 0;
      default:
        return std::nullopt;
    }
  });
  // MakeWindow places it at (10, 20), 300 x 200.
  w32sim::InjectDrag(panel, {50, 10}, {150, 60}, 2);
  Pump();
  RECT r;
  GetWindowRect(panel, &r);
  EXPECT_EQ(r.left, 110);
  EXPECT_EQ(r.top, 70);
  EXPECT_EQ(r.right - r.left, 300);
  ASSERT_EQ(moving.size(), 3u);  // two moves and the release
  EXPECT_EQ(moving[0].left, 60);
  EXPECT_EQ(moving[0].top, 45);
  EXPECT_EQ(moved.back().x, 110);
  EXPECT_EQ(GetCapture(), nullptr);

  // A plain static on the caption passes the press to the panel beneath it.
  HWND label = CreateWindowExA(0, "Static", "title", WS_CHILD | WS_VISIBLE, 100, 2, 80, 14, panel, nullptr, nullptr, nullptr);
  w32sim::InjectDrag(panel, {110, 5}, {110, 25}, 1);
  w32sim::InjectDrag(label, {10, 3 + 20}, {10, 3}, 1);  // and back: press on the label where it now is
  Pump();
  GetWindowRect(panel, &r);
  EXPECT_EQ(r.top, 70);
  EXPECT_EQ(moving.size(), 7u);  // each one-step drag: a move and the release
  DestroyWindow(label);

  // A drag in the client area does not move it; a posted caption press does,
  // and WM_MOVING may change where it goes.
  w32sim::InjectDrag(panel, {50, 100}, {150, 160});
  Pump();
  GetWindowRect(panel, &r);
  EXPECT_EQ(r.left, 110);
  POINT at{150, 80};
  PostMessageA(panel, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(at.x, at.y));
  w32sim::InjectMouseMove(panel, 40, -500);  // client coordinates: far above the screen
  PostMessageA(panel, WM_NULL, 0, 0);
  w32sim::InjectClick(panel, 40, -500);
  Pump();
  GetWindowRect(panel, &r);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.left, 110 + (110 + 40) - 150);
  EXPECT_TRUE(DestroyWindow(panel));
}

TEST_F(MenusAndInputTest, FocusCaptureAndMouseLeave) {
  std::vector<std::pair<HWND, UINT>> seen;
  auto record = [&](HWND w, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_SETFOCUS || m == WM_KILLFOCUS || m == WM_MOUSELEAVE || m == WM_CAPTURECHANGED || m == WM_LBUTTONUP) {
      seen.push_back({w, m});
    }
    return std::nullopt;
  };
  HWND top = MakeWindow("top", WS_OVERLAPPEDWINDOW | WS_VISIBLE, nullptr, record);
  HWND a = MakeWindow("a", WS_CHILD | WS_VISIBLE, top, record, 1);
  SetWindowPos(a, nullptr, 0, 0, 100, 100, SWP_NOZORDER);
  HWND b = MakeWindow("b", WS_CHILD | WS_VISIBLE, top, record, 2);
  SetWindowPos(b, nullptr, 150, 0, 100, 100, SWP_NOZORDER);
  Pump();
  seen.clear();

  EXPECT_EQ(SetFocus(a), nullptr);  // activating gives the top-level window the focus on the way
  EXPECT_EQ(SetFocus(b), a);
  EXPECT_EQ(GetFocus(), b);
  EXPECT_EQ(GetActiveWindow(), top);
  EXPECT_EQ(GetForegroundWindow(), top);

  // Leave tracking: the mouse moves from a to b.
  w32sim::InjectMouseMove(a, 10, 10);
  Pump();
  TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, a, HOVER_DEFAULT};
  EXPECT_TRUE(TrackMouseEvent(&track));
  w32sim::InjectMouseMove(b, 10, 10);
  Pump();
  // Capture: b's release over a still goes to a while a has the capture.
  SetCapture(a);
  w32sim::InjectClick(b, 5, 5);
  Pump();
  EXPECT_TRUE(ReleaseCapture());
  EXPECT_EQ(seen, (std::vector<std::pair<HWND, UINT>>{{top, WM_SETFOCUS},
                                                     {top, WM_KILLFOCUS},
                                                     {a, WM_SETFOCUS},
                                                     {a, WM_KILLFOCUS},
                                                     {b, WM_SETFOCUS},
                                                     {a, WM_MOUSELEAVE},
                                                     {a, WM_LBUTTONUP},
                                                     {a, WM_CAPTURECHANGED}}));
  POINT cursor;
  GetCursorPos(&cursor);
  EXPECT_EQ(WindowFromPoint(cursor), b);
  EXPECT_TRUE(DestroyWindow(top));
  EXPECT_EQ(GetFocus(), nullptr);
}

}  // namespace

namespace {

TEST_F(MenusAndInputTest, WindowsKeepTheirIcons) {
  HWND window = MakeWindow("iconic");
  HICON big = LoadIconA(nullptr, IDI_APPLICATION), small = LoadCursorA(nullptr, IDC_ARROW);
  EXPECT_EQ(SendMessageA(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big)), 0);
  EXPECT_EQ(SendMessageA(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small)), 0);
  EXPECT_EQ(SendMessageA(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big)), reinterpret_cast<LRESULT>(big));
  EXPECT_EQ(SendMessageA(window, WM_GETICON, ICON_SMALL, 0), reinterpret_cast<LRESULT>(small));
  EXPECT_EQ(SendMessageA(window, WM_QUERYDRAGICON, 0, 0), reinterpret_cast<LRESULT>(big));
  EXPECT_TRUE(DestroyWindow(window));
}

}  // namespace
