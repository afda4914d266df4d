// The presenter on a private X server: nothing without a display; a shaped
// window shows at its place with its region cut out of the screen; what it
// draws later shows too; pointer and key events sent to its X window reach
// the window core as the messages of the window under the pointer, and the
// pointer leaving it as WM_MOUSELEAVE; the X cursor is the one SetCursor set
// (as the windows answer WM_SETCURSOR); the screen's metrics are the X screen's.
#include <w32sim/screen.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <semaphore>
#include <thread>

#include <resource_script.h>

#include "tests/platform/win32/presenter/x_client.h"
#include "tests/support/machine_wait.h"
#include "tests/support/user_fixture.h"
#include "tests/support/xvfb_server.h"

namespace {

class PresenterTest : public ktest::UserTest {
 protected:
  static void SetUpTestSuite() {
    server_ = new ktest::XvfbServer;
    if (!server_->Start(320, 240)) {
      delete server_;
      server_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    UserTest::SetUp();
    if (server_ == nullptr) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(w32sim::StartPresenter(server_->display().c_str()));
    x_ = std::make_unique<ktest::XClient>(server_->display());
    ASSERT_TRUE(x_->ok());
  }
  void TearDown() override {
    x_.reset();
    w32sim::StopPresenter();
    UserTest::TearDown();
  }

  // The screen through the presenter, read back.
  w32sim::WindowImage Screen() {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("kestrel-screen-" + std::to_string(getpid()) + ".png")).string();
    w32sim::WindowImage image;
    EXPECT_TRUE(w32sim::SaveScreenPng(path));
    EXPECT_TRUE(w32sim::LoadPng(path, &image));
    std::remove(path.c_str());
    return image;
  }

