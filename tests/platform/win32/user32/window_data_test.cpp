// What windows hold and how they are found: classes (the dialog class
// included), lookups by class and title, window longs, extra bytes, user
// data, subclassing, text, positions with WM_MOVE and WM_SIZE, and owned
// pop-ups hidden and shown with their owner's minimise and restore.
#include <gtest/gtest.h>

#include "tests/support/user_fixture.h"

namespace {

using ktest::UserTest;

class WindowDataTest : public UserTest {};

TEST_F(WindowDataTest, ClassesAreRegisteredOncePerProcessAndKeptWhileUsed) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "kestreltestwindow";  // the fixture's class in another case
  EXPECT_EQ(RegisterClassA(&wc), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
  wc.lpfnWndProc = nullptr;
  wc.lpszClassName = "Other";
  EXPECT_EQ(RegisterClassA(&wc), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  WNDCLASSEXA ex{};
  ex.cbSize = sizeof(ex) - 1;
  ex.lpfnWndProc = DefWindowProcA;
  ex.lpszClassName = "Other";
  EXPECT_EQ(RegisterClassExA(&ex), 0);

  HWND window = MakeWindow("in use");
  EXPECT_FALSE(UnregisterClassA(kClass, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_HAS_WINDOWS));
  char name[64];
  EXPECT_EQ(GetClassNameA(window, name, sizeof name), static_cast<int>(strlen(kClass)));
  EXPECT_STREQ(name, kClass);
  EXPECT_TRUE(DestroyWindow(window));
  EXPECT_FALSE(UnregisterClassA("NeverRegistered", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_DOES_NOT_EXIST));
}

TEST_F(WindowDataTest, FindWindowByClassAndTitle) {
  HWND main = MakeWindow("Kestrel Main");
  HWND dialog = CreateWindowExA(0, "#32770", "Product Title", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                                nullptr);
  ASSERT_NE(dialog, nullptr);
  HWND tray = MakeWindow("", WS_CHILD, main, {}, 1);
  HWND hidden = CreateWindowExA(0, kClass, "Hidden Helper", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);

  struct Case {
    HWND parent;
    const char* className;
    const char* title;
    HWND expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, "Kestrel Main", main},
      {nullptr, "#32770", "Product Title", dialog},
      {nullptr, "#32770", "Kestrel Main", nullptr},
      {nullptr, "KESTRELTESTWINDOW", "Kestrel Main", main},  // class names in any case
      {nullptr, nullptr, "kestrel main", nullptr},            // titles exactly
      {nullptr, nullptr, "Hidden Helper", nullptr},           // message-only windows are not top-level
      {HWND_MESSAGE, nullptr, "Hidden Helper", hidden},
      {main, kClass, nullptr, tray},
      {nullptr, nullptr, "", nullptr},  // a child is not top-level
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindWindowExA(c.parent, nullptr, c.className, c.title), c.expected)
        << (c.className ? c.className : "-") << " / " << (c.title ? c.title : "-");
  }
  EXPECT_EQ(FindWindowA(nullptr, "Product Title"), dialog);
  EXPECT_EQ(FindWindowExA(main, tray, nullptr, nullptr), nullptr);  // nothing after the last child

  DWORD process = 0;
  EXPECT_EQ(GetWindowThreadProcessId(dialog, &process), GetCurrentThreadId());
  EXPECT_EQ(process, GetCurrentProcessId());
  for (HWND w : {main, dialog, hidden}) EXPECT_TRUE(DestroyWindow(w));
}

LRESULT CALLBACK Subclassed(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto original = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (message == WM_USER) return 1000 + CallWindowProcA(original, window, message, wParam, lParam);
  return CallWindowProcA(original, window, message, wParam, lParam);
}

