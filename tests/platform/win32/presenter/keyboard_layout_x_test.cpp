// Typing in the desktop's keyboard layout, on a private Xvfb whose keys a
// German, French or US layout puts in place (through the core keyboard
// mapping, read back before a key is pressed), pressed through XTest at the
// keycodes the layout uses: every key reaches the program with the virtual
// key a Windows layout gives it, and TranslateMessage types what the layout
// types with Shift, Caps Lock and AltGr, a dead key joined to the next
// letter by the locale's compose rules, in the ANSI code page ("?" for a
// character the page lacks). AltGr reads as Ctrl with Alt; a change of the
// map holds from the next key.
#include <X11/keysym.h>  // XK_ names only
#include <winuser_keys.h>

#include <cstdio>
#include <functional>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "tests/platform/win32/presenter/presenter_fixture.h"
// After the fixture's Windows headers, which Xlib's macros would change.
#include "presenter/x_keyboard.h"

namespace {

// evdev's keycodes (a PC key's scan code plus 8).
enum Keycode : unsigned {
  kEsc = 9, kTopRowOne = 10, kMinus = 20, kTab = 23, kQ = 24, kE = 26, kY = 29, kBracketLeft = 34, kReturn = 36,
  kControlLeft = 37, kA = 38, kF = 41, kSemicolon = 47, kApostrophe = 48, kGrave = 49, kShiftLeft = 50, kZ = 52,
  kX = 53, kC = 54, kAltLeft = 64, kSpace = 65, kCapsLock = 66, kNumLock = 77, kKeypadOne = 87, kAltRight = 108,
  kDelete = 119, kSpare = 255,
};

using Layout = std::vector<std::pair<unsigned, std::vector<unsigned long>>>;

// The keys of each layout that differ from the server's US keys; AltGr is
// the Mode_switch key on right Alt, selecting group 2.
const Layout kGerman = {
    {kBracketLeft, {XK_udiaeresis, XK_Udiaeresis}}, {kSemicolon, {XK_odiaeresis, XK_Odiaeresis}},
    {kApostrophe, {XK_adiaeresis, XK_Adiaeresis}},  {kMinus, {XK_ssharp, XK_question}},
    {kQ, {XK_q, XK_Q, XK_at, XK_at}},               {kE, {XK_e, XK_E, XK_EuroSign, XK_EuroSign}},
    {kGrave, {XK_dead_circumflex, XK_degree}},      {kY, {XK_z, XK_Z}},
    {kZ, {XK_y, XK_Y}},                             {kAltRight, {XK_Mode_switch}},
};
const Layout kFrench = {
    {kTopRowOne + 0, {XK_ampersand, XK_1}},  {kTopRowOne + 1, {XK_eacute, XK_2}},
    {kTopRowOne + 2, {XK_quotedbl, XK_3}},   {kTopRowOne + 3, {XK_apostrophe, XK_4}},
    {kTopRowOne + 4, {XK_parenleft, XK_5}},  {kTopRowOne + 5, {XK_minus, XK_6}},
    {kTopRowOne + 6, {XK_egrave, XK_7}},     {kTopRowOne + 7, {XK_underscore, XK_8}},
    {kTopRowOne + 8, {XK_ccedilla, XK_9}},   {kTopRowOne + 9, {XK_agrave, XK_0}},
    {kQ, {XK_a, XK_A}},                      {kA, {XK_q, XK_Q}},
};
const Layout kUs = {};

// A key pressed with others held (pressed before it, released after).
struct Press {
  std::vector<unsigned> held;
  unsigned keycode;
};
Press Key(unsigned keycode) { return Press{{}, keycode}; }
Press With(std::initializer_list<unsigned> held, unsigned keycode) { return Press{held, keycode}; }

// What the program read, as its window procedure heard it after TranslateMessage.
struct Typed {
  std::vector<UINT> keys;  // key-downs other than the modifiers
  std::string characters, deadCharacters, systemCharacters;
  int systemKeys = 0;  // WM_SYSKEYDOWN and WM_SYSKEYUP
};

bool IsModifier(WPARAM key) {
  return key == VK_SHIFT || key == VK_CONTROL || key == VK_MENU || key == VK_CAPITAL || key == VK_NUMLOCK;
}

class KeyboardLayoutXTest : public ktest::PresenterTest {
 protected:
  void SetUp() override {
    PresenterTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    top_ = MakeWindow("keys", WS_POPUP | WS_VISIBLE, nullptr,
                      [this](HWND, UINT m, WPARAM wp, LPARAM) -> std::optional<LRESULT> {
                        Record(m, wp);
                        return std::nullopt;
                      });
    SetWindowPos(top_, nullptr, 20, 20, 200, 120, SWP_NOZORDER);
    UpdateWindow(top_);
    ASSERT_TRUE(w32sim::PresenterSync());
    input_->Click(120, 80);  // the keyboard to the window
    Delivered();
    Read();
  }
  void TearDown() override {
    if (input_ != nullptr) Restore();
    if (top_ != nullptr) DestroyWindow(top_);
    PresenterTest::TearDown();
  }

