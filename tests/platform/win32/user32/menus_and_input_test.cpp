// Popup menus from a menu resource with scripted choices; the system move
// loop driven by a drag on what the window calls its caption (or by a
// caption press a window posts from its body); focus, capture and
// mouse-leave tracking; the cursor each window sets as the mouse moves.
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
  bool bodyDrags = false;
  HWND panel = MakeWindow("panel", WS_POPUP | WS_VISIBLE, nullptr, [&](HWND w, UINT m, WPARAM, LPARAM l) -> std::optional<LRESULT> {
    switch (m) {
      case WM_LBUTTONDOWN:
        // As a skinned window drags by its body: a caption press posted with the client point.
        if (bodyDrags) PostMessageA(w, WM_NCLBUTTONDOWN, HTCAPTION, l);
        return 0;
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

  // A drag in the client area does not move it, unless the window posts a
  // caption press from its button-down handler with the client point: the
  // loop starts where the cursor was for that press (not at lParam), so the
  // window moves by exactly the drag.
  w32sim::InjectDrag(panel, {50, 100}, {150, 160});
  Pump();
  GetWindowRect(panel, &r);
  EXPECT_EQ(r.left, 110);
  SetWindowPos(panel, nullptr, 200, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  bodyDrags = true;
  w32sim::InjectDrag(panel, {50, 100}, {60, 105}, 1);
  Pump();
  GetWindowRect(panel, &r);
  EXPECT_EQ(r.left, 210);
  EXPECT_EQ(r.top, 105);
  // WM_MOVING may change where it goes.
  w32sim::InjectDrag(panel, {40, 100}, {40, -500}, 1);  // client coordinates: far above the screen
  Pump();
  GetWindowRect(panel, &r);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.left, 210);
  EXPECT_EQ(GetCapture(), nullptr);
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

  EXPECT_EQ(SetFocus(a), top);  // shown, the top-level window was activated and took the keyboard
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
  EXPECT_EQ(seen, (std::vector<std::pair<HWND, UINT>>{{top, WM_KILLFOCUS},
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

TEST_F(MenusAndInputTest, TheWindowUnderTheMouseSetsTheCursor) {
  constexpr WORD kHandCursor = 5049;
  rc::Script script;
  script.cursors.push_back({kHandCursor, 32, 32, 0xFF204080, {6, 1}});
  ASSERT_TRUE(rc::AddResourceScript(nullptr, script));
  const HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW), ibeam = LoadCursorA(nullptr, IDC_IBEAM);
  const HCURSOR hand = LoadCursorA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kHandCursor));
  ASSERT_NE(hand, nullptr);

  WNDCLASSA pointing{};
  pointing.lpfnWndProc = DefWindowProcA;
  pointing.hCursor = arrow;
  pointing.lpszClassName = "PointingPanel";
  ASSERT_NE(RegisterClassA(&pointing), 0);
  HWND panel = CreateWindowExA(0, "PointingPanel", "panel", WS_POPUP | WS_VISIBLE, 0, 0, 300, 100, nullptr, nullptr,
                               nullptr, nullptr);
  // A child whose handler picks its own cursor, and one that leaves it to the defaults.
  HWND text = MakeWindow("text", WS_CHILD | WS_VISIBLE, panel, [&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m != WM_SETCURSOR) return std::nullopt;
    SetCursor(ibeam);
    return TRUE;
  });
  SetWindowPos(text, nullptr, 100, 0, 100, 100, SWP_NOZORDER);
  HWND plain = MakeWindow("plain", WS_CHILD | WS_VISIBLE, panel);
  SetWindowPos(plain, nullptr, 200, 0, 100, 100, SWP_NOZORDER);
  SetCursor(nullptr);

  struct Step {
    HWND over;
    HCURSOR expected;
  };
  const Step steps[] = {
      {panel, arrow},  // the class cursor
      {text, ibeam},   // OnSetCursor's own
      {plain, ibeam},  // no class cursor, no handler: unchanged
      {panel, arrow},
  };
  for (const Step& s : steps) {
    w32sim::InjectMouseMove(s.over, 20, 20);
    Pump();
    EXPECT_EQ(GetCursor(), s.expected);
  }
  // The class cursor through the 32-bit call: the handle comes back whole.
  EXPECT_EQ(SetClassLong(panel, GCL_HCURSOR, static_cast<LONG>(reinterpret_cast<LONG_PTR>(hand))),
            static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(arrow)));
  EXPECT_EQ(reinterpret_cast<HCURSOR>(GetClassLongPtrA(panel, GCLP_HCURSOR)), hand);
  w32sim::InjectMouseMove(panel, 30, 30);
  Pump();
  EXPECT_EQ(GetCursor(), hand);
  // While a window has the capture the cursor is left alone.
  SetCapture(text);
  w32sim::InjectMouseMove(panel, 40, 40);
  Pump();
  EXPECT_EQ(GetCursor(), hand);
  ReleaseCapture();
  w32sim::InjectMouseMove(text, 10, 10);
  Pump();
  EXPECT_EQ(GetCursor(), ibeam);
  EXPECT_TRUE(DestroyWindow(panel));
  EXPECT_TRUE(UnregisterClassA("PointingPanel", nullptr));
  SetCursor(nullptr);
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
