// Mouse input from the screen goes where the window tree stands when the
// program reads it, as Windows hit-tests input then: a click given while the
// program is still switching pages (the screen already shows the new one)
// reaches the button the new page shows, and a release given before the
// press was read goes to the button the press captured. Moves given while
// the program is busy are merged: it reads the latest place once. A key
// released while another client held the keyboard (a window manager's
// Alt+Tab) is up for the program once its window has the focus again;
// keys typed before the focus came back, still unread then, type what they
// typed with the keys held at that time.
#include "tests/platform/win32/presenter/presenter_fixture.h"

#include <X11/keysym.h>
#include <winuser_keys.h>

#include <string>

namespace {

using ktest::Pump;

class ScreenInputTest : public ktest::PresenterTest {
 protected:
  static void SetUpTestSuite() { StartServer(320, 240); }

  // A top-level window at (20, 20), 200 x 120, on the screen.
  HWND MakeTop(Handler handler = {}) {
    HWND top = MakeWindow("screen input", WS_POPUP | WS_VISIBLE, nullptr, std::move(handler));
    SetWindowPos(top, nullptr, 20, 20, 200, 120, SWP_NOZORDER);
    return top;
  }
  static HWND MakeChild(HWND parent, int x, int y, int width, int height, Handler handler = {}, DWORD shown = WS_VISIBLE,
                        int id = 0) {
    HWND child = MakeWindow("page", WS_CHILD | shown, parent, std::move(handler), id);
    SetWindowPos(child, HWND_TOP, x, y, width, height, 0);
    return child;
  }
  static HWND MakeButton(HWND parent, int id, int x, int y) {
    return CreateWindowExA(0, "BUTTON", "OK", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, x, y, 60, 24, parent,
                           reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
  }
  // The screen point of a point in the top-level window.
  static POINT OnScreen(int x, int y) { return POINT{20 + x, 20 + y}; }
  // The presenter has read everything X sent and placed it in the queue.
  void Delivered() {
    input_->Sync();
    ASSERT_TRUE(w32sim::PresenterSync());
  }
};

// Counts BN_CLICKED from the button `id`.
ktest::UserTest::Handler ClickCounter(int id, int* clicks) {
  return [id, clicks](HWND, UINT message, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
    if (message == WM_COMMAND && LOWORD(wParam) == id && HIWORD(wParam) == BN_CLICKED) ++*clicks;
    return std::nullopt;
  };
}

TEST_F(ScreenInputTest, AClickGivenWhileThePageChangesReachesTheButtonTheNewPageShows) {
  constexpr int kButton = 7, kRounds = 8;
  int clicks = 0, oldPageInput = 0;
  HWND top = MakeTop();
  HWND newPage = MakeChild(top, 0, 0, 200, 120, ClickCounter(kButton, &clicks), 0);
  HWND button = MakeButton(newPage, kButton, 50, 40);
  ASSERT_NE(button, nullptr);
  HWND oldPage = MakeChild(top, 0, 0, 200, 120, [&](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
    oldPageInput += message == WM_LBUTTONDOWN || message == WM_LBUTTONUP;
    return std::nullopt;
  });
  UpdateWindow(top);
  ASSERT_TRUE(w32sim::PresenterSync());
  const POINT at = OnScreen(80, 52);
  for (int round = 0; round < kRounds; ++round) {
    // The click reaches the program while the old page is still in its
    // window tree; the program finishes the switch before it reads the click.
    input_->MoveTo(at.x, at.y);
    input_->Press();
    input_->Release();
    Delivered();
    ShowWindow(oldPage, SW_HIDE);
    ShowWindow(newPage, SW_SHOW);
    Pump();
    ShowWindow(newPage, SW_HIDE);
    ShowWindow(oldPage, SW_SHOW);
    Pump();
    Delivered();
  }
  EXPECT_EQ(clicks, kRounds) << "clicks the button received out of " << kRounds;
  EXPECT_EQ(oldPageInput, 0) << "the hidden page got the clicks";
  EXPECT_EQ(GetCapture(), nullptr);
  DestroyWindow(top);
}

TEST_F(ScreenInputTest, AReleaseGivenBeforeThePressWasReadGoesToTheButtonThePressCaptured) {
  constexpr int kButton = 7;
  int clicks = 0;
  HWND top = MakeTop(ClickCounter(kButton, &clicks));
  HWND button = MakeButton(top, kButton, 20, 40);
  UINT besideUps = 0;
  HWND beside = MakeChild(top, 120, 40, 60, 24, [&](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
    besideUps += message == WM_LBUTTONUP;
    return std::nullopt;
  });
  ASSERT_NE(beside, nullptr);
  UpdateWindow(top);
  ASSERT_TRUE(w32sim::PresenterSync());
  // Pressed on the button, slid off and released beside it, all before the program reads any.
  const POINT on = OnScreen(40, 50), off = OnScreen(140, 50);
  input_->MoveTo(on.x, on.y);
  input_->Press();
  input_->MoveTo(off.x, off.y);
  input_->Release();
  Delivered();
  Pump();
  EXPECT_EQ(GetCapture(), nullptr) << "the button never heard the release";
  EXPECT_EQ(SendMessageA(button, BM_GETSTATE, 0, 0) & BST_PUSHED, 0) << "the button stays pushed";
  EXPECT_EQ(besideUps, 0u) << "the release went past the capture";
  EXPECT_EQ(clicks, 0) << "released off the button: no click";
  // Pressed and released on it: one click.
  input_->MoveTo(on.x, on.y);
  input_->Press();
  input_->Release();
  Delivered();
  Pump();
  EXPECT_EQ(clicks, 1);
  DestroyWindow(top);
}

TEST_F(ScreenInputTest, MovesGivenWhileTheProgramIsBusyAreReadOnceAtTheLatestPlace) {
  std::vector<POINT> moves;
  HWND top = MakeTop([&](HWND, UINT message, WPARAM, LPARAM lParam) -> std::optional<LRESULT> {
    if (message == WM_MOUSEMOVE) moves.push_back(POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
    return std::nullopt;
  });
  UpdateWindow(top);
  ASSERT_TRUE(w32sim::PresenterSync());
  const POINT start = OnScreen(10, 60);
  input_->MoveTo(start.x, start.y);
  input_->Press();
  Delivered();
  Pump();
  moves.clear();
  // A drag of ten steps while the program reads nothing; then the release.
  for (int step = 1; step <= 10; ++step) {
    const POINT at = OnScreen(10 + step * 15, 60);
    input_->MoveTo(at.x, at.y);
  }
  Delivered();
  Pump();
  ASSERT_EQ(moves.size(), 1u) << "each step was read";
  EXPECT_EQ(moves[0].x, 160);
  EXPECT_EQ(moves[0].y, 60);
  // Moves on either side of a press are not merged across it.
  const POINT before = OnScreen(170, 60), after = OnScreen(180, 60);
  input_->MoveTo(before.x, before.y);
  input_->Release();
  input_->MoveTo(after.x, after.y);
  Delivered();
  Pump();
  ASSERT_EQ(moves.size(), 3u);
  EXPECT_EQ(moves[1].x, 170);
  EXPECT_EQ(moves[2].x, 180);
  DestroyWindow(top);
}

// A window that drags by its body follows the pointer on the screen, though
// the program reads the press where the screen showed the window and only
// then takes where the manager had moved it: the move loop starts at the
// press's point on the screen and the window moves by exactly the drag.
TEST_F(ScreenInputTest, ADragPressedBeforeTheProgramTookTheManagersMoveMovesByTheDrag) {
  w32sim::StopPresenter();
  ktest::XKeepOnScreenManager manager(server_->display());
  ASSERT_TRUE(manager.ok());
  ASSERT_TRUE(w32sim::StartPresenter(server_->display().c_str()));
  const POINT dragTo{130, 100};
  std::vector<POINT> presses;
  HWND top = MakeTop([&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_NCHITTEST) return HTCAPTION;
    if (m == WM_NCLBUTTONDOWN) {
      const DWORD at = GetMessagePos();
      presses.push_back(POINT{static_cast<short>(LOWORD(at)), static_cast<short>(HIWORD(at))});
    }
    // The loop has begun, the manager's move taken: the pointer goes on and is let go.
    if (m == WM_ENTERSIZEMOVE) {
      input_->MoveTo(dragTo.x, dragTo.y);
      input_->Release();
      Delivered();
    }
    return std::nullopt;
  });
  UpdateWindow(top);
  unsigned long xTop = 0;
  ASSERT_TRUE(ktest::WaitForOtherSide(
      [&] { return w32sim::PresenterSync() && (xTop = x_->FindShown("screen input")) != 0; }, {}));
  ktest::XClient::Place at;
  auto shownAt = [&](int x, int y) {
    return ktest::WaitForOtherSide(
        [&] { return w32sim::PresenterSync() && x_->PlaceOf(xTop, &at) && at.x == x && at.y == y; }, {});
  };
  ASSERT_TRUE(shownAt(20, 20));
  // The manager moves the window; pressed on the window where it now shows before the program reads that.
  manager.Move(xTop, 60, 50);
  ASSERT_TRUE(shownAt(60, 50));
  input_->MoveTo(100, 80);
  input_->Press();
  Delivered();
  Pump();
  ASSERT_EQ(presses.size(), 1u);
  EXPECT_EQ(presses[0].x, 100);
  EXPECT_EQ(presses[0].y, 80);
  RECT r;
  GetWindowRect(top, &r);
  EXPECT_EQ(r.left, 60 + dragTo.x - 100);
  EXPECT_EQ(r.top, 50 + dragTo.y - 80);
  EXPECT_TRUE(shownAt(r.left, r.top)) << "the window shows at " << at.x << "," << at.y;
  EXPECT_EQ(GetCapture(), nullptr);
  DestroyWindow(top);
}

// Alt pressed in the window and released while a window manager holds the
// keyboard (it takes its Alt+Tab's release): once the focus is back, Alt is
// up for the program, and Esc is a plain key again, as a dialog takes it.
TEST_F(ScreenInputTest, AKeyReleasedDuringAnotherClientsGrabIsUpOnceTheFocusIsBack) {
  std::vector<MSG> keys;
  HWND top = MakeTop([&](HWND w, UINT m, WPARAM wp, LPARAM lp) -> std::optional<LRESULT> {
    if (m == WM_KEYDOWN || m == WM_SYSKEYDOWN || m == WM_KEYUP || m == WM_SYSKEYUP) keys.push_back(MSG{w, m, wp, lp, 0, {}});
    return std::nullopt;
  });
  UpdateWindow(top);
  ASSERT_TRUE(w32sim::PresenterSync());
  const POINT body = OnScreen(100, 60);
  input_->Click(body.x, body.y);  // the keyboard to the window
  input_->KeyDown(XK_Alt_L);
  Delivered();
  Pump();
  ASSERT_TRUE(GetAsyncKeyState(VK_MENU) & 0x8000) << "Alt pressed in the window is not down";
  ASSERT_TRUE(GetKeyState(VK_MENU) & 0x8000);
  ASSERT_TRUE(x_->GrabKeyboard());
  input_->KeyUp(XK_Alt_L);
  input_->Sync();
  x_->UngrabKeyboard();
  keys.clear();
  input_->Key(XK_Escape);
  Delivered();
  Pump();
  EXPECT_FALSE(GetAsyncKeyState(VK_MENU) & 0x8000) << "Alt released during the grab is still down";
  EXPECT_FALSE(GetKeyState(VK_MENU) & 0x8000) << "the thread still reads Alt down";
  ASSERT_FALSE(keys.empty()) << "Esc did not reach the window";
  EXPECT_EQ(keys[0].message, static_cast<UINT>(WM_KEYDOWN)) << "Esc came as a system key";
  EXPECT_EQ(keys[0].wParam, static_cast<WPARAM>(VK_ESCAPE));
  DestroyWindow(top);
}

// The program is busy while a person types and the focus comes back to its
// window (another client's grab ends) with a modifier held: the keys the
// server reports with the focus are the thread's once it has read the keys
// typed before, so those still type what they typed then: Ctrl held at the
// focus takes no 'A' from Shift+A, Shift held makes no 'A' of 'a'.
TEST_F(ScreenInputTest, KeysTypedBeforeTheFocusCameBackTypeWithTheModifiersHeldThen) {
  struct Case {
    const char* name;
    unsigned long typed;
    unsigned typedWith;  // XTestInput's modifiers
    unsigned long held;  // down as the focus comes back
    UINT heldKey;
    char text;
  };
  const Case cases[] = {
      {"Shift+A, then Ctrl held", XK_a, ktest::XTestInput::kShift, XK_Control_L, VK_CONTROL, 'A'},
      {"a, then Shift held", XK_a, 0, XK_Shift_L, VK_SHIFT, 'a'},
      {"a, then AltGr held, which is Ctrl with Alt", XK_a, 0, XK_ISO_Level3_Shift, VK_CONTROL, 'a'},
  };
  std::string typed;
  HWND top = MakeTop([&](HWND, UINT m, WPARAM wp, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_CHAR) typed += static_cast<char>(wp);
    return std::nullopt;
  });
  UpdateWindow(top);
  ASSERT_TRUE(w32sim::PresenterSync());
  const POINT body = OnScreen(100, 60);
  input_->Click(body.x, body.y);  // the keyboard to the window
  Delivered();
  auto readKeys = [] {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  };
  readKeys();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    typed.clear();
    input_->Key(c.typed, c.typedWith);
    input_->KeyDown(c.held);
    ASSERT_TRUE(x_->GrabKeyboard());
    x_->UngrabKeyboard();
    Delivered();
    EXPECT_FALSE(GetKeyState(static_cast<int>(c.heldKey)) & 0x8000)
        << "the thread's keys are ahead of the keys it has read";
    readKeys();
    EXPECT_EQ(typed, std::string(1, c.text));
    EXPECT_TRUE(GetKeyState(static_cast<int>(c.heldKey)) & 0x8000);
    input_->KeyUp(c.held);
    Delivered();
    readKeys();
    EXPECT_FALSE(GetKeyState(static_cast<int>(c.heldKey)) & 0x8000);
  }
  DestroyWindow(top);
}

}  // namespace