  // The server's own keys back.
  void Restore() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      input_->MapKey(it->first, it->second.empty() ? std::vector<unsigned long>{0} : it->second);
    }
    saved_.clear();
  }
  // Puts the layout's keys in place of the server's, each read back before
  // any is pressed.
  void Use(const Layout& layout) {
    Restore();
    for (const auto& [keycode, keysyms] : layout) {
      saved_.emplace_back(keycode, input_->KeysymsOf(keycode));
      ASSERT_TRUE(input_->MapKey(keycode, keysyms)) << "keycode " << keycode << " kept its old symbols";
    }
  }

  Typed TypeKeys(const std::vector<Press>& presses) {
    typed_ = {};
    for (const Press& press : presses) {
      for (unsigned held : press.held) input_->KeycodeDown(held);
      input_->KeycodeDown(press.keycode);
      input_->KeycodeUp(press.keycode);
      for (auto it = press.held.rbegin(); it != press.held.rend(); ++it) input_->KeycodeUp(*it);
    }
    Delivered();
    Read();
    return typed_;
  }

  void Delivered() {
    input_->Sync();
    ASSERT_TRUE(w32sim::PresenterSync());
  }
  // The thread's messages as a program's loop reads them.
  static void Read() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }

  void Record(UINT message, WPARAM wParam) {
    const char c = static_cast<char>(static_cast<unsigned char>(wParam));
    switch (message) {
      case WM_KEYDOWN:
      case WM_SYSKEYDOWN:
        if (!IsModifier(wParam)) typed_.keys.push_back(static_cast<UINT>(wParam));
        if (onKeyDown_) onKeyDown_(wParam);
        break;
      case WM_CHAR: typed_.characters += c; break;
      case WM_DEADCHAR: typed_.deadCharacters += c; break;
      case WM_SYSCHAR: typed_.systemCharacters += c; break;
      default: break;
    }
    if (message == WM_SYSKEYDOWN || message == WM_SYSKEYUP) ++typed_.systemKeys;
  }

  HWND top_ = nullptr;
  Typed typed_;
  std::function<void(WPARAM)> onKeyDown_;
  std::vector<std::pair<unsigned, std::vector<unsigned long>>> saved_;
};

std::string Bytes(const std::string& text) {
  std::string out;
  char hex[4];
  for (unsigned char c : text) {
    std::snprintf(hex, sizeof hex, "%02X ", c);
    out += hex;
  }
  return out;
}

