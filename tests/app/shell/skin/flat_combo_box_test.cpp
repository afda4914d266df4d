// The flat combo box driven by injected input: its look (read back from the
// pixels it drew) follows the cursor through the 10 ms hover timer, the
// focus and the held button; disabled boxes draw the light button; typed
// characters never reach it through the application loop, while text that
// does reach the edit part is completed from the list; Delete removes an
// entry and its preset file only after Yes, and refuses names that could
// leave the data folder.
#include "app/shell/skin/flat_combo_box.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <functional>
#include <w32sim/screen.h>
#include <w32sim/user.h>

#include "tests/app/shell/skin/app_texts_fixture.h"

namespace {

constexpr int kComboId = 1200;
constexpr uint32_t kDarkFace = 0xFF646464, kWhitePixel = 0xFFFFFFFF, kShadow = 0xFF808080;

enum class Look { Flat, Raised, Pressed, Unknown };

const char* Name(Look look) {
  switch (look) {
    case Look::Flat: return "flat";
    case Look::Raised: return "raised";
    case Look::Pressed: return "pressed";
    default: return "unknown";
  }
}

// The look from the frame pixels: the outer frame (face colour when flat,
// shadow then highlight when raised or pressed) and the button's 3D edge
// (raised: highlight at its top-left, shadow at its bottom-right; pressed:
// one pixel lower and further right, shadow at its top-left).
Look LookOf(HWND combo, uint32_t face = kDarkFace) {
  w32sim::WindowImage image;
  if (!w32sim::CaptureWindow(combo, &image)) return Look::Unknown;
  const int w = image.width, h = image.height;
  const uint32_t outer = image.At(0, 0), edgeTop = image.At(w - 18, 2), edgeBottom = image.At(w - 4, h - 3),
                 pressedTop = image.At(w - 17, 3);
  if (outer == face && edgeTop == kWhitePixel && edgeBottom == kWhitePixel) return Look::Flat;
  if (outer != kShadow || image.At(w - 1, h - 1) != kWhitePixel) return Look::Unknown;
  if (edgeTop == kWhitePixel && edgeBottom == kShadow) return Look::Raised;
  if (pressedTop == kShadow && edgeBottom == face) return Look::Pressed;
  return Look::Unknown;
}

class CComboHost : public CWnd {};

class FlatComboBoxTest : public skintest::SkinAppTest {
 public:  // for the step tables
  void SetUp() override {
    SkinAppTest::SetUp();
    SetCursorPos(0, 0);
    ASSERT_TRUE(host_.CreateEx(0, nullptr, "host", WS_POPUP | WS_VISIBLE, CRect(100, 100, 400, 300), nullptr, 0));
    timers_ = w32sim::LiveTimerCount();
  }
  void TearDown() override {
    if (combo_.m_hWnd != nullptr) combo_.DestroyWindow();
    host_.DestroyWindow();
    font_.DeleteObject();
    SkinAppTest::TearDown();
  }
  // In the skin's face at 8 points, as the pages give their boxes.
  void MakeCombo(DWORD kind, std::initializer_list<const char*> items) {
    ASSERT_TRUE(combo_.Create(WS_CHILD | WS_VISIBLE | WS_TABSTOP | kind, CRect(20, 20, 140, 120), &host_, kComboId));
    if (font_.GetSafeHandle() == nullptr) {
      LOGFONTA face{};
      face.lfHeight = -11;
      std::snprintf(face.lfFaceName, sizeof face.lfFaceName, "Tahoma");
      ASSERT_TRUE(font_.CreateFontIndirect(&face));
    }
    combo_.SetFont(&font_);
    for (const char* item : items) combo_.AddString(item);
    combo_.UpdateWindow();
  }
  // The cursor to a point of the host outside the box.
  void MoveAway() {
    w32sim::InjectMouseMove(host_.m_hWnd, 250, 150);
    Pump();
  }
  size_t HoverTimers() const { return w32sim::LiveTimerCount() - timers_; }
  CString Text() const {
    CString text;
    combo_.GetWindowText(text);
    return text;
  }