TEST_F(WindowDataTest, LongsExtraBytesAndSubclassing) {
  HWND window = MakeWindow("longs", WS_OVERLAPPED, nullptr, [](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_USER) return static_cast<LRESULT>(w * 2);
    return std::nullopt;
  });
  // Extra bytes: 16 of them; the last whole LONG_PTR starts at 8.
  EXPECT_EQ(SetWindowLongPtrA(window, 8, 0x1122334455667788), 0);
  EXPECT_EQ(GetWindowLongPtrA(window, 8), 0x1122334455667788);
  EXPECT_EQ(GetWindowLongA(window, 12), 0x11223344);
  SetLastError(0);
  EXPECT_EQ(GetWindowLongPtrA(window, 9), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));
  EXPECT_EQ(GetWindowLongPtrA(window, -100), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));

  auto original = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Subclassed)));
  EXPECT_EQ(original, TestProc);
  SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(original));
  EXPECT_EQ(SendMessageA(window, WM_USER, 21, 0), 1042);
  SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
  EXPECT_EQ(SendMessageA(window, WM_USER, 21, 0), 42);

  w32sim::StartMessageTrace();
  const LONG_PTR oldStyle = SetWindowLongPtrA(window, GWL_STYLE, WS_POPUP | WS_VSCROLL);
  auto trace = w32sim::StopMessageTrace();
  EXPECT_EQ(oldStyle, static_cast<LONG_PTR>(WS_OVERLAPPED));
  EXPECT_EQ(MessagesOf(trace, window), (std::vector<UINT>{WM_STYLECHANGING, WM_STYLECHANGED}));
  EXPECT_EQ(GetWindowLongA(window, GWL_STYLE), static_cast<LONG>(WS_POPUP | WS_VSCROLL));

  EXPECT_TRUE(SetWindowTextA(window, "renamed"));
  EXPECT_EQ(GetWindowTextLengthA(window), 7);
  char small[4];
  EXPECT_EQ(GetWindowTextA(window, small, sizeof small), 3);
  EXPECT_STREQ(small, "ren");
  EXPECT_EQ(FindWindowA(kClass, "renamed"), window);
  EXPECT_TRUE(DestroyWindow(window));
}

TEST_F(WindowDataTest, PositionsAndSizesComeWithMoveAndSize) {
  HWND parent = MakeWindow("parent", WS_OVERLAPPED | WS_VISIBLE);
  HWND child = MakeWindow("child", WS_CHILD | WS_VISIBLE, parent);
  struct Case {
    const char* name;
    std::function<void()> act;
    std::vector<std::pair<UINT, LPARAM>> expected;  // WM_MOVE / WM_SIZE with their lParam
  };
  const Case cases[] = {
      {"move only", [&] { MoveWindow(child, 40, 50, 300, 200, TRUE); }, {{WM_MOVE, MAKELPARAM(40, 50)}}},
      {"size only", [&] { SetWindowPos(child, nullptr, 0, 0, 120, 80, SWP_NOMOVE | SWP_NOZORDER); },
       {{WM_SIZE, MAKELPARAM(120, 80)}}},
      {"both", [&] { MoveWindow(child, 1, 2, 3, 4, FALSE); }, {{WM_MOVE, MAKELPARAM(1, 2)}, {WM_SIZE, MAKELPARAM(3, 4)}}},
      {"nothing changes", [&] { MoveWindow(child, 1, 2, 3, 4, FALSE); }, {}},
  };
  for (const Case& c : cases) {
    w32sim::StartMessageTrace();
    c.act();
    std::vector<std::pair<UINT, LPARAM>> seen;
    for (const auto& m : w32sim::StopMessageTrace()) {
      if (m.Window == child && (m.Message == WM_MOVE || m.Message == WM_SIZE)) seen.emplace_back(m.Message, m.LParam);
    }
    EXPECT_EQ(seen, c.expected) << c.name;
  }
  RECT rect;
  ASSERT_TRUE(GetWindowRect(child, &rect));  // parent at (10, 20) on the screen
  EXPECT_EQ(rect.left, 11);
  EXPECT_EQ(rect.top, 22);
  EXPECT_EQ(rect.right, 14);
  POINT p{0, 0};
  ClientToScreen(child, &p);
  EXPECT_EQ(p.x, 11);
  ScreenToClient(child, &p);
  EXPECT_EQ(p.x, 0);

  w32sim::StartMessageTrace();
  ShowWindow(parent, SW_MINIMIZE);
  EXPECT_TRUE(IsIconic(parent));
  ShowWindow(parent, SW_RESTORE);
  ShowWindow(parent, SW_HIDE);
  std::vector<std::pair<UINT, WPARAM>> states;
  for (const auto& m : w32sim::StopMessageTrace()) {
    if (m.Window == parent && (m.Message == WM_SIZE || m.Message == WM_SHOWWINDOW)) states.emplace_back(m.Message, m.WParam);
  }
  EXPECT_EQ(states, (std::vector<std::pair<UINT, WPARAM>>{{WM_SIZE, SIZE_MINIMIZED}, {WM_SIZE, SIZE_RESTORED},
                                                          {WM_SHOWWINDOW, FALSE}}));
  EXPECT_FALSE(IsIconic(parent));
  EXPECT_FALSE(IsWindowVisible(child));  // its parent is hidden
  GetWindowRect(parent, &rect);
  EXPECT_EQ(rect.left, 10);  // restored where it was
  EXPECT_TRUE(DestroyWindow(parent));
}