  static ktest::XvfbServer* server_;
  std::unique_ptr<ktest::XClient> x_;
};

ktest::XvfbServer* PresenterTest::server_ = nullptr;

uint32_t Rgb(uint32_t pixel) { return pixel & 0xFFFFFF; }

// Fills the window's client area with `color` on WM_PAINT.
ktest::UserTest::Handler Filler(COLORREF color, std::vector<MSG>* input = nullptr) {
  return [color, input](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
    if (input != nullptr && ((message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) || message == WM_KEYDOWN ||
                             message == WM_KEYUP || message == WM_MOUSELEAVE)) {
      input->push_back(MSG{window, message, wParam, lParam, 0, {}});
    }
    if (message != WM_PAINT) return std::nullopt;
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    RECT client;
    GetClientRect(window, &client);
    HBRUSH brush = CreateSolidBrush(color);
    FillRect(dc, &client, brush);
    DeleteObject(brush);
    EndPaint(window, &ps);
    return 0;
  };
}

void Pump() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

TEST(PresenterWithoutDisplay, StartsNothing) {
  EXPECT_FALSE(w32sim::StartPresenter(""));
  EXPECT_FALSE(w32sim::PresenterRunning());
  EXPECT_FALSE(w32sim::SaveScreenPng("unused.png"));
}

TEST_F(PresenterTest, ShapedWindowShowsAtItsPlaceAndRepaints) {
  HWND window = MakeWindow("shown", WS_POPUP, nullptr, Filler(RGB(0, 0, 255)));
  SetWindowPos(window, nullptr, 40, 30, 100, 80, SWP_NOZORDER);
  HRGN shape = CreateRectRgn(0, 0, 100, 40);  // the top half only
  SetWindowRgn(window, shape, FALSE);
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  ASSERT_TRUE(w32sim::PresenterSync());
  w32sim::WindowImage screen = Screen();
  ASSERT_EQ(screen.width, 320);
  EXPECT_EQ(Rgb(screen.At(45, 35)), 0x0000FFu);
  EXPECT_EQ(Rgb(screen.At(139, 69)), 0x0000FFu);
  EXPECT_EQ(Rgb(screen.At(45, 75)), 0u);   // cut by the region: the black root shows
  EXPECT_EQ(Rgb(screen.At(39, 35)), 0u);   // left of the window
  // Drawn again in red, moved: the screen follows.
  HDC dc = GetDC(window);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  const RECT band{0, 0, 100, 10};
  FillRect(dc, &band, red);
  DeleteObject(red);
  ReleaseDC(window, dc);
  SetWindowPos(window, nullptr, 50, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  Pump();
  ASSERT_TRUE(w32sim::PresenterSync());
  screen = Screen();
  EXPECT_EQ(Rgb(screen.At(55, 35)), 0xFF0000u);
  EXPECT_EQ(Rgb(screen.At(55, 45)), 0x0000FFu);
  EXPECT_EQ(Rgb(screen.At(45, 35)), 0u);
  // Its text names the X window.
  EXPECT_NE(x_->FindShown("shown"), 0u);
  SetWindowTextA(window, "renamed");
  ASSERT_TRUE(w32sim::PresenterSync());
  EXPECT_NE(x_->FindShown("renamed"), 0u);
  DestroyWindow(window);
  ASSERT_TRUE(w32sim::PresenterSync());
  EXPECT_EQ(x_->FindShown("renamed"), 0u);
}

TEST_F(PresenterTest, PointerAndKeysReachTheWindowUnderThePointer) {
  std::vector<MSG> input;
  HWND top = MakeWindow("input", WS_POPUP | WS_VISIBLE, nullptr, Filler(RGB(0, 128, 0), &input));
  SetWindowPos(top, nullptr, 10, 10, 200, 100, SWP_NOZORDER);
  HWND child = MakeWindow("child", WS_CHILD | WS_VISIBLE, top, Filler(RGB(255, 255, 255), &input));
  SetWindowPos(child, nullptr, 100, 50, 50, 30, SWP_NOZORDER);
  UpdateWindow(top);
  ASSERT_TRUE(w32sim::PresenterSync());
  const unsigned long xw = x_->FindShown("input");
  ASSERT_NE(xw, 0u);
  using Event = ktest::XClient::Event;
  x_->Send(xw, Event::Press, 20, 15, 1);
  x_->Send(xw, Event::Release, 20, 15, 1);
  x_->Send(xw, Event::Motion, 110, 55);  // over the child
  x_->Send(xw, Event::Press, 120, 60, 3);
  x_->Send(xw, Event::EscapeKey, 0, 0);
  x_->Flush();
  ASSERT_TRUE(w32sim::PresenterSync());
  Pump();
  struct Want {
    HWND window;
    UINT message;
    int x, y;
  };
  const Want want[] = {{top, WM_LBUTTONDOWN, 20, 15}, {top, WM_LBUTTONUP, 20, 15}, {child, WM_MOUSEMOVE, 10, 5},
                       {child, WM_RBUTTONDOWN, 20, 10}, {top, WM_KEYDOWN, -1, -1}};
  ASSERT_EQ(input.size(), std::size(want));
  for (size_t i = 0; i < input.size(); ++i) {
    EXPECT_EQ(input[i].hwnd, want[i].window) << i;
    EXPECT_EQ(input[i].message, want[i].message) << i;
    if (want[i].x >= 0) {
      EXPECT_EQ(static_cast<short>(LOWORD(input[i].lParam)), want[i].x) << i;
      EXPECT_EQ(static_cast<short>(HIWORD(input[i].lParam)), want[i].y) << i;
    }
  }
  EXPECT_EQ(input[0].wParam, static_cast<WPARAM>(MK_LBUTTON));
  EXPECT_EQ(input[4].wParam, static_cast<WPARAM>(VK_ESCAPE));
  DestroyWindow(top);
}

// Keys arrive on the presenter's thread, which reads the focus under the
// station's lock, while the window's own thread asks for its focus, active
// and foreground window: neither may wait for the other. A deadlock ends the
// program after a minute and a half, with a message, instead of hanging the suite.
TEST_F(PresenterTest, KeysArrivingWhileTheWindowsThreadReadsItsFocusDoNotDeadlock) {
  std::vector<MSG> input;
  HWND top = MakeWindow("keys", WS_POPUP | WS_VISIBLE, nullptr, Filler(RGB(0, 128, 0), &input));
  SetWindowPos(top, nullptr, 10, 10, 100, 100, SWP_NOZORDER);
  UpdateWindow(top);
  SetFocus(top);
  ASSERT_TRUE(w32sim::PresenterSync());
  const unsigned long xw = x_->FindShown("keys");
  ASSERT_NE(xw, 0u);
  // A deadlock would hang the test's own thread: this one ends the run instead.
  std::binary_semaphore finished{0};
  std::thread watchdog([&] {
    if (!finished.try_acquire_for(ktest::kOtherProgramLimit)) {
      std::fputs("the key delivery and the focus reads deadlocked\n", stderr);
      std::_Exit(1);
    }
  });
  constexpr int kKeys = 3000;
  for (int i = 0; i < kKeys; ++i) x_->Send(xw, ktest::XClient::Event::EscapeKey, 0, 0);
  x_->Flush();
  size_t keys = 0;
  ktest::WaitForOtherSide(
      [&] {
        EXPECT_EQ(GetFocus(), top);
        EXPECT_EQ(GetActiveWindow(), top);
        EXPECT_EQ(GetForegroundWindow(), top);
        keys = static_cast<size_t>(
            std::count_if(input.begin(), input.end(), [](const MSG& m) { return m.message == WM_KEYDOWN; }));
        return keys >= kKeys || ::testing::Test::HasFailure();
      },
      [&] { Pump(); });
  finished.release();
  watchdog.join();
  EXPECT_EQ(keys, static_cast<size_t>(kKeys));
  DestroyWindow(top);
}

TEST_F(PresenterTest, ThePointerLeavingTellsTheTrackedWindow) {
  std::vector<MSG> input;
  HWND top = MakeWindow("tracked", WS_POPUP | WS_VISIBLE, nullptr, Filler(RGB(0, 128, 0), &input));
  SetWindowPos(top, nullptr, 10, 10, 100, 100, SWP_NOZORDER);
  UpdateWindow(top);
  ASSERT_TRUE(w32sim::PresenterSync());
  const unsigned long xw = x_->FindShown("tracked");
  ASSERT_NE(xw, 0u);
  x_->Send(xw, ktest::XClient::Event::Motion, 50, 50);
  x_->Flush();
  ASSERT_TRUE(w32sim::PresenterSync());
  Pump();
  TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, top, HOVER_DEFAULT};
  ASSERT_TRUE(TrackMouseEvent(&track));
  x_->Send(xw, ktest::XClient::Event::Leave, 300, 200);
  x_->Flush();
  ASSERT_TRUE(w32sim::PresenterSync());
  Pump();
  ASSERT_FALSE(input.empty());
  EXPECT_EQ(input.back().message, static_cast<UINT>(WM_MOUSELEAVE));
  EXPECT_EQ(input.back().hwnd, top);
  DestroyWindow(top);
}

TEST_F(PresenterTest, ScreenMetricsAndTheCursorFollowTheXScreen) {
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 320);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 240);
  constexpr WORD kFlatCursor = 6049;  // not the gallery's skin cursor, which shares the module
  constexpr uint32_t kFlatColour = 0xFF2050A0;
  rc::Script script;
  script.cursors.push_back({kFlatCursor, 16, 16, kFlatColour, {3, 4}});
  ASSERT_TRUE(rc::AddResourceScript(nullptr, script));
  const HCURSOR flat = LoadCursorA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kFlatCursor));
  WNDCLASSA pointing{};
  pointing.lpfnWndProc = DefWindowProcA;
  pointing.hCursor = flat;
  pointing.lpszClassName = "PresenterPointing";
  ASSERT_NE(RegisterClassA(&pointing), 0);
  HWND top = CreateWindowExA(0, "PresenterPointing", "pointing", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ShowWindow(top, SW_MAXIMIZE);
  RECT r;
  GetWindowRect(top, &r);
  EXPECT_EQ(r.right - r.left, 320);
  EXPECT_EQ(r.bottom - r.top, 240);
  // A child whose handler shows the hand.
  HWND link = MakeWindow("link", WS_CHILD | WS_VISIBLE, top, [](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m != WM_SETCURSOR) return std::nullopt;
    SetCursor(LoadCursorA(nullptr, IDC_HAND));
    return TRUE;
  });
  SetWindowPos(link, nullptr, 200, 100, 60, 40, SWP_NOZORDER);
  UpdateWindow(top);
  ASSERT_TRUE(w32sim::PresenterSync());
  const unsigned long xw = x_->FindShown("pointing");
  ASSERT_NE(xw, 0u);

  // The real pointer over the window: its moves reach the window, which sets its class cursor.
  x_->WarpPointer(xw, 40, 40);
  ASSERT_TRUE(w32sim::PresenterSync());
  Pump();
  EXPECT_EQ(GetCursor(), flat);
  ASSERT_TRUE(w32sim::PresenterSync());
  ktest::XClient::CursorImage shown;
  ASSERT_TRUE(x_->ReadCursor(&shown));
  EXPECT_EQ(shown.width, 16);
  EXPECT_EQ(shown.height, 16);
  EXPECT_EQ(shown.hotX, 3);
  EXPECT_EQ(shown.hotY, 4);
  EXPECT_EQ(shown.middle & 0xFFFFFFFFu, kFlatColour);

  x_->WarpPointer(xw, 220, 120);  // over the link
  ASSERT_TRUE(w32sim::PresenterSync());
  Pump();
  EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, IDC_HAND));
  ASSERT_TRUE(w32sim::PresenterSync());
  ASSERT_TRUE(x_->ReadCursor(&shown));
  EXPECT_FALSE(shown.width == 16 && shown.height == 16 && (shown.middle & 0xFFFFFFFFu) == kFlatColour);
  DestroyWindow(top);
  EXPECT_TRUE(UnregisterClassA("PresenterPointing", nullptr));
  SetCursor(nullptr);
}