  CComboHost host_;
  CFont font_;
  CCJFlatComboBox combo_;
  size_t timers_ = 0;
};

TEST_F(FlatComboBoxTest, LookFollowsHoverFocusAndTheHeldButton) {
  MakeCombo(CBS_DROPDOWNLIST, {"Normal", "Music", "Game"});
  EXPECT_EQ(LookOf(combo_.m_hWnd), Look::Flat);

  // Each step, then the look and whether the hover timer runs.
  const struct {
    const char* step;
    std::function<void(FlatComboBoxTest&)> act;
    Look look;
    size_t timers;
  } steps[] = {
      {"mouse enters: raised at once", [](FlatComboBoxTest& t) { w32sim::InjectMouseMove(t.combo_.m_hWnd, 5, 5), Pump(); },
       Look::Raised, 1},
      {"still over it after 50 ms", [](FlatComboBoxTest&) { PumpAfter(50); }, Look::Raised, 1},
      {"cursor leaves: raised until the timer runs", [](FlatComboBoxTest& t) { t.MoveAway(); }, Look::Raised, 1},
      {"within 10 ms flat, timer gone", [](FlatComboBoxTest&) { PumpAfter(10); }, Look::Flat, 0},
      {"focus raises it", [](FlatComboBoxTest& t) { t.combo_.SetFocus(), Pump(); }, Look::Raised, 0},
      {"focused box stays raised when the cursor passes and leaves",
       [](FlatComboBoxTest& t) {
         w32sim::InjectMouseMove(t.combo_.m_hWnd, 5, 5);
         Pump();
         t.MoveAway();
         PumpAfter(30);
       },
       Look::Raised, 1},
      {"focus lost: flat", [](FlatComboBoxTest& t) { t.host_.SetFocus(), Pump(); }, Look::Flat, 1},
      {"the timer then finds the cursor away", [](FlatComboBoxTest&) { PumpAfter(10); }, Look::Flat, 0},
  };
  for (const auto& s : steps) {
    s.act(*this);
    EXPECT_EQ(LookOf(combo_.m_hWnd), s.look) << s.step << ": " << Name(LookOf(combo_.m_hWnd));
    EXPECT_EQ(HoverTimers(), s.timers) << s.step;
  }

  // Button held over a hot box: the move after the press draws it pressed and
  // stops the timer; the release repaints it raised (the cursor is over it).
  w32sim::InjectMouseMove(combo_.m_hWnd, 5, 5);
  Pump();
  ASSERT_EQ(LookOf(combo_.m_hWnd), Look::Raised);
  w32sim::InjectDrag(combo_.m_hWnd, {5, 5}, {6, 6}, 1);  // down, one move, up
  MSG msg;
  while (PeekMessageA(&msg, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE)) {
    DispatchMessageA(&msg);
    if (msg.message == WM_MOUSEMOVE && (msg.wParam & MK_LBUTTON)) break;
  }
  EXPECT_EQ(LookOf(combo_.m_hWnd), Look::Pressed) << Name(LookOf(combo_.m_hWnd));
  EXPECT_EQ(HoverTimers(), 0u);
  Pump();
  EXPECT_EQ(LookOf(combo_.m_hWnd), Look::Raised) << Name(LookOf(combo_.m_hWnd));
  combo_.ShowDropDown(FALSE);
}

TEST_F(FlatComboBoxTest, ButtonAndArrowShowTheEnabledState) {
  MakeCombo(CBS_DROPDOWNLIST, {"Normal"});
  CRect client;
  combo_.GetClientRect(&client);
  const int w = client.Width();
  // The button's body and the arrow's middle.
  ASSERT_EQ(client.Height(), 21);
  const POINT body{w - 6, 4}, arrow{w - 11, 11};
  const struct {
    BOOL enabled;
    uint32_t body, arrow, innerFrame;
  } cases[] = {{TRUE, kDarkFace, 0xFF323232, kDarkFace}, {FALSE, 0xFFC8C8C8, 0xFF787878, kWhitePixel}};
  for (const auto& c : cases) {
    combo_.EnableWindow(c.enabled);
    combo_.Invalidate();
    combo_.UpdateWindow();
    w32sim::WindowImage image;
    ASSERT_TRUE(w32sim::CaptureWindow(combo_.m_hWnd, &image));
    EXPECT_EQ(image.At(body.x, body.y), c.body) << c.enabled;
    EXPECT_EQ(image.At(arrow.x, arrow.y), c.arrow) << c.enabled;
    EXPECT_EQ(image.At(1, 1), c.innerFrame) << c.enabled;
    // Disabled: no button edge of any look over the face-coloured cover.
    EXPECT_EQ(image.At(w - 18, 2), c.enabled ? kWhitePixel : kDarkFace) << c.enabled;
  }
}

TEST_F(FlatComboBoxTest, SystemColourChangeTakesTheSystemFace) {
  MakeCombo(CBS_DROPDOWNLIST, {"Normal"});
  ASSERT_EQ(LookOf(combo_.m_hWnd), Look::Flat);
  combo_.SendMessage(WM_SYSCOLORCHANGE);
  combo_.Invalidate();
  combo_.UpdateWindow();
  const uint32_t systemFace = 0xFF000000 | ((GetSysColor(COLOR_BTNFACE) & 0xFF) << 16) |
                              (GetSysColor(COLOR_BTNFACE) & 0xFF00) | ((GetSysColor(COLOR_BTNFACE) >> 16) & 0xFF);
  EXPECT_EQ(LookOf(combo_.m_hWnd, systemFace), Look::Flat);
}

TEST_F(FlatComboBoxTest, TypedCharactersNeverReachTheBoxThroughTheLoop) {
  MakeCombo(CBS_DROPDOWN, {"Game", "Movie", "Music"});
  combo_.SetCurSel(1);
  for (char c : std::string("Gx")) combo_.PostMessage(WM_CHAR, static_cast<WPARAM>(c));
  Pump();
  EXPECT_EQ(Text(), "Movie");
  EXPECT_EQ(combo_.GetCurSel(), 1);
}

TEST_F(FlatComboBoxTest, TextReachingTheEditPartIsCompletedFromTheList) {
  MakeCombo(CBS_DROPDOWN, {"Game", "Movie", "Music"});
  // A plain loop: the characters reach the box's edit part.
  const struct {
    char typed;
    const char* text;
    int selected;
    WORD selStart, selEnd;
  } steps[] = {
      {'M', "Movie", 1, 1, 0xFFFF},  // completed, the rest selected
      {'u', "Music", 2, 2, 0xFFFF},  // the typed letter replaces the completion
      {'x', "Mux", 2, 3, 0xFFFF},    // no entry: the typed text stays, the list keeps its choice
      {'\b', "Music", 2, 2, 0xFFFF}, // shorter again: completed once more
  };
  for (const auto& s : steps) {
    combo_.PostMessage(WM_CHAR, static_cast<WPARAM>(static_cast<unsigned char>(s.typed)));
    apptest::Pump();
    const DWORD sel = combo_.GetEditSel();
    EXPECT_EQ(Text(), s.text) << s.typed;
    EXPECT_EQ(combo_.GetCurSel(), s.selected) << s.typed;
    EXPECT_EQ(LOWORD(sel), s.selStart) << s.typed;
    EXPECT_EQ(HIWORD(sel), s.selEnd) << s.typed;
  }
}

class FlatComboDeleteTest : public FlatComboBoxTest {
 protected:
  std::string Preset(const std::string& name) { return SettingsFolder() + "PARAMS_" + name + ".DAT"; }
};

TEST_F(FlatComboDeleteTest, DeleteAsksAndRemovesTheEntryAndItsPresetOnYesOnly) {
  MakeCombo(CBS_DROPDOWNLIST, {"Normal", "Music", "Game", ""});
  for (const char* name : {"Normal", "Music", "Game"}) WriteWhole(Preset(name).c_str(), "preset");
  const struct {
    int selected;
    bool asks;
    int answer;  // scripted either way, so a wrong prompt is answered and counted
    int count;   // entries left
    bool gameFileLeft;
  } cases[] = {
      {0, false, IDYES, 4, true},  // the first entry cannot be deleted
      {3, false, IDYES, 4, true},  // nor an empty one
      {2, true, IDNO, 4, true},    // No changes nothing
      {2, true, IDYES, 3, false},  // Yes: the entry and PARAMS_Game.DAT go
  };
  for (const auto& c : cases) {
    combo_.SetCurSel(c.selected);
    w32sim::ScriptMessageBoxAnswers({c.answer});
    w32sim::InjectKey(combo_.m_hWnd, VK_DELETE);
    Pump();
    const auto boxes = w32sim::TakeShownMessageBoxes();
    ASSERT_EQ(boxes.size(), c.asks ? 1u : 0u) << c.selected;
    if (c.asks) {
      EXPECT_EQ(boxes[0].Text, skintest::TextOf("IDS_APPMODE_DELETE_PROMPT"));
      EXPECT_EQ(boxes[0].Type & 0xF, static_cast<UINT>(MB_YESNO));
    }
    EXPECT_EQ(combo_.GetCount(), c.count);
    EXPECT_EQ(Exists(Preset("Game")), c.gameFileLeft);
  }
  EXPECT_TRUE(Exists(Preset("Music")));
  EXPECT_TRUE(Exists(Preset("Normal")));

  // A preset whose file is already gone still leaves the list.
  combo_.SetCurSel(1);
  ASSERT_TRUE(DeleteFileA(Preset("Music").c_str()));
  w32sim::ScriptMessageBoxAnswers({IDYES});
  w32sim::InjectKey(combo_.m_hWnd, VK_DELETE);
  Pump();
  EXPECT_EQ(combo_.GetCount(), 2);
  EXPECT_EQ(w32sim::TakeShownMessageBoxes().size(), 1u);
}

TEST_F(FlatComboDeleteTest, NamesThatCouldLeaveTheDataFolderAreRefused) {
  // Files the names below would reach if they were taken as paths.
  const std::string parent = SettingsFolder().substr(0, SettingsFolder().rfind('\\', SettingsFolder().size() - 2) + 1);
  const std::string outside = parent + "y.DAT";
  WriteWhole(outside.c_str(), "not ours");
  WriteWhole("C:\\PARAMS_x.DAT", "not ours");
  const char* names[] = {"\\..\\..\\y", "..\\..\\x", "a/b", "C:\\x", "C:x", "..", "sub\\..\\..", "bad|name", "tab\tname"};
  MakeCombo(CBS_DROPDOWNLIST, {"Normal"});
  for (const char* name : names) {
    combo_.ResetContent();
    combo_.AddString("Normal");
    combo_.AddString(name);
    combo_.SetCurSel(1);
    w32sim::ScriptMessageBoxAnswers({IDYES});
    w32sim::InjectKey(combo_.m_hWnd, VK_DELETE);
    Pump();
    EXPECT_TRUE(w32sim::TakeShownMessageBoxes().empty()) << name << ": refused before asking";
    EXPECT_EQ(combo_.GetCount(), 2) << name;
    EXPECT_EQ(CCJFlatComboBox::PresetFilePath(name), "") << name;
  }
  EXPECT_EQ(ReadWhole(outside), "not ours");
  EXPECT_EQ(ReadWhole("C:\\PARAMS_x.DAT"), "not ours");
  // A plain name maps into the folder.
  EXPECT_EQ(CCJFlatComboBox::PresetFilePath("Game v2"), CString((SettingsFolder() + "PARAMS_Game v2.DAT").c_str()));
}

}  // namespace