TEST_F(WindowDataTest, OwnedPopupsHideAndShowWithTheirOwner) {
  HWND owner = MakeWindow("owner", WS_OVERLAPPED | WS_VISIBLE);
  HWND panel = MakeWindow("panel", WS_POPUP | WS_VISIBLE, owner);
  HWND closed = MakeWindow("closed", WS_POPUP, owner);  // hidden already: stays so
  ASSERT_EQ(GetWindow(panel, GW_OWNER), owner);
  struct Case {
    int command;
    bool panelVisible;
    std::vector<std::pair<WPARAM, LPARAM>> panelNotices;  // WM_SHOWWINDOW's show flag and status
  };
  const Case cases[] = {
      {SW_MINIMIZE, false, {{FALSE, SW_PARENTCLOSING}}},
      {SW_MINIMIZE, false, {}},  // already minimised
      {SW_RESTORE, true, {{TRUE, SW_PARENTOPENING}}},
      {SW_RESTORE, true, {}},
      {SW_SHOWMINIMIZED, false, {{FALSE, SW_PARENTCLOSING}}},
      {SW_MAXIMIZE, true, {{TRUE, SW_PARENTOPENING}}},
  };
  for (const Case& c : cases) {
    w32sim::StartMessageTrace();
    ShowWindow(owner, c.command);
    std::vector<std::pair<WPARAM, LPARAM>> notices;
    for (const auto& m : w32sim::StopMessageTrace()) {
      if (m.Message != WM_SHOWWINDOW) continue;
      EXPECT_NE(m.Window, closed) << c.command;
      if (m.Window == panel) notices.emplace_back(m.WParam, m.LParam);
    }
    EXPECT_EQ(notices, c.panelNotices) << c.command;
    EXPECT_EQ(IsWindowVisible(panel) != FALSE, c.panelVisible) << c.command;
    EXPECT_FALSE(IsWindowVisible(closed)) << c.command;
  }
  // A pop-up shown and closed again while its owner was down is not brought back.
  ShowWindow(owner, SW_MINIMIZE);
  ShowWindow(panel, SW_SHOWNOACTIVATE);
  ShowWindow(panel, SW_HIDE);
  ShowWindow(owner, SW_RESTORE);
  EXPECT_FALSE(IsWindowVisible(panel));
  EXPECT_TRUE(DestroyWindow(owner));
}