// A window's text is in the program's code page (1252): the desktop reads
// it as UTF-8 (_NET_WM_NAME), and WM_NAME, which is Latin-1, holds what
// Latin-1 can of it.
TEST_F(PresenterTest, TheTitleReachesTheDesktopThroughTheProgramsCodePage) {
  HWND window = MakeWindow("Center\x99 \x80 5 caf\xE9", WS_POPUP, nullptr, Filler(RGB(0, 0, 255)));
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  ASSERT_TRUE(w32sim::PresenterSync());
  const unsigned long shown = x_->FindShown("Center? ? 5 caf\xE9");
  ASSERT_NE(shown, 0u) << "no X window named with the title's Latin-1";
  EXPECT_EQ(x_->Text(shown, "_NET_WM_NAME"), "Center\xE2\x84\xA2 \xE2\x82\xAC 5 caf\xC3\xA9");
  DestroyWindow(window);
}

// A window Windows would put on its task bar or show as an owned dialog is a
// window manager's (not override-redirect; undecorated without a caption;
// an owned one transient for its owner); a tip stays override-redirect.
// Stacked as the program has them: a tip owned by a window brought to the
// top after it shows above it, a window put behind its owner stays behind.
TEST_F(PresenterTest, ManagedWindowsAndTipsStackedAsTheirOwnersHaveThem) {
  HWND owner = MakeWindow("owner", WS_POPUP, nullptr, Filler(RGB(255, 0, 0)));
  HWND tip = MakeWindow("tip", WS_POPUP, owner, Filler(RGB(0, 255, 0)));
  SetWindowLongA(tip, GWL_EXSTYLE, GetWindowLongA(tip, GWL_EXSTYLE) | WS_EX_TOOLWINDOW);
  HWND panel = MakeWindow("panel", WS_POPUP, owner, Filler(RGB(0, 0, 255)));
  SetWindowPos(owner, nullptr, 40, 40, 100, 80, SWP_NOZORDER);
  SetWindowPos(tip, nullptr, 120, 60, 40, 20, SWP_NOZORDER);
  SetWindowPos(panel, owner, 30, 20, 200, 60, SWP_NOACTIVATE);  // behind its owner
  for (HWND w : {tip, panel, owner}) ShowWindow(w, SW_SHOW);
  BringWindowToTop(owner);  // as a main window shown after its tip was made
  for (HWND w : {tip, panel, owner}) UpdateWindow(w);
  ASSERT_TRUE(w32sim::PresenterSync());
  const unsigned long xOwner = x_->FindShown("owner"), xTip = x_->FindShown("tip"), xPanel = x_->FindShown("panel");
  ASSERT_TRUE(xOwner != 0 && xTip != 0 && xPanel != 0);
  EXPECT_FALSE(x_->OverrideRedirect(xOwner)) << "the owner is outside a window manager's reach";
  EXPECT_TRUE(x_->Undecorated(xOwner)) << "a window without a caption asks for a manager's frame";
  EXPECT_FALSE(x_->OverrideRedirect(xPanel));
  EXPECT_EQ(x_->TransientFor(xPanel), xOwner);
  EXPECT_TRUE(x_->OverrideRedirect(xTip)) << "a tip is a manager's window";
  const std::vector<unsigned long> stack = x_->Stack();
  auto at = [&](unsigned long w) { return std::find(stack.begin(), stack.end(), w) - stack.begin(); };
  EXPECT_LT(at(xPanel), at(xOwner)) << "the window put behind its owner is above it";
  EXPECT_GT(at(xTip), at(xOwner)) << "the tip is under the window it belongs to";
  w32sim::WindowImage screen = Screen();
  EXPECT_EQ(Rgb(screen.At(130, 70)), 0x00FF00u) << "the tip does not show over its owner";
  EXPECT_EQ(Rgb(screen.At(60, 50)), 0xFF0000u) << "the panel shows over its owner";
  EXPECT_EQ(Rgb(screen.At(200, 30)), 0x0000FFu) << "the panel does not show beside its owner";
  DestroyWindow(owner);
}

