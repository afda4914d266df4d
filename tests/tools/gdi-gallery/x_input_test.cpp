// The gallery's dialog of controls and small test windows on a private X
// server, driven through X as a person drives them (XTest input at the
// windows' places on the screen) and read back from the windows (their
// state through the platform, their pixels from the screen): the drop-down
// list opens as a window of its own below the box, by a click and by
// Alt+Down, follows the mouse and keys, chooses, and Esc or a click
// elsewhere leave the choice as it was, with the parent told in order; keys
// reach the control with the focus, typing edits a name, Tab walks the
// dialog; a pop-up menu shows on the screen and a command is chosen from it
// by mouse, by keys and by its letter, or it is dismissed.
#include <X11/keysym.h>  // XK_ names only
#include <afxwin.h>
#include <gtest/gtest.h>
#include <w32sim/screen.h>
#include <winuser_keys.h>

#include <algorithm>
#include <functional>
#include <set>
#include <thread>

#include "tests/support/user_fixture.h"
#include "tests/support/xtest_input.h"
#include "tests/support/xvfb_server.h"
#include "tools/gdi-gallery/controls_dialog.h"

namespace {

using namespace gallery;
using ktest::XTestInput;

uint32_t Rgb(COLORREF c) { return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }
uint32_t Handle(HWND window) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window)); }

// The dialog's combo box notifications, as its parent hears them.
std::vector<WORD> g_comboCodes;
WNDPROC g_dialogProc = nullptr;

LRESULT CALLBACK RecordingDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND && LOWORD(wParam) == kModeCombo) {
    const WORD code = HIWORD(wParam);
    if (code == CBN_DROPDOWN || code == CBN_SELCHANGE || code == CBN_SELENDOK || code == CBN_SELENDCANCEL ||
        code == CBN_CLOSEUP) {
      g_comboCodes.push_back(code);
    }
  }
  return CallWindowProcA(g_dialogProc, window, message, wParam, lParam);
}