TEST_F(KeyboardLayoutXTest, EachLayoutsKeysTypeWhatTheLayoutTypes) {
  struct Case {
    const char* name;
    const Layout* layout;
    std::vector<Press> presses;
    std::string characters;
    std::vector<UINT> keys;
    std::string deadCharacters = {};
    std::string systemCharacters = {};
  };
  const Case cases[] = {
      {"de: umlauts and sharp s", &kGerman, {Key(kBracketLeft), Key(kSemicolon), Key(kApostrophe), Key(kMinus)},
       "\xFC\xF6\xE4\xDF", {VK_OEM_4, VK_OEM_1, VK_OEM_7, VK_OEM_MINUS}},
      {"de: Shift+u-umlaut", &kGerman, {With({kShiftLeft}, kBracketLeft)}, "\xDC", {VK_OEM_4}},
      {"de: Caps Lock and u-umlaut", &kGerman, {Key(kCapsLock), Key(kBracketLeft), Key(kCapsLock)}, "\xDC", {VK_OEM_4}},
      {"de: qwertz's z and y", &kGerman, {Key(kY), Key(kZ)}, "zy", {'Z', 'Y'}},
      {"de: AltGr+Q", &kGerman, {With({kAltRight}, kQ)}, "@", {'Q'}},
      {"de: AltGr+E, the euro sign in code page 1252", &kGerman, {With({kAltRight}, kE)}, "\x80", {'E'}},
      {"de: ^ then e", &kGerman, {Key(kGrave), Key(kE)}, "\xEA", {VK_OEM_3, 'E'}, "^"},
      {"de: ^ then Space", &kGerman, {Key(kGrave), Key(kSpace)}, "^", {VK_OEM_3, VK_SPACE}, "^"},
      {"de: ^ then x, which it does not combine with", &kGerman, {Key(kGrave), Key(kX)}, "^x", {VK_OEM_3, 'X'}, "^"},
      {"fr: the top row", &kFrench,
       {Key(10), Key(11), Key(12), Key(13), Key(14), Key(15), Key(16), Key(17), Key(18), Key(19)},
       "&\xE9\"'(-\xE8_\xE7\xE0", {'1', '2', '3', '4', '5', '6', '7', '8', '9', '0'}},
      {"fr: the top row shifted", &kFrench,
       {With({kShiftLeft}, 10), With({kShiftLeft}, 14), With({kShiftLeft}, 19)}, "150", {'1', '5', '0'}},
      {"fr: AZERTY's A key is VK_A", &kFrench, {Key(kQ), Key(kA)}, "aq", {'A', 'Q'}},
      {"us: Ctrl+C and Ctrl+V", &kUs, {With({kControlLeft}, kC), With({kControlLeft}, 55)}, "\x03\x16", {'C', 'V'}},
      {"us: Ctrl+Alt+Q, no AltGr", &kUs, {With({kControlLeft, kAltLeft}, kQ)}, "", {'Q'}},
      {"us: Alt+F for a mnemonic", &kUs, {With({kAltLeft}, kF)}, "", {'F'}, "", "f"},
      {"us: Enter, Tab, Shift+Tab, Esc, Delete", &kUs,
       {Key(kReturn), Key(kTab), With({kShiftLeft}, kTab), Key(kEsc), Key(kDelete)}, "\r\t\t\x1B",
       {VK_RETURN, VK_TAB, VK_TAB, VK_ESCAPE, VK_DELETE}},
      {"us: the keypad with Num Lock", &kUs, {Key(kNumLock), Key(kKeypadOne), Key(kNumLock), Key(kKeypadOne)}, "1",
       {VK_NUMPAD0 + 1, VK_END}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Use(*c.layout);
    const Typed typed = TypeKeys(c.presses);
    EXPECT_EQ(Bytes(typed.characters), Bytes(c.characters));
    EXPECT_EQ(typed.keys, c.keys);
    EXPECT_EQ(typed.deadCharacters, c.deadCharacters);
    EXPECT_EQ(typed.systemCharacters, c.systemCharacters);
  }
}

// Keys a layout may give that no character of the program's code page
// stands for type "?" or nothing, and the program goes on.
TEST_F(KeyboardLayoutXTest, SymbolsWithoutACharacterOfTheCodePageTypeNothingOrAQuestionMark) {
  struct Case {
    const char* name;
    std::vector<unsigned long> keysyms;
    unsigned keycode;
    std::string characters;
    std::vector<UINT> keys;
  };
  const Case cases[] = {
      {"a symbol with no character", {XK_F13}, kBracketLeft, "", {VK_OEM_4}},
      {"a symbol no table knows", {0x00FFFFF0}, kBracketLeft, "", {VK_OEM_4}},
      {"a Greek letter, not in 1252", {XK_Greek_alpha}, kBracketLeft, "?", {VK_OEM_4}},
      {"a character beyond the BMP", {0x0101F600}, kBracketLeft, "?", {VK_OEM_4}},
      {"a spare key given a letter", {XK_udiaeresis}, kSpare, "\xFC", {VK_OEM_8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Use(Layout{{c.keycode, c.keysyms}});
    const Typed typed = TypeKeys({Key(c.keycode)});
    EXPECT_EQ(Bytes(typed.characters), Bytes(c.characters));
    EXPECT_EQ(typed.keys, c.keys);
  }
  // Still typing.
  EXPECT_EQ(TypeKeys({Key(kA)}).characters, "a");
}

// AltGr is left Ctrl with right Alt for the program: both read down while
// it is held, its keys are no system keys (no menu from its release), and
// what it types is typed, not taken for a Ctrl shortcut.
TEST_F(KeyboardLayoutXTest, AltGrReadsAsCtrlWithAltAndTypesItsCharacters) {
  Use(kGerman);
  bool controlDown = false, altDown = false;
  onKeyDown_ = [&](WPARAM key) {
    if (key != 'Q') return;
    controlDown = GetKeyState(VK_CONTROL) < 0;
    altDown = GetKeyState(VK_MENU) < 0;
  };
  const Typed typed = TypeKeys({With({kAltRight}, kQ)});
  EXPECT_TRUE(controlDown);
  EXPECT_TRUE(altDown);
  EXPECT_EQ(typed.characters, "@");
  EXPECT_EQ(typed.systemKeys, 0);
  EXPECT_FALSE(GetKeyState(VK_CONTROL) < 0) << "Ctrl is still down after AltGr's release";
  EXPECT_FALSE(GetKeyState(VK_MENU) < 0) << "Alt is still down after AltGr's release";
}

// Another program changes the keyboard's map, or the desktop its group,
// between two presses of one key: the second types in the new map.
TEST_F(KeyboardLayoutXTest, AMapChangedBetweenTwoKeysHoldsFromTheNextKey) {
  EXPECT_EQ(TypeKeys({Key(kBracketLeft)}).characters, "[");
  Use(kGerman);
  EXPECT_EQ(TypeKeys({Key(kBracketLeft)}).characters, "\xFC");
  Use(kFrench);  // the German keys go
  const Typed typed = TypeKeys({Key(kTopRowOne + 1), Key(kQ)});
  EXPECT_EQ(typed.characters, "\xE9" "a");
  EXPECT_EQ(typed.keys, (std::vector<UINT>{'2', 'A'}));
  // A switch to the map's second group, as a desktop switches layouts.
  Use(kGerman);
  ASSERT_TRUE(input_->LockGroup(1));
  EXPECT_EQ(TypeKeys({Key(kQ)}).characters, "@");
  ASSERT_TRUE(input_->LockGroup(0));
  EXPECT_EQ(TypeKeys({Key(kQ)}).characters, "q");
}

// A keyboard of a connection of its own, as the presenter's starts: the
// window takes the keyboard (the keys down read through the map) and at
// once another client changes the map, before the keyboard's connection
// sends anything more. Its first key follows the new map all the same.
TEST_F(KeyboardLayoutXTest, AMapChangedJustAfterTheKeyboardStartedHoldsForItsFirstKey) {
  Display* own = XOpenDisplay(server_->display().c_str());
  ASSERT_NE(own, nullptr);
  {
    w32::presenter::XKeyboard keyboard(own);
    const char noneDown[32] = {};
    keyboard.DeliverState(top_, noneDown);
    Use(Layout{{kBracketLeft, {XK_F13}}});
    XSync(own, False);
    while (XPending(own) > 0) {
      XEvent e;
      XNextEvent(own, &e);
      if (e.type == MappingNotify) keyboard.MappingChanged(&e.xmapping);
    }
    XKeyEvent key{};
    key.display = own;
    key.keycode = kBracketLeft;
    for (const int type : {KeyPress, KeyRelease}) {
      key.type = type;
      keyboard.Deliver(top_, key);
    }
  }
  XCloseDisplay(own);
  typed_ = {};
  Read();
  EXPECT_EQ(Bytes(typed_.characters), "") << "the key typed the old map's symbol";
  EXPECT_EQ(typed_.keys, std::vector<UINT>{VK_OEM_4});
}

}  // namespace