// A window behind its owner shows the owner cut out where the owner is on
// the screen, wherever a manager puts either window and whether or not the
// program has taken the manager's moves yet: the manager keeps the panel's
// top on the screen, then moves the owner of its own accord.
TEST_F(PresenterTest, TheOwnersCutFollowsBothWindowsWhereTheManagerPutsThem) {
  w32sim::StopPresenter();
  ktest::XKeepOnScreenManager manager(server_->display());
  ASSERT_TRUE(manager.ok());
  ASSERT_TRUE(w32sim::StartPresenter(server_->display().c_str()));
  HWND owner = MakeWindow("owner", WS_POPUP, nullptr, Filler(RGB(255, 0, 0)));
  HWND panel = MakeWindow("panel", WS_POPUP, owner, Filler(RGB(0, 0, 255)));
  SetWindowPos(owner, nullptr, 60, 100, 120, 60, SWP_NOZORDER);
  SetWindowPos(panel, owner, 20, -30, 200, 160, SWP_NOACTIVATE);  // behind its owner, its top above the screen
  for (HWND w : {panel, owner}) ShowWindow(w, SW_SHOW);
  BringWindowToTop(owner);
  for (HWND w : {panel, owner}) UpdateWindow(w);
  unsigned long xOwner = 0, xPanel = 0;
  // The panel's pixels its shape keeps over the owner, and those it cuts beside it.
  std::string why;
  auto cutIsOwner = [&] {
    ktest::XClient::Place p, o;
    if (!x_->PlaceOf(xPanel, &p) || !x_->PlaceOf(xOwner, &o)) return false;
    std::vector<char> kept(static_cast<size_t>(p.width) * p.height, 0);
    for (const ktest::XClient::Place& r : x_->BoundingShape(xPanel)) {
      for (int y = std::max(0, r.y); y < std::min(p.height, r.y + r.height); ++y) {
        for (int x = std::max(0, r.x); x < std::min(p.width, r.x + r.width); ++x) kept[y * p.width + x] = 1;
      }
    }
    long over = 0, beside = 0;
    for (int y = 0; y < p.height; ++y) {
      for (int x = 0; x < p.width; ++x) {
        const int sx = p.x + x, sy = p.y + y;
        const bool inOwner = sx >= o.x && sx < o.x + o.width && sy >= o.y && sy < o.y + o.height;
        over += inOwner && kept[y * p.width + x];
        beside += !inOwner && !kept[y * p.width + x];
      }
    }
    why = "panel at " + std::to_string(p.x) + "," + std::to_string(p.y) + ", owner at " + std::to_string(o.x) + "," +
          std::to_string(o.y) + ": " + std::to_string(over) + " pixels kept over the owner, " + std::to_string(beside) +
          " cut beside it";
    return over == 0 && beside == 0;
  };
  // Waits on the screen, bounded only to catch a hang.
  auto waitFor = [&](const std::function<bool()>& done) {
    return ktest::WaitForOtherSide([&] { return w32sim::PresenterSync() && done(); }, {});
  };
  ktest::XClient::Place at;
  ASSERT_TRUE(waitFor([&] {
    xOwner = x_->FindShown("owner");
    xPanel = x_->FindShown("panel");
    return xOwner != 0 && xPanel != 0 && x_->PlaceOf(xPanel, &at) && at.y == 0;
  })) << "the manager did not keep the panel on the screen";
  // The program has not taken the manager's place of the panel yet.
  EXPECT_TRUE(waitFor(cutIsOwner)) << why;
  manager.Move(xOwner, 80, 150);
  EXPECT_TRUE(waitFor([&] { return x_->PlaceOf(xOwner, &at) && at.x == 80 && at.y == 150 && cutIsOwner(); })) << why;
  // Taken: the program has both where the manager put them, and the screen stays.
  Pump();
  RECT ownerRect, panelRect;
  EXPECT_TRUE(waitFor([&] {
    Pump();
    GetWindowRect(owner, &ownerRect);
    GetWindowRect(panel, &panelRect);
    return ownerRect.left == 80 && ownerRect.top == 150 && panelRect.top == 0 && cutIsOwner();
  })) << why;
  w32sim::WindowImage screen = Screen();
  EXPECT_EQ(Rgb(screen.At(130, 180)), 0xFF0000u) << "the owner does not show where the manager put it";
  EXPECT_EQ(Rgb(screen.At(70, 120)), 0x0000FFu) << "the panel does not show where the owner was";
  EXPECT_EQ(Rgb(screen.At(210, 120)), 0x0000FFu) << "the panel does not show beside its owner";
  DestroyWindow(owner);
}