// ShowWindow activates as each command is documented to: a top-level window
// it shows takes the activation, and the keyboard with it; the commands
// without activation, a child and a disabled window leave it where it is, as
// does showing a window already shown or one whose owner is off the screen;
// the active window hidden hands it back to its owner. A shown window's
// minimise and restore leave it to the desktop's manager, whose focus is the
// activation.
TEST_F(WindowDataTest, ShowWindowActivatesAsItsCommandSays) {
  HWND owner = MakeWindow("owner", WS_OVERLAPPED | WS_VISIBLE);
  struct Case {
    const char* name;
    DWORD style;
    int first;  // how the window was shown before: SW_HIDE for not at all
    int command;
    bool active;  // the window is the active one after (else its owner is)
    bool told;    // it heard WM_ACTIVATE's activation
  };
  const Case cases[] = {
      {"show", WS_POPUP, SW_HIDE, SW_SHOW, true, true},
      {"show normal", WS_POPUP, SW_HIDE, SW_SHOWNORMAL, true, true},
      {"show default", WS_POPUP, SW_HIDE, SW_SHOWDEFAULT, true, true},
      {"show maximized", WS_POPUP, SW_HIDE, SW_SHOWMAXIMIZED, true, true},
      {"show minimized", WS_POPUP, SW_HIDE, SW_SHOWMINIMIZED, true, true},
      {"restored from minimized", WS_POPUP, SW_SHOWMINNOACTIVE, SW_RESTORE, false, false},
      {"show, not activated", WS_POPUP, SW_HIDE, SW_SHOWNA, false, false},
      {"show normal, not activated", WS_POPUP, SW_HIDE, SW_SHOWNOACTIVATE, false, false},
      {"restore, not activated", WS_POPUP, SW_SHOWMINNOACTIVE, SW_SHOWNOACTIVATE, false, false},
      {"show minimized, not activated", WS_POPUP, SW_HIDE, SW_SHOWMINNOACTIVE, false, false},
      {"a child", WS_CHILD, SW_HIDE, SW_SHOW, false, false},
      {"disabled", WS_POPUP | WS_DISABLED, SW_HIDE, SW_SHOW, false, false},
      {"shown again while active", WS_POPUP, SW_SHOW, SW_SHOW, true, false},
      {"hidden while active", WS_POPUP, SW_SHOW, SW_HIDE, false, false},
      {"minimized while active", WS_POPUP, SW_SHOW, SW_MINIMIZE, true, false},
  };
  for (const Case& c : cases) {
    SetActiveWindow(owner);
    int told = 0;
    HWND window = MakeWindow(c.name, c.style, owner, [&](HWND, UINT m, WPARAM wp, LPARAM) -> std::optional<LRESULT> {
      if (m == WM_ACTIVATE && LOWORD(wp) != WA_INACTIVE) ++told;
      return std::nullopt;
    });
    if (c.first != SW_HIDE) ShowWindow(window, c.first);
    EXPECT_EQ(GetActiveWindow(), c.first == SW_SHOW ? window : owner) << c.name;
    told = 0;
    ShowWindow(window, c.command);
    const HWND expected = c.active ? window : owner;
    EXPECT_EQ(GetActiveWindow(), expected) << c.name;
    EXPECT_EQ(GetForegroundWindow(), expected) << c.name;
    EXPECT_EQ(told, c.told ? 1 : 0) << c.name;
    if (c.active && c.told) {
      EXPECT_EQ(GetFocus(), window) << c.name;
    }
    EXPECT_TRUE(DestroyWindow(window));
  }
  // Shown while its owner is off the screen, a window leaves the activation
  // to its owner coming back.
  HWND panel = MakeWindow("panel", WS_POPUP, owner);
  ShowWindow(owner, SW_HIDE);
  EXPECT_EQ(GetActiveWindow(), nullptr);
  ShowWindow(panel, SW_RESTORE);
  EXPECT_EQ(GetActiveWindow(), nullptr);
  ShowWindow(owner, SW_SHOW);
  EXPECT_EQ(GetActiveWindow(), owner);
  EXPECT_TRUE(DestroyWindow(owner));
}

}  // namespace