class XInputTest : public ktest::UserTest {
 protected:
  static void SetUpTestSuite() {
    server_ = new ktest::XvfbServer;
    if (!server_->Start(800, 600)) {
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
    x_ = std::make_unique<XTestInput>(server_->display());
    ASSERT_TRUE(x_->ok());
    g_comboCodes.clear();
  }
  void TearDown() override {
    if (dialog_ != nullptr && IsWindow(dialog_)) DestroyWindow(dialog_);
    Pump();
    x_.reset();
    w32sim::StopPresenter();
    CWnd::DeleteTempMap();
    UserTest::TearDown();
  }

  // The thread's messages, the dialog's keys through IsDialogMessage as its loop would.
  void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (dialog_ != nullptr && IsWindow(dialog_) && IsDialogMessageA(dialog_, &msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
  // Pumps until `done`, a generous host-time limit apart.
  bool Until(const std::function<bool()>& done) {
    return x_->WaitUntil([&] {
      Pump();
      return done();
    });
  }

  // The gallery's dialog, shown on X where the platform puts it; the X focus
  // on it by a click on its face.
  void OpenDialog() {
    dialog_ = CreateControlsDialog(40, 40);
    ASSERT_NE(dialog_, nullptr);
    g_dialogProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(dialog_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RecordingDialogProc)));
    const unsigned long shown = x_->WaitForHandle(Handle(dialog_));
    ASSERT_NE(shown, 0u);
    XTestInput::Rect onX;
    ASSERT_TRUE(x_->RootRect(shown, &onX));
    RECT placed;
    GetWindowRect(dialog_, &placed);
    EXPECT_EQ(onX.x, placed.left);
    EXPECT_EQ(onX.y, placed.top);
    EXPECT_EQ(onX.width, placed.right - placed.left);
    known_ = {shown};
    Pump();
  }
  HWND Item(int id) const { return GetDlgItem(dialog_, id); }
  static RECT ScreenRect(HWND window) {
    RECT r;
    GetWindowRect(window, &r);
    return r;
  }
  void ClickCentre(HWND window) {
    const RECT r = ScreenRect(window);
    x_->Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  }
  // A viewable pop-up X window none of the known ones; 0 for none.
  unsigned long NewPopup() {
    for (unsigned long w : x_->ViewableTopLevels()) {
      if (known_.count(w) == 0) return w;
    }
    return 0;
  }
  int CurSel() const { return static_cast<int>(SendMessageA(Item(kModeCombo), CB_GETCURSEL, 0, 0)); }
  bool Dropped() const { return SendMessageA(Item(kModeCombo), CB_GETDROPPEDSTATE, 0, 0) != FALSE; }
  std::string TextOf(HWND window) const {
    char text[128] = {};
    GetWindowTextA(window, text, sizeof text);
    return text;
  }
  // Pixels of `color` in a window's place on the screen.
  int CountOnScreen(const RECT& r, COLORREF color) {
    std::vector<uint32_t> pixels;
    if (!x_->ReadScreen({r.left, r.top, r.right - r.left, r.bottom - r.top}, &pixels)) return -1;
    return static_cast<int>(std::count(pixels.begin(), pixels.end(), Rgb(color)));
  }

  // The screen columns of an edit's line of text (the rows from its letters'
  // top to their bottom, at the top inside the edge) where some pixel, or
  // with `wholeLine` every pixel, is `rgb`.
  std::vector<int> EditColumnsOnScreen(HWND edit, uint32_t rgb, bool wholeLine) {
    HDC dc = GetDC(edit);
    HFONT font = reinterpret_cast<HFONT>(SendMessageA(edit, WM_GETFONT, 0, 0));
    SelectObject(dc, font != nullptr ? font : GetStockObject(DEFAULT_GUI_FONT));
    TEXTMETRICA metrics{};
    GetTextMetricsA(dc, &metrics);
    ReleaseDC(edit, dc);
    RECT client;
    GetClientRect(edit, &client);
    POINT at{0, 2};
    ClientToScreen(edit, &at);
    const int rows = std::min<int>(metrics.tmHeight, client.bottom - 2 * 2);
    std::vector<uint32_t> pixels;
    if (rows <= 0 || !x_->ReadScreen({at.x, at.y, client.right, rows}, &pixels) ||
        pixels.size() < static_cast<size_t>(client.right) * rows) {
      return {};
    }
    std::vector<int> columns;
    for (int x = 0; x < client.right; ++x) {
      int n = 0;
      for (int y = 0; y < rows; ++y) n += pixels[static_cast<size_t>(y * client.right + x)] == rgb;
      if (wholeLine ? n == rows : n > 0) columns.push_back(at.x + x);
    }
    return columns;
  }

  static ktest::XvfbServer* server_;
  std::unique_ptr<XTestInput> x_;
  HWND dialog_ = nullptr;
  std::set<unsigned long> known_;
};

ktest::XvfbServer* XInputTest::server_ = nullptr;

TEST_F(XInputTest, TheDropListOpensBelowTheBoxAndTakesAChoiceByMouse) {
  OpenDialog();
  HWND combo = Item(kModeCombo);
  ASSERT_EQ(CurSel(), 1);  // Movie
  const RECT box = ScreenRect(combo);
  x_->Click(box.right - 5, (box.top + box.bottom) / 2);  // on its arrow
  unsigned long list = 0;
  ASSERT_TRUE(Until([&] { return (list = NewPopup()) != 0; })) << "no list window on X";
  EXPECT_TRUE(Dropped());
  EXPECT_EQ(GetFocus(), combo);
  XTestInput::Rect at;
  ASSERT_TRUE(x_->RootRect(list, &at));
  const int rowHeight = static_cast<int>(SendMessageA(combo, CB_GETITEMHEIGHT, 0, 0));
  EXPECT_EQ(at.x, box.left);
  EXPECT_EQ(at.y, box.bottom);
  EXPECT_EQ(at.width, box.right - box.left);
  EXPECT_EQ(at.height, 3 * rowHeight + 2);  // every row, inside a one-pixel frame
  auto rowY = [&](int row) { return at.y + 1 + row * rowHeight + rowHeight / 2; };
  const uint32_t lit = Rgb(GetSysColor(COLOR_HIGHLIGHT)), plain = Rgb(GetSysColor(COLOR_WINDOW));
  // The current row lit on the screen; the pointer moves the light.
  ASSERT_TRUE(Until([&] { return x_->PixelAt(at.x + at.width - 4, rowY(1)) == lit; }));
  EXPECT_EQ(x_->PixelAt(at.x + at.width - 4, rowY(2)), plain);
  x_->MoveTo(at.x + at.width - 4, rowY(2));
  ASSERT_TRUE(Until([&] { return x_->PixelAt(at.x + at.width - 4, rowY(2)) == lit; }));
  EXPECT_EQ(x_->PixelAt(at.x + at.width - 4, rowY(1)), plain);
  EXPECT_EQ(CurSel(), 1) << "the light alone is no choice";
  x_->Press();
  x_->Release();
  ASSERT_TRUE(Until([&] { return !Dropped() && NewPopup() == 0; }));
  EXPECT_EQ(CurSel(), 2);
  EXPECT_EQ(TextOf(combo), "Game");
  EXPECT_EQ(g_comboCodes, (std::vector<WORD>{CBN_DROPDOWN, CBN_SELENDOK, CBN_SELCHANGE, CBN_CLOSEUP}));
  EXPECT_EQ(GetCapture(), nullptr);

  // Pressed on the box and dragged to a row, the release chooses it.
  g_comboCodes.clear();
  x_->Drag((box.left + box.right) / 2, (box.top + box.bottom) / 2, box.left + 10, rowY(0));
  ASSERT_TRUE(Until([&] { return !Dropped() && CurSel() == 0; }));
  EXPECT_EQ(g_comboCodes, (std::vector<WORD>{CBN_DROPDOWN, CBN_SELENDOK, CBN_SELCHANGE, CBN_CLOSEUP}));
}

TEST_F(XInputTest, TheDropListFollowsKeysAndEscOrAClickElsewhereLeaveTheChoice) {
  OpenDialog();
  HWND combo = Item(kModeCombo);
  SetFocus(combo);
  x_->Click(ScreenRect(dialog_).left + 6, ScreenRect(dialog_).bottom - 6);  // the dialog's face: X's focus
  Pump();
  ASSERT_EQ(GetFocus(), combo);
  const std::vector<WORD> none;

  struct Case {
    const char* name;
    std::function<void()> open;
    std::vector<unsigned long> keys;  // while open
    std::function<void()> close;
    int want;
    std::vector<WORD> codes;
  } cases[] = {
      {"Alt+Down, Down, Return", [&] { x_->Key(XK_Down, XTestInput::kAlt); }, {XK_Down}, [&] { x_->Key(XK_Return); }, 2,
       {CBN_DROPDOWN, CBN_SELCHANGE, CBN_SELENDOK, CBN_CLOSEUP}},
      {"F4, Home, F4", [&] { x_->Key(XK_F4); }, {XK_Home}, [&] { x_->Key(XK_F4); }, 0,
       {CBN_DROPDOWN, CBN_SELCHANGE, CBN_SELENDOK, CBN_CLOSEUP}},
      {"Alt+Down, End, Esc", [&] { x_->Key(XK_Down, XTestInput::kAlt); }, {XK_End}, [&] { x_->Key(XK_Escape); }, 0,
       {CBN_DROPDOWN, CBN_SELCHANGE, CBN_SELENDCANCEL, CBN_SELCHANGE, CBN_CLOSEUP}},
      {"click, Page Down, click elsewhere", [&] { ClickCentre(combo); }, {XK_Next},
       [&] { x_->Click(780, 580); }, 0, {CBN_DROPDOWN, CBN_SELCHANGE, CBN_SELENDCANCEL, CBN_SELCHANGE, CBN_CLOSEUP}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_comboCodes.clear();
    c.open();
    unsigned long list = 0;
    ASSERT_TRUE(Until([&] { return Dropped() && (list = NewPopup()) != 0; }));
    ASSERT_TRUE(x_->WaitUntil([&] { return x_->PointerGrabbed(); })) << "the list does not hold the pointer";
    const int before = CurSel();
    for (unsigned long key : c.keys) x_->Key(key);
    ASSERT_TRUE(Until([&] { return CurSel() != before; })) << "the keys did not move the selection";
    c.close();
    ASSERT_TRUE(Until([&] { return !Dropped() && NewPopup() == 0; }));
    EXPECT_EQ(CurSel(), c.want);
    EXPECT_EQ(g_comboCodes, c.codes);
    EXPECT_TRUE(IsWindow(dialog_)) << "Return or Esc reached the dialog";
    EXPECT_FALSE(x_->PointerGrabbed());
  }

  // Closed, the box takes the keys too: each move is told.
  g_comboCodes.clear();
  SetFocus(combo);
  for (unsigned long key : {XK_End, XK_Up, XK_Home, XK_Down}) x_->Key(key);
  x_->Type("g");
  ASSERT_TRUE(Until([&] { return g_comboCodes.size() == 5; }));
  EXPECT_EQ(CurSel(), 2);  // End 2, Up 1, Home 0, Down 1, "g" Game
  EXPECT_EQ(g_comboCodes, std::vector<WORD>(5, CBN_SELCHANGE));
  EXPECT_FALSE(Dropped());
}

TEST_F(XInputTest, KeysReachTheFocusedEditAndTabWalksTheDialog) {
  OpenDialog();
  HWND edit = Item(kNameEdit);
  ClickCentre(edit);
  ASSERT_TRUE(Until([&] { return GetFocus() == edit; })) << "a click gives the edit the focus";
  x_->Key(XK_End);
  ASSERT_TRUE(x_->Type(" 2!"));
  ASSERT_TRUE(Until([&] { return TextOf(edit) == "Speakers 2!"; })) << TextOf(edit);
  x_->Key(XK_BackSpace);
  x_->Key(XK_Left);
  x_->Key(XK_Home, XTestInput::kShift);  // "Speakers " selected, the caret at the start
  ASSERT_TRUE(Until([&] {
    DWORD start = 0, end = 0;
    SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    return TextOf(edit) == "Speakers 2" && std::min(start, end) == 0 && std::max(start, end) == 9;
  })) << TextOf(edit);
  // The selection shows on the screen, the caret at its moving end, the
  // start, inverting the highlight there (the only pixels of that inverse),
  // and no caret of the text's colour at its other end or anywhere else.
  ASSERT_TRUE(Until([&] { return CountOnScreen(ScreenRect(edit), GetSysColor(COLOR_HIGHLIGHT)) > 20; }));
  POINT textLeft{3, 0};  // inside the edge and margin
  ClientToScreen(edit, &textLeft);
  const uint32_t caretOnLit = Rgb(GetSysColor(COLOR_HIGHLIGHT)) ^ 0xFFFFFF;
  std::vector<int> caret;
  EXPECT_TRUE(Until([&] { return (caret = EditColumnsOnScreen(edit, caretOnLit, false)) == std::vector<int>{textLeft.x}; }))
      << "the caret over the selection's start at " << textLeft.x << " shows in " << caret.size() << " columns";
  EXPECT_EQ(EditColumnsOnScreen(edit, Rgb(GetSysColor(COLOR_WINDOWTEXT)), true), std::vector<int>{})
      << "a caret of the text's colour with the caret at the selection's start";
  x_->Key(XK_BackSpace);
  ASSERT_TRUE(x_->Type("Room"));
  ASSERT_TRUE(Until([&] { return TextOf(edit) == "Room2"; })) << TextOf(edit);

  // Tab walks the tab stops in template order, Shift+Tab back; an arrow moves within the radio group.
  ClickCentre(Item(kMuteCheck));
  ASSERT_TRUE(Until([&] { return GetFocus() == Item(kMuteCheck); }));
  const int order[] = {kMusicRadio, kNameEdit, kModeCombo, kProgramList, IDOK, kPlayButton, kMuteCheck};
  for (int id : order) {
    x_->Key(XK_Tab);
    ASSERT_TRUE(Until([&] { return GetFocus() == Item(id); })) << "Tab to " << id;
  }
  for (int id : {int{kPlayButton}, IDOK, int{kProgramList}}) {
    x_->Key(XK_Tab, XTestInput::kShift);
    ASSERT_TRUE(Until([&] { return GetFocus() == Item(id); })) << "Shift+Tab to " << id;
  }
  for (int i = 0; i < 4; ++i) x_->Key(XK_Tab);  // OK, Play, Mute, Music
  ASSERT_TRUE(Until([&] { return GetFocus() == Item(kMusicRadio); }));
  x_->Key(XK_Down);
  ASSERT_TRUE(Until([&] { return GetFocus() == Item(kMovieRadio); }));
  EXPECT_EQ(IsDlgButtonChecked(dialog_, kMovieRadio), BST_CHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dialog_, kMusicRadio), BST_UNCHECKED);
  // Esc is the dialog's cancel: the gallery's dialog closes.
  x_->Key(XK_Escape);
  ASSERT_TRUE(Until([&] { return !IsWindow(dialog_); }));
}

TEST_F(XInputTest, KeyMessagesCarryTheKeysTextAndTheSystemKeys) {
  std::vector<MSG> seen, childSeen;
  bool ctrlSeen = false, shiftSeen = false;
  HWND window = MakeWindow("keys", WS_POPUP | WS_VISIBLE, nullptr,
                           [&](HWND w, UINT m, WPARAM wp, LPARAM lp) -> std::optional<LRESULT> {
                             if (m >= WM_KEYDOWN && m <= WM_SYSCHAR) {
                               seen.push_back(MSG{w, m, wp, lp, 0, {}});
                               if (m == WM_KEYDOWN && wp == 'Q') {
                                 ctrlSeen = GetKeyState(VK_CONTROL) < 0;
                                 shiftSeen = GetKeyState(VK_SHIFT) < 0;
                               }
                             }
                             return std::nullopt;
                           });
  HWND child = MakeWindow("child", WS_CHILD | WS_VISIBLE, window,
                          [&](HWND w, UINT m, WPARAM wp, LPARAM lp) -> std::optional<LRESULT> {
                            if (m == WM_KEYDOWN || m == WM_CHAR) childSeen.push_back(MSG{w, m, wp, lp, 0, {}});
                            return std::nullopt;
                          });
  SetWindowPos(window, nullptr, 100, 100, 200, 100, SWP_NOZORDER);
  UpdateWindow(window);
  SetFocus(window);
  const unsigned long shown = x_->WaitForHandle(Handle(window));
  ASSERT_NE(shown, 0u);
  x_->Click(150, 180);
  // The keys go to the window with X's focus: the window once the click gave it.
  ASSERT_TRUE(Until([&] { return x_->Focus() == shown; }));
  seen.clear();
  x_->Key(XK_a, XTestInput::kShift);
  x_->Key(XK_F5);
  x_->Key(XK_KP_Add);
  x_->Key(XK_q, XTestInput::kControl | XTestInput::kShift);
  x_->Key(XK_x, XTestInput::kAlt);
  x_->Key(XK_F10);
  ASSERT_TRUE(Until([&] {
    return std::count_if(seen.begin(), seen.end(), [](const MSG& m) { return m.message == WM_SYSKEYUP && m.wParam == VK_F10; }) == 1;
  }));
  auto has = [&](UINT message, WPARAM wParam) {
    return std::any_of(seen.begin(), seen.end(), [&](const MSG& m) { return m.message == message && m.wParam == wParam; });
  };
  EXPECT_TRUE(has(WM_KEYDOWN, VK_SHIFT));
  EXPECT_TRUE(has(WM_KEYDOWN, 'A'));
  EXPECT_TRUE(has(WM_CHAR, 'A'));
  EXPECT_FALSE(has(WM_CHAR, 'a'));
  EXPECT_TRUE(has(WM_KEYDOWN, VK_F5));
  EXPECT_TRUE(has(WM_KEYUP, VK_F5));
  EXPECT_TRUE(has(WM_KEYDOWN, VK_ADD));
  EXPECT_TRUE(has(WM_CHAR, '+'));
  EXPECT_TRUE(has(WM_CHAR, 0x11)) << "Ctrl+Q types its control character";
  EXPECT_TRUE(ctrlSeen);
  EXPECT_TRUE(shiftSeen);
  EXPECT_TRUE(has(WM_SYSKEYDOWN, VK_MENU));
  EXPECT_TRUE(has(WM_SYSKEYDOWN, 'X'));
  EXPECT_TRUE(has(WM_SYSCHAR, 'x'));
  EXPECT_TRUE(has(WM_SYSKEYUP, VK_MENU));
  EXPECT_TRUE(has(WM_SYSKEYDOWN, VK_F10));
  EXPECT_FALSE(has(WM_KEYDOWN, VK_F10));
  for (const MSG& m : seen) {
    const bool up = m.message == WM_KEYUP || m.message == WM_SYSKEYUP;
    EXPECT_EQ((static_cast<UINT>(m.lParam) >> 31) & 1, up ? 1u : 0u) << m.message;
    EXPECT_NE((static_cast<UINT>(m.lParam) >> 16) & 0xFF, 0u) << "a scan code";
  }
  const auto f5 = std::find_if(seen.begin(), seen.end(), [](const MSG& m) { return m.wParam == VK_F5; });
  EXPECT_EQ(f5->hwnd, window);
  // The focus moved to the child: the keys follow it.
  SetFocus(child);
  seen.clear();
  x_->Key(XK_Delete);
  ASSERT_TRUE(Until([&] { return !childSeen.empty(); }));
  EXPECT_EQ(childSeen[0].wParam, static_cast<WPARAM>(VK_DELETE));
  EXPECT_NE((static_cast<UINT>(childSeen[0].lParam) >> 24) & 1, 0u) << "Delete is an extended key";
  EXPECT_EQ(childSeen.size(), 1u) << "Delete types no character";
  EXPECT_TRUE(seen.empty()) << "keys still went to the window that lost the focus";
  EXPECT_EQ(GetAsyncKeyState(VK_MENU), 0);
  DestroyWindow(window);
}

// The menu is tracked on this thread; a person's hand is another thread with
// its own X connection, acting once the menu shows and holds the pointer.
TEST_F(XInputTest, APopupMenuShowsOnTheScreenAndTakesAChoice) {
  std::vector<WPARAM> commands;
  HWND owner = MakeWindow("menu owner", WS_POPUP | WS_VISIBLE, nullptr,
                          [&](HWND, UINT m, WPARAM wp, LPARAM) -> std::optional<LRESULT> {
                            if (m == WM_COMMAND) commands.push_back(wp);
                            return std::nullopt;
                          });
  SetWindowPos(owner, nullptr, 50, 50, 200, 100, SWP_NOZORDER);
  UpdateWindow(owner);
  const unsigned long ownerOnX = x_->WaitForHandle(Handle(owner));
  ASSERT_NE(ownerOnX, 0u);
  known_ = {ownerOnX};
  HMENU menu = CreatePopupMenu();
  AppendMenuA(menu, MF_STRING, 10, "&Open");
  AppendMenuA(menu, MF_STRING | MF_CHECKED, 11, "&Mute");
  AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(menu, MF_STRING | MF_GRAYED, 12, "&Disabled");
  AppendMenuA(menu, MF_STRING, 13, "E&xit");
  // The rows' middles in the menu window: 20-pixel rows and an 8-pixel separator inside a 2-pixel frame.
  const int rowMiddle[] = {12, 32, -1, 56, 76};
  const std::string display = server_->display();
  const uint32_t lit = Rgb(GetSysColor(COLOR_HIGHLIGHT));

  struct Case {
    const char* name;
    UINT flags;
    std::function<void(XTestInput&, const XTestInput::Rect&)> act;
    UINT want;
  } cases[] = {
      {"a click on a row", TPM_RETURNCMD,
       [&](XTestInput& hand, const XTestInput::Rect& at) {
         hand.MoveTo(at.x + 30, at.y + rowMiddle[1]);
         EXPECT_TRUE(hand.WaitUntil([&] { return hand.PixelAt(at.x + at.width - 8, at.y + rowMiddle[1]) == lit; }))
             << "the row under the pointer is not lit on the screen";
         hand.Press();
         hand.Release();
       },
       11},
      {"a click on a grayed row, then Esc", TPM_RETURNCMD,
       [&](XTestInput& hand, const XTestInput::Rect& at) {
         hand.Click(at.x + 30, at.y + rowMiddle[3]);
         hand.Key(XK_Escape);
       },
       0},
      {"Down, Down, Return", TPM_RETURNCMD,
       [&](XTestInput& hand, const XTestInput::Rect&) {
         hand.Key(XK_Down);
         hand.Key(XK_Down);
         hand.Key(XK_Return);
       },
       11},
      {"Up past the grayed row, Return", TPM_RETURNCMD,
       [&](XTestInput& hand, const XTestInput::Rect&) {
         hand.Key(XK_Up);
         hand.Key(XK_Return);
       },
       13},
      {"the underlined letter", TPM_RETURNCMD, [&](XTestInput& hand, const XTestInput::Rect&) { hand.Type("x"); }, 13},
      {"Esc", TPM_RETURNCMD, [&](XTestInput& hand, const XTestInput::Rect&) { hand.Key(XK_Escape); }, 0},
      {"a click elsewhere", TPM_RETURNCMD, [&](XTestInput& hand, const XTestInput::Rect&) { hand.Click(700, 500); },
       0},
      {"a click on the owner", TPM_RETURNCMD, [&](XTestInput& hand, const XTestInput::Rect&) { hand.Click(60, 60); },
       0},
      {"sent as WM_COMMAND", 0, [&](XTestInput& hand, const XTestInput::Rect&) { hand.Key(XK_o); }, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    commands.clear();
    std::thread person([&] {
      XTestInput hand(display);
      unsigned long shown = 0;
      ASSERT_TRUE(hand.WaitUntil([&] {
        for (unsigned long w : hand.ViewableTopLevels()) {
          if (w != ownerOnX) shown = w;
        }
        return shown != 0 && hand.PointerGrabbed();
      })) << "no menu on X holding the pointer";
      XTestInput::Rect at;
      ASSERT_TRUE(hand.RootRect(shown, &at));
      EXPECT_EQ(at.x, 120);
      EXPECT_EQ(at.y, 90);
      EXPECT_EQ(at.height, 4 * 20 + 8 + 4);
      c.act(hand, at);
    });
    const BOOL result = TrackPopupMenu(menu, c.flags, 120, 90, 0, owner, nullptr);
    person.join();
    Pump();
    if (c.flags & TPM_RETURNCMD) {
      EXPECT_EQ(static_cast<UINT>(result), c.want);
      EXPECT_TRUE(commands.empty());
    } else {
      EXPECT_EQ(result, TRUE);
      EXPECT_EQ(commands, std::vector<WPARAM>{c.want});
    }
    EXPECT_TRUE(Until([&] { return NewPopup() == 0 && !x_->PointerGrabbed(); })) << "the menu stayed on X";
  }
  // The scripted choice still comes first, without the screen.
  w32sim::ScriptMenuChoices({13});
  EXPECT_EQ(static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD, 120, 90, 0, owner, nullptr)), 13u);
  w32sim::TakeShownMenus();
  DestroyMenu(menu);
  DestroyWindow(owner);
}

}  // namespace