// A window shown in the program's foreground keeps the activation, whatever
// the manager does with the panel shown after it: the window gets the
// keyboard back from the panel the manager focused, or from the root where
// the manager left it; and the manager's record of the active window (the
// root's _NET_ACTIVE_WINDOW), come to name the panel that never had the
// keyboard (jwm), is the window's again, so the manager's task bar and the
// next click go by the window with the keyboard.
TEST_F(PresenterTest, AWindowShownKeepsTheActivationWhateverTheManagerDoesWithItsPanel) {
  w32sim::StopPresenter();
  ktest::XKeepOnScreenManager manager(server_->display());
  ASSERT_TRUE(manager.ok());
  enum class Does { FocusesThePanel, LeavesTheFocusAtTheRoot, NamesThePanelActive };
  const struct {
    Does does;
    const char* what;
  } cases[] = {
      {Does::FocusesThePanel, "the manager focused the panel"},
      {Does::LeavesTheFocusAtTheRoot, "the manager left the focus at the root"},
      {Does::NamesThePanelActive, "the manager named the panel its active window"},
  };
  ktest::XClient::IgnoreErrors();  // the last case's windows going while the next are looked for
  int round = 0;
  for (const auto& c : cases) {
    // New windows each time, each in the foreground by the time the
    // presenter first shows it (as a window restored from the tray is).
    w32sim::StopPresenter();
    const std::string ownerTitle = "owner" + std::to_string(++round), panelTitle = "panel" + std::to_string(round);
    HWND owner = MakeWindow(ownerTitle.c_str(), WS_POPUP, nullptr, Filler(RGB(255, 0, 0)));
    HWND panel = MakeWindow(panelTitle.c_str(), WS_POPUP, owner, Filler(RGB(0, 0, 255)));
    SetWindowPos(owner, nullptr, 60, 100, 120, 60, SWP_NOZORDER);
    SetWindowPos(panel, owner, 40, 80, 200, 100, SWP_NOACTIVATE);
    ShowWindow(owner, SW_SHOW);
    ShowWindow(panel, SW_SHOWNOACTIVATE);
    ASSERT_EQ(GetForegroundWindow(), owner);
    ASSERT_TRUE(w32sim::StartPresenter(server_->display().c_str()));
    unsigned long xOwner = 0, xPanel = 0;
    auto ownerActive = [&] {
      Pump();
      return w32sim::PresenterSync() && x_->Focus() == xOwner && x_->ActiveWindow() == xOwner &&
             GetForegroundWindow() == owner;
    };
    ASSERT_TRUE(ktest::WaitForOtherSide(
        [&] {
          xOwner = x_->FindShown(ownerTitle);
          xPanel = x_->FindShown(panelTitle);
          return xOwner != 0 && xPanel != 0 && ownerActive();
        },
        {}))
        << c.what << ": the window shown is not the active one";
    switch (c.does) {
      case Does::FocusesThePanel:
        manager.Focus(xPanel);
        break;
      case Does::LeavesTheFocusAtTheRoot:
        manager.Focus(0);
        break;
      case Does::NamesThePanelActive:
        manager.Record(xPanel);
        break;
    }
    EXPECT_TRUE(ktest::WaitForOtherSide(ownerActive, {}))
        << c.what << ": the manager's active window stays " << x_->ActiveWindow() << " and the keyboard at "
        << x_->Focus() << " (window " << xOwner << ", panel " << xPanel << ")";
    DestroyWindow(owner);
  }
}

// A panel that takes a move outside its own slide for a person's drag (and
// its owner along, as the status panel does) sees no move of the manager's
// but a person's: a manager that tells the panel late where it was while a
// newer place waits for it, or that moves it of its own accord just before
// the program moves it on, leaves the panel where the program put it last.
TEST_F(PresenterTest, AManagersLateOrOvertakenPlaceIsNoDragOfTheWindow) {
  w32sim::StopPresenter();
  ktest::XKeepOnScreenManager manager(server_->display());
  ASSERT_TRUE(manager.ok());
  ASSERT_TRUE(w32sim::StartPresenter(server_->display().c_str()));
  HWND owner = MakeWindow("owner", WS_POPUP, nullptr, Filler(RGB(255, 0, 0)));
  bool sliding = false;
  int drags = 0;
  const Handler fill = Filler(RGB(0, 0, 255));
  HWND panel = MakeWindow("panel", WS_POPUP, owner, [&](HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_MOVE && !sliding) ++drags;
    return fill(w, m, wp, lp);
  });
  SetWindowPos(owner, nullptr, 60, 120, 120, 60, SWP_NOZORDER);
  SetWindowPos(panel, owner, 40, 100, 200, 100, SWP_NOACTIVATE);
  for (HWND w : {panel, owner}) ShowWindow(w, SW_SHOW);
  for (HWND w : {panel, owner}) UpdateWindow(w);
  unsigned long xPanel = 0;
  ktest::XClient::Place at;
  auto panelAt = [&](int x, int y) {
    return ktest::WaitForOtherSide(
        [&] {
          Pump();
          return w32sim::PresenterSync() && x_->PlaceOf(xPanel, &at) && at.x == x && at.y == y;
        },
        {});
  };
  ASSERT_TRUE(ktest::WaitForOtherSide([&] { return w32sim::PresenterSync() && (xPanel = x_->FindShown("panel")) != 0; }, {}));
  ASSERT_TRUE(panelAt(40, 100));
  drags = 0;
  // The program's own move, as a slide's step.
  auto slide = [&](int x, int y) {
    sliding = true;
    SetWindowPos(panel, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    sliding = false;
  };
  RECT r;
  // Late: the manager tells the panel where it was after the program asked for a new place.
  manager.Hold(true);
  slide(40, 80);
  ASSERT_TRUE(w32sim::PresenterSync());
  manager.Notice(xPanel);
  ASSERT_TRUE(w32sim::PresenterSync());
  manager.Hold(false);
  EXPECT_TRUE(panelAt(40, 80)) << "the panel shows at " << at.x << "," << at.y;
  Pump();
  GetWindowRect(panel, &r);
  EXPECT_EQ(drags, 0) << "a late place of the manager's reached the panel as a move";
  EXPECT_EQ(r.left, 40);
  EXPECT_EQ(r.top, 80);
  // Overtaken: the manager moves the panel, and the program moves it on before it reads that.
  manager.Move(xPanel, 70, 110);
  ASSERT_TRUE(w32sim::PresenterSync());
  slide(40, 60);
  EXPECT_TRUE(panelAt(40, 60)) << "the panel shows at " << at.x << "," << at.y;
  Pump();
  GetWindowRect(panel, &r);
  EXPECT_EQ(drags, 0) << "a manager's move the program had overtaken reached the panel";
  EXPECT_EQ(r.left, 40);
  EXPECT_EQ(r.top, 60);
  // Not overtaken, the manager's own move is the panel's.
  manager.Move(xPanel, 70, 110);
  EXPECT_TRUE(ktest::WaitForOtherSide(
      [&] {
        Pump();
        GetWindowRect(panel, &r);
        return r.left == 70 && r.top == 110;
      },
      {}))
      << "the manager's own move did not reach the panel";
  DestroyWindow(owner);
}

}  // namespace
