// The skinned button driven by injected mouse and keyboard input: the state
// (checked, pushed, hover) and the parent's BN_CLICKED after each input
// sequence; the face drawn for each state, read back from the window's
// pixels (each skin image one colour); radio groups; the hover cursor swap;
// the tooltip text; and the image ownership rule.
#include "app/shell/skin/skin_button.h"

#include <gdiplus.h>
#include <gtest/gtest.h>
#include <w32sim/screen.h>
#include <w32sim/user.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/resources/resource.h"
#include "app/shell/common/app_settings.h"
#include "tests/app/shell/skin/parent_window_fixture.h"
#include "tests/app/support/shown_tooltip.h"

namespace {

constexpr int kWidth = 60, kHeight = 24;
constexpr COLORREF kButtonBackground = RGB(20, 40, 60);

// The skin images: one colour each (R, G, B), under the skin folder.
struct Face {
  const char* file;
  int width, height;
  uint8_t r, g, b;
};
constexpr Face kNormal{"Button\\normal.bmp", kWidth, kHeight, 200, 40, 40};
constexpr Face kPressed{"Button\\pressed.bmp", kWidth, kHeight, 40, 200, 40};
constexpr Face kHover{"Button\\hover.bmp", kWidth, kHeight, 40, 40, 200};
constexpr Face kDisabled{"Button\\disabled.bmp", kWidth, kHeight, 90, 60, 30};
constexpr Face kFocus{"Button\\focus.bmp", kWidth, kHeight, 200, 200, 40};
constexpr Face kPower{"Button\\power.bmp", kWidth, kHeight, 200, 40, 200};
constexpr Face kIcon{"Button\\icon.bmp", 10, 10, 40, 200, 200};
constexpr Face kDownMask{"Button\\down.bmp", 10, 10, 250, 150, 0};
constexpr Face kOverMask{"Button\\over.bmp", 10, 10, 0, 150, 250};
constexpr Face kAllFaces[] = {kNormal, kPressed, kHover, kDisabled, kFocus, kPower, kIcon, kDownMask, kOverMask};

uint32_t Rgb(uint8_t r, uint8_t g, uint8_t b) { return (r << 16) | (g << 8) | b; }
uint32_t Rgb(const Face& f) { return Rgb(f.r, f.g, f.b); }
uint32_t RgbOf(COLORREF c) { return Rgb(GetRValue(c), GetGValue(c), GetBValue(c)); }
// The grey colour matrix: each channel the luminance.
uint32_t Grey(const Face& f) {
  const auto y = static_cast<uint8_t>(0.299 * f.r + 0.587 * f.g + 0.114 * f.b + 0.5);
  return Rgb(y, y, y);
}
// Half the face's alpha over the background.
uint32_t HalfOver(const Face& f) {
  return Rgb(static_cast<uint8_t>((f.r + GetRValue(kButtonBackground) + 1) / 2),
             static_cast<uint8_t>((f.g + GetGValue(kButtonBackground) + 1) / 2),
             static_cast<uint8_t>((f.b + GetBValue(kButtonBackground) + 1) / 2));
}
bool Near(uint32_t a, uint32_t b, int tolerance) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance) return false;
  }
  return true;
}
CString Path(const char* relative) { return CString(CAppSettings::GetInstance()->SkinFolder().c_str()) + relative; }
CString Path(const Face& f) { return Path(f.file); }

class SkinButtonTest : public skintest::ParentWindowTest {
 protected:
  void SetUp() override {
    ParentWindowTest::SetUp();
    for (const Face& f : kAllFaces) WriteSkinImage(f.file, f.width, f.height, f.r, f.g, f.b);
    CxSkinButton::FreeDefaultSkins();  // buttons start without the shared set unless a test loads it
    background_.emplace(400, 300, kButtonBackground);  // the skin's background as dialogs keep it
  }
  void TearDown() override {
    background_.reset();
    CxSkinButton::FreeDefaultSkins();
    ParentWindowTest::TearDown();
  }

  CDC* Background() { return &background_->dc; }

  // A button of `style` at (x, y) of the parent, 60 x 24, with the full skin.
  void Make(CxSkinButton& button, DWORD style, int id, int x = 10, int y = 10, const char* text = "") {
    ASSERT_TRUE(button.Create(text, WS_VISIBLE | style, CRect(x, y, x + kWidth, y + kHeight), &parent, id));
    button.SetSkin("", Path(kNormal), Path(kPressed), Path(kHover), Path(kDisabled), Path(kFocus), 1, 0, 0);
    button.UpdateBgDC(Background(), 0, 0);
  }
  void SkinOverlays(CxSkinButton& button) {
    button.SetIconImage(Path(kIcon));
    button.SetDownMask(Path(kDownMask));
    button.SetOverMask(Path(kOverMask));
    button.SetPowerImage(Path(kPower));
  }

 public:
  // The thread loop's way: tooltips see the mouse, then the message goes.
  static void Pump() { apptest::Pump(apptest::Loop::kToolTips); }
  static void PumpFor(DWORD ms) { apptest::PumpFor(ms, apptest::Loop::kToolTips); }
  // The button's pixel after every pending paint.
  static uint32_t PixelAt(CxSkinButton& button, int x, int y) {
    Pump();
    button.UpdateWindow();
    w32sim::WindowImage image;
    if (!w32sim::CaptureWindow(button.m_hWnd, &image)) return 0xDEADBEEF;
    return image.At(x, y) & 0xFFFFFF;
  }

 protected:
  // A place of the parent away from every button: moving there leaves them.
  void MoveAway() {
    w32sim::InjectMouseMove(parent.m_hWnd, 350, 250);
    Pump();
  }
  // The BN_CLICKED notifications the parent got while `act` ran, by control id.
  std::vector<int> ClicksDuring(const std::function<void()>& act) {
    w32sim::StartMessageTrace();
    act();
    std::vector<int> ids;
    for (const auto& m : w32sim::StopMessageTrace()) {
      if (m.Window == parent.m_hWnd && m.Message == WM_COMMAND && HIWORD(m.WParam) == BN_CLICKED) {
        ids.push_back(LOWORD(m.WParam));
      }
    }
    return ids;
  }

 private:
  std::optional<skintest::ParentBackground> background_;
};

enum class Input { MoveIn, MoveOut, Down, UpIn, UpOut, LoseCapture, Space, SpaceHeld, DoubleClick };

void Apply(Input input, CxSkinButton& button, CWnd& parent) {
  switch (input) {
    case Input::MoveIn: w32sim::InjectMouseMove(button.m_hWnd, 5, 5); break;
    case Input::MoveOut: w32sim::InjectMouseMove(parent.m_hWnd, 350, 250); break;
    case Input::Down: w32sim::InjectMouseButton(button.m_hWnd, 5, 5, true); break;
    case Input::UpIn: w32sim::InjectMouseButton(button.m_hWnd, 5, 5, false); break;
    case Input::UpOut: w32sim::InjectMouseButton(parent.m_hWnd, 350, 250, false); break;
    case Input::LoseCapture: ReleaseCapture(); break;
    case Input::Space: w32sim::InjectKey(button.m_hWnd, VK_SPACE); break;
    case Input::SpaceHeld:  // the key's auto-repeat: a second key-down before the key-up
      button.PostMessage(WM_KEYDOWN, VK_SPACE, 0x00000001);
      button.PostMessage(WM_KEYDOWN, VK_SPACE, 0x40000001);
      button.PostMessage(WM_KEYUP, VK_SPACE, static_cast<LPARAM>(0xC0000001u));
      break;
    case Input::DoubleClick: w32sim::InjectDoubleClick(button.m_hWnd, 5, 5); break;
  }
}

TEST_F(SkinButtonTest, InputSequencesGiveTheStateAndTheClicks) {
  using enum Input;
  const struct Case {
    const char* name;
    DWORD style;
    std::vector<Input> inputs;
    BOOL checked, pushed, hover;
    size_t clicks;
    bool held = pushed;
  } cases[] = {
      {"push: hover", BS_PUSHBUTTON, {MoveIn}, 0, 0, 1, 0},
      {"push: hover gone", BS_PUSHBUTTON, {MoveIn, MoveOut}, 0, 0, 0, 0},
      {"push: pressed", BS_PUSHBUTTON, {MoveIn, Down}, 0, 1, 0, 0},
      {"push: click", BS_PUSHBUTTON, {MoveIn, Down, UpIn}, 0, 0, 0, 1},
      {"push: dragged out", BS_PUSHBUTTON, {MoveIn, Down, MoveOut}, 0, 0, 0, 0, true},
      {"push: dragged back", BS_PUSHBUTTON, {MoveIn, Down, MoveOut, MoveIn}, 0, 1, 0, 0},
      {"push: released outside", BS_PUSHBUTTON, {MoveIn, Down, MoveOut, UpOut}, 0, 0, 0, 0},
      {"push: capture lost", BS_PUSHBUTTON, {MoveIn, Down, LoseCapture, UpIn}, 0, 0, 0, 0},
      {"push: space", BS_PUSHBUTTON, {Space}, 0, 0, 0, 1},
      {"push: double click", BS_PUSHBUTTON, {DoubleClick}, 0, 0, 0, 2},
      {"check: click", BS_AUTOCHECKBOX, {MoveIn, Down, UpIn}, 1, 0, 0, 1},
      {"check: two clicks", BS_AUTOCHECKBOX, {MoveIn, Down, UpIn, Down, UpIn}, 0, 0, 0, 2},
      {"check: released outside", BS_AUTOCHECKBOX, {MoveIn, Down, MoveOut, UpOut}, 0, 0, 0, 0},
      {"check: dragged back", BS_AUTOCHECKBOX, {MoveIn, Down, MoveOut, MoveIn, UpIn}, 1, 0, 0, 1},
      {"check: capture lost", BS_AUTOCHECKBOX, {MoveIn, Down, LoseCapture, UpIn}, 0, 0, 0, 0},
      {"check: space", BS_AUTOCHECKBOX, {Space}, 1, 0, 0, 1},
      {"check: space twice", BS_AUTOCHECKBOX, {Space, Space}, 0, 0, 0, 2},
      {"check: space held", BS_AUTOCHECKBOX, {SpaceHeld}, 1, 0, 0, 1},
      {"check: double click", BS_AUTOCHECKBOX, {DoubleClick}, 0, 0, 0, 2},
      {"radio: click", BS_AUTORADIOBUTTON, {MoveIn, Down, UpIn}, 1, 0, 0, 1},
      {"radio: two clicks", BS_AUTORADIOBUTTON, {MoveIn, Down, UpIn, Down, UpIn}, 1, 0, 0, 2},
      {"radio: released outside", BS_AUTORADIOBUTTON, {MoveIn, Down, MoveOut, UpOut}, 0, 0, 0, 0},
      {"radio: space", BS_AUTORADIOBUTTON, {Space}, 1, 0, 0, 1},
  };
  for (const Case& c : cases) {
    CxSkinButton button;
    Make(button, c.style, 700);
    MoveAway();
    const std::vector<int> clicks = ClicksDuring([&] {
      for (Input input : c.inputs) {
        Apply(input, button, parent);
        Pump();
      }
    });
    EXPECT_EQ(button.GetCheck(), c.checked) << c.name;
    EXPECT_EQ((button.GetState() & BST_PUSHED) != 0, c.pushed != 0) << c.name;
    EXPECT_EQ(button.IsHovering(), c.hover != 0) << c.name;
    EXPECT_EQ(clicks, std::vector<int>(c.clicks, 700)) << c.name;
    // The capture stays with a press not yet ended, wherever the mouse is.
    EXPECT_EQ(GetCapture(), c.held ? button.m_hWnd : nullptr) << c.name;
    ReleaseCapture();
    button.DestroyWindow();
  }
}

TEST_F(SkinButtonTest, KindComesFromTheStyleAndThePushButtonNeverReportsChecked) {
  const struct {
    DWORD style;
    CxSkinButton::Kind kind;
  } cases[] = {{BS_PUSHBUTTON, CxSkinButton::kPushButton}, {BS_CHECKBOX, CxSkinButton::kPushButton},
               {BS_AUTOCHECKBOX, CxSkinButton::kCheckBox}, {BS_RADIOBUTTON, CxSkinButton::kPushButton},
               {BS_AUTORADIOBUTTON, CxSkinButton::kRadioButton}, {BS_AUTO3STATE, CxSkinButton::kPushButton},
               {BS_OWNERDRAW, CxSkinButton::kPushButton}};
  for (const auto& c : cases) {
    CxSkinButton button;
    Make(button, c.style, 700);
    EXPECT_EQ(button.GetKind(), c.kind) << c.style;
    EXPECT_EQ(button.GetStyle() & BS_TYPEMASK, static_cast<DWORD>(BS_OWNERDRAW)) << c.style;
    button.SetCheck(1);
    EXPECT_EQ(button.GetCheck(), c.kind == CxSkinButton::kPushButton ? 0 : 1) << c.style;
    button.DestroyWindow();
  }
}

// What a state draws: the face at the button's edge, the overlay (icon or
// state mask) at its middle.
TEST_F(SkinButtonTest, EachStateDrawsItsImageAndOverlay) {
  const uint32_t face = RgbOf(GetSysColor(COLOR_BTNFACE));
  const struct Case {
    const char* name;
    std::function<void(CxSkinButton&)> setUp;
    uint32_t edge, middle;
  } cases[] = {
      {"normal with icon", [](CxSkinButton&) {}, Rgb(kNormal), Rgb(kIcon)},
      {"hover: hover image and hover overlay",
       [](CxSkinButton& b) { w32sim::InjectMouseMove(b.m_hWnd, 5, 5); }, Rgb(kHover), Rgb(kOverMask)},
      {"focus", [](CxSkinButton& b) { b.SetFocus(); }, Rgb(kFocus), Rgb(kIcon)},
      {"focus image unreadable: the normal face",
       [](CxSkinButton& b) {
         b.SetSkin("", "", "", "", "", "C:\\missing_focus.png", 1, 0, 0);
         b.SetFocus();
       },
       Rgb(kNormal), Rgb(kIcon)},
      {"pushed: pressed image and down overlay",
       [](CxSkinButton& b) {
         w32sim::InjectMouseMove(b.m_hWnd, 5, 5);
         w32sim::InjectMouseButton(b.m_hWnd, 5, 5, true);
       },
       Rgb(kPressed), Rgb(kDownMask)},
      {"checked radio", [](CxSkinButton& b) { b.SetCheck(1); }, Rgb(kPressed), Rgb(kDownMask)},
      {"active: power image, down overlay", [](CxSkinButton& b) { b.SetChecked(TRUE); }, Rgb(kPower), Rgb(kDownMask)},
      {"active: no hover look",
       [](CxSkinButton& b) {
         b.SetChecked(TRUE);
         w32sim::InjectMouseMove(b.m_hWnd, 5, 5);
       },
       Rgb(kPower), Rgb(kDownMask)},
      {"show pressed", [](CxSkinButton& b) { b.SetShowPressed(TRUE); }, Rgb(kPressed), Rgb(kIcon)},
      {"no hover image", [](CxSkinButton& b) {
         b.DisableHoverImage();
         w32sim::InjectMouseMove(b.m_hWnd, 5, 5);
       },
       Rgb(kNormal), Rgb(kIcon)},
      {"hover path NULL", [](CxSkinButton& b) {
         b.SetSkin("", "", "", "NULL", "", "", 1, 0, 0);
         w32sim::InjectMouseMove(b.m_hWnd, 5, 5);
       },
       Rgb(kNormal), Rgb(kIcon)},
      {"disabled: its image, the icon in grey", [](CxSkinButton& b) { b.EnableWindow(FALSE); }, Rgb(kDisabled),
       Grey(kIcon)},
      {"disabled without an image of its own: the normal one at half alpha",
       [](CxSkinButton& b) {
         b.SetSkin("", Path(kNormal), "", "", "", "", 1, 0, 0);
         b.EnableWindow(FALSE);
       },
       HalfOver(kNormal), HalfOver(kNormal)},
      {"disabled and active: the power image at half alpha",
       [](CxSkinButton& b) {
         b.SetSkin("", Path(kNormal), "", "", "", "", 1, 0, 0);
         b.SetChecked(TRUE);
         b.EnableWindow(FALSE);
       },
       HalfOver(kPower), HalfOver(kPower)},
      {"unreadable normal image draws nothing",
       [](CxSkinButton& b) { b.SetSkin("", Path("missing.png"), "", "", "x", "", 1, 0, 0); },
       RgbOf(kButtonBackground), Rgb(kIcon)},
  };
  for (const Case& c : cases) {
    CxSkinButton button;
    Make(button, BS_AUTORADIOBUTTON, 700);
    SkinOverlays(button);
    MoveAway();
    c.setUp(button);
    button.Invalidate();  // the skin setters leave redrawing to their caller
    Pump();
    EXPECT_TRUE(Near(PixelAt(button, 3, 3), c.edge, 2)) << c.name << ": " << std::hex << PixelAt(button, 3, 3);
    EXPECT_TRUE(Near(PixelAt(button, 30, 12), c.middle, 2)) << c.name << ": " << std::hex << PixelAt(button, 30, 12);
    ReleaseCapture();
    button.DestroyWindow();
  }

  // Without any normal image (the shared set not loaded): the button face colour.
  CxSkinButton plain;
  ASSERT_TRUE(plain.Create("", WS_VISIBLE, CRect(10, 10, 10 + kWidth, 10 + kHeight), &parent, 701));
  EXPECT_EQ(PixelAt(plain, 3, 3), face);
  plain.EnableWindow(FALSE);
  EXPECT_EQ(PixelAt(plain, 3, 3), face);
}

TEST_F(SkinButtonTest, DraggingOutShowsTheNormalFaceAndBackThePressedOne) {
  CxSkinButton button;
  Make(button, BS_PUSHBUTTON, 700);
  MoveAway();
  const struct {
    const char* name;
    std::function<void()> input;
    uint32_t face;
  } steps[] = {
      {"over", [&] { w32sim::InjectMouseMove(button.m_hWnd, 5, 5); }, Rgb(kHover)},
      {"pressed", [&] { w32sim::InjectMouseButton(button.m_hWnd, 5, 5, true); }, Rgb(kPressed)},
      // The press gave it the focus: its resting face is now the focus image.
      {"dragged out", [&] { w32sim::InjectMouseMove(parent.m_hWnd, 350, 250); }, Rgb(kFocus)},
      {"dragged back", [&] { w32sim::InjectMouseMove(button.m_hWnd, 8, 8); }, Rgb(kPressed)},
      {"released", [&] { w32sim::InjectMouseButton(button.m_hWnd, 8, 8, false); }, Rgb(kFocus)},
      {"moved again", [&] { w32sim::InjectMouseMove(button.m_hWnd, 9, 9); }, Rgb(kHover)},
  };
  for (const auto& s : steps) {
    s.input();
    EXPECT_EQ(PixelAt(button, 3, 3), s.face) << s.name;
  }
}

TEST_F(SkinButtonTest, TheIconSitsWhereItsAlignmentSays) {
  const struct {
    int align;
    int iconLeft;
  } cases[] = {{CxSkinButton::kIconLeft, 3}, {CxSkinButton::kIconRight, kWidth - 10 - 3},
               {CxSkinButton::kIconCentre, (kWidth - 10 + 1) / 2}};
  for (const auto& c : cases) {
    CxSkinButton button;
    Make(button, BS_PUSHBUTTON, 700);
    button.SetIconImage(Path(kIcon));
    button.SetIconAlign(c.align);
    EXPECT_EQ(PixelAt(button, c.iconLeft, 7), Rgb(kIcon)) << c.align;
    EXPECT_EQ(PixelAt(button, c.iconLeft + 9, 16), Rgb(kIcon)) << c.align;
    EXPECT_EQ(PixelAt(button, c.iconLeft - 1, 12), Rgb(kNormal)) << c.align;
    EXPECT_EQ(PixelAt(button, c.iconLeft + 10, 12), Rgb(kNormal)) << c.align;
    button.DestroyWindow();
  }
}

TEST_F(SkinButtonTest, CheckBoxesDrawTheirBoxInGreyAtItsOwnSize) {
  CxSkinButton box;
  Make(box, BS_AUTOCHECKBOX, 700);
  box.SetIconImage(Path(kIcon));  // the checked box
  box.SetSkin("", Path(kIcon), "", "", "", "", 1, 0, 0);
  box.SetIconImage(Path(kDownMask));
  // Unchecked: the normal image (10 x 10) at x 3, centred on y; the rest background.
  EXPECT_EQ(PixelAt(box, 7, 12), Grey(kIcon));
  EXPECT_EQ(PixelAt(box, 20, 12), RgbOf(kButtonBackground));
  box.SetCheck(1);
  EXPECT_EQ(PixelAt(box, 7, 12), Grey(kDownMask));
  EXPECT_EQ(PixelAt(box, 3, 7), Grey(kDownMask));
  EXPECT_EQ(PixelAt(box, 2, 7), RgbOf(kButtonBackground));
}

// Counts the pixels of one colour, or with `within` those that far from it in
// each channel (glyphs whose thin stems cover few pixels whole): a caption's
// colour shows in its glyphs.
int CountColour(CxSkinButton& button, uint32_t colour, int within = 0) {
  SkinButtonTest::PixelAt(button, 0, 0);
  w32sim::WindowImage image;
  if (!w32sim::CaptureWindow(button.m_hWnd, &image)) return -1;
  int n = 0;
  for (uint32_t p : image.pixels) {
    bool near = true;
    for (int shift : {0, 8, 16}) {
      near = near && std::abs(static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((colour >> shift) & 0xFF)) <= within;
    }
    n += near ? 1 : 0;
  }
  return n;
}

TEST_F(SkinButtonTest, CaptionColourFollowsActiveAndDisabled) {
  CxSkinButton button;
  Make(button, BS_PUSHBUTTON, 700, 10, 10, "WWWW");
  button.SetTextColor(RGB(255, 255, 255));
  button.SetActiveTextColor(RGB(255, 255, 0));
  button.SetDisabledTextColor(RGB(0, 0, 0));
  const struct {
    const char* name;
    std::function<void()> step;
    uint32_t shown, notShown;
  } steps[] = {
      {"normal", [] {}, 0xFFFFFF, 0xFFFF00},
      {"active", [&] { button.SetChecked(TRUE); }, 0xFFFF00, 0xFFFFFF},
      {"disabled", [&] { button.EnableWindow(FALSE); }, 0x000000, 0xFFFF00},
  };
  for (const auto& s : steps) {
    s.step();
    EXPECT_GT(CountColour(button, s.shown, 15), 0) << s.name;
    EXPECT_EQ(CountColour(button, s.notShown), 0) << s.name;
  }
}

TEST_F(SkinButtonTest, CheckingARadioUnchecksTheRestOfItsGroup) {
  CxSkinButton a, b, c, other;
  Make(a, BS_AUTORADIOBUTTON | WS_GROUP, 801, 10, 10);
  Make(b, BS_AUTORADIOBUTTON, 802, 10, 40);
  Make(c, BS_AUTORADIOBUTTON, 803, 10, 70);
  Make(other, BS_AUTORADIOBUTTON | WS_GROUP, 804, 10, 100);
  // In creation order, as a dialog template lays them out.
  for (CWnd* w : {&a, &b, &c, &other}) ::SetWindowPos(w->m_hWnd, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  other.SetCheck(1);
  a.SetCheck(1);
  Pump();

  w32sim::StartMessageTrace();
  b.SetCheck(1);
  Pump();
  std::vector<HWND> told;
  for (const auto& m : w32sim::StopMessageTrace()) {
    if (m.Message == WM_SKINBUTTON_RADIO) told.push_back(m.Window);
  }
  EXPECT_EQ(told, (std::vector<HWND>{c.m_hWnd, a.m_hWnd}));  // the group after b, round to b
  const struct {
    CxSkinButton* button;
    int checked;
  } afterSet[] = {{&a, 0}, {&b, 1}, {&c, 0}, {&other, 1}};
  for (const auto& s : afterSet) EXPECT_EQ(s.button->GetCheck(), s.checked) << s.button->GetDlgCtrlID();

  // A click moves the check and tells the parent.
  EXPECT_EQ(ClicksDuring([&] {
              w32sim::InjectClick(c.m_hWnd, 5, 5);
              Pump();
            }),
            std::vector<int>{803});
  EXPECT_EQ(a.GetCheck() + b.GetCheck() + c.GetCheck(), 1);
  EXPECT_EQ(c.GetCheck(), 1);
  EXPECT_EQ(other.GetCheck(), 1);

  // A hidden button is skipped by the group walk and never comes round again:
  // the walk still ends, and each other member hears once.
  b.ShowWindow(SW_HIDE);
  w32sim::StartMessageTrace();
  b.SetCheck(1);
  Pump();
  told.clear();
  for (const auto& m : w32sim::StopMessageTrace()) {
    if (m.Message == WM_SKINBUTTON_RADIO) told.push_back(m.Window);
  }
  EXPECT_EQ(told, (std::vector<HWND>{c.m_hWnd, a.m_hWnd}));
  EXPECT_EQ(c.GetCheck(), 0);
}

TEST_F(SkinButtonTest, HoverSwapsTheButtonClassCursorAndPutsItBack) {
  CxSkinButton button;
  Make(button, BS_PUSHBUTTON, 700);
  CButton plain;  // another window of the same class
  ASSERT_TRUE(plain.Create("plain", WS_VISIBLE, CRect(10, 100, 70, 124), &parent, 701));
  MoveAway();
  const HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
  const HCURSOR hand = LoadCursorA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDC_PAGE_HAND));
  ASSERT_NE(hand, nullptr);
  auto classCursor = [](CWnd& w) {
    return reinterpret_cast<HCURSOR>(static_cast<ULONG_PTR>(GetClassLong(w.m_hWnd, GCL_HCURSOR)));
  };
  const struct {
    const char* name;
    std::function<void()> step;
    HCURSOR classCursor;
  } steps[] = {
      {"start", [] {}, arrow},
      {"hover", [&] { w32sim::InjectMouseMove(button.m_hWnd, 5, 5); }, hand},
      {"moving on over it", [&] { w32sim::InjectMouseMove(button.m_hWnd, 20, 9); }, hand},
      {"leave", [&] { MoveAway(); }, arrow},
      {"hover again", [&] { w32sim::InjectMouseMove(button.m_hWnd, 5, 5); }, hand},
  };
  for (const auto& s : steps) {
    s.step();
    Pump();
    EXPECT_EQ(classCursor(button), s.classCursor) << s.name;
    EXPECT_EQ(classCursor(plain), s.classCursor) << s.name << ": the class's, every button's";
  }
  // The next move over the button shows the class cursor.
  w32sim::InjectMouseMove(button.m_hWnd, 6, 6);
  Pump();
  EXPECT_EQ(GetCursor(), hand);
  // Gone while hovering: the class gets its own cursor back, not the freed one.
  button.DestroyWindow();
  EXPECT_EQ(classCursor(plain), arrow);
}

TEST_F(SkinButtonTest, TooltipShowsTheTextCutToTheNotificationBuffer) {
  const std::string text79(79, 'x');
  const std::string text85 = std::string(79, 'y') + "zzzzzz";
  const struct {
    std::string text, shown;
  } cases[] = {{"Volume", "Volume"}, {text79, text79}, {text85, std::string(79, 'y')}};
  for (const auto& c : cases) {
    CxSkinButton button;
    Make(button, BS_PUSHBUTTON, 700);
    button.SetToolTipText(c.text.c_str());
    MoveAway();
    w32sim::InjectMouseMove(button.m_hWnd, 7, 7);
    PumpFor(700);
    EXPECT_EQ(apptest::ShownToolTip(), c.shown) << c.text;
    MoveAway();
    button.DestroyWindow();
  }
}

TEST_F(SkinButtonTest, TheTipGoesWhenThePointerLeavesForTheParentAndShowsAgainOnTheNextHover) {
  CxSkinButton button;
  Make(button, BS_PUSHBUTTON, 700);
  button.SetToolTipText("menu");
  MoveAway();
  // The parent relays nothing to the button's tip: the tip sees the cursor go.
  for (int round = 0; round < 3; ++round) {
    w32sim::InjectMouseMove(button.m_hWnd, 7, 7);
    PumpFor(300);
    EXPECT_EQ(apptest::ShownToolTip(), "<none>") << round;  // the initial delay
    PumpFor(400);
    EXPECT_EQ(apptest::ShownToolTip(), "menu") << round;
    MoveAway();
    PumpFor(300);
    EXPECT_EQ(apptest::ShownToolTip(), "<none>") << round;
  }
  button.DestroyWindow();
}

TEST_F(SkinButtonTest, BackgroundCopyIsWhatTheParentDcShowsUnderTheButton) {
  // A mark in the skin's background where the button sits, (2, 3) inside it.
  Background()->FillSolidRect(30 + 2, 50 + 3, 4, 4, RGB(255, 0, 0));
  CxSkinButton button;
  ASSERT_TRUE(button.Create("", WS_VISIBLE, CRect(30, 50, 30 + kWidth, 50 + kHeight), &parent, 700));
  button.SetSkin("", Path("missing.png"), "", "", "x", "", 1, 0, 0);  // a face that draws nothing
  button.UpdateBgDC(Background(), 0, 0);
  button.Invalidate();
  EXPECT_EQ(PixelAt(button, 3, 4), 0xFF0000u);
  EXPECT_EQ(PixelAt(button, 1, 1), RgbOf(kButtonBackground));
  // Offsets move the copy's source; a null DC keeps the copy there is.
  button.UpdateBgDC(Background(), 1, 2);
  button.Invalidate();
  EXPECT_EQ(PixelAt(button, 1, 1), 0xFF0000u);
  button.UpdateBgDC(nullptr, 0, 0);
  button.Invalidate();
  EXPECT_EQ(PixelAt(button, 1, 1), 0xFF0000u);
  // Hidden: nothing drawn at all.
  button.SetHidden(TRUE);
  button.UpdateBgDC(Background(), 0, 0);
  button.Invalidate();
  EXPECT_EQ(PixelAt(button, 1, 1), 0xFF0000u);
}

TEST_F(SkinButtonTest, SharedDefaultImagesAreShownAndNeverFreedByButtons) {
  WriteSkinImage("Common\\Btn1_Normal.png", kWidth, kHeight, kNormal.r, kNormal.g, kNormal.b);
  WriteSkinImage("Common\\Btn7_Normal.png", kWidth, kHeight, kFocus.r, kFocus.g, kFocus.b);
  WriteSkinImage("Common\\Btn7_Click.png", kWidth, kHeight, kPower.r, kPower.g, kPower.b);
  CxSkinButton::LoadDefaultSkins();
  {
    CxSkinButton first, second;
    Make(first, BS_PUSHBUTTON, 700, 10, 10);
    first.SetSkin("", "", "", "", "", "", 1, 0, 0);  // keeps the shared set
    ASSERT_TRUE(second.Create("", WS_VISIBLE, CRect(10, 40, 70, 64), &parent, 701));
    EXPECT_EQ(PixelAt(second, 3, 3), Rgb(kNormal));
    second.UseDefaultSkin(7);
    second.Invalidate();
    EXPECT_EQ(PixelAt(second, 3, 3), Rgb(kFocus));
    second.SetChecked(TRUE);  // set 7's active image is its click image
    EXPECT_EQ(PixelAt(second, 3, 3), Rgb(kPower));
    second.DestroyWindow();
    // A text link: no image at all, neither the shared set nor its own, in
    // any state; the shared set stays for the other buttons (below).
    CxSkinButton link;
    ASSERT_TRUE(link.Create("", WS_VISIBLE, CRect(80, 10, 140, 34), &parent, 704));
    link.SetSkin(Path(kIcon), Path(kNormal), Path(kPressed), Path(kHover), "", "", 1, 0, 0);
    link.UseNoImages();
    const uint32_t face = RgbOf(GetSysColor(COLOR_BTNFACE));
    link.Invalidate();
    EXPECT_EQ(PixelAt(link, 3, 3), face);
    EXPECT_EQ(PixelAt(link, 30, 12), face) << "no icon";
    w32sim::InjectMouseMove(link.m_hWnd, 5, 5);
    EXPECT_EQ(PixelAt(link, 3, 3), face) << "hover";
    link.SetChecked(TRUE);
    EXPECT_EQ(PixelAt(link, 3, 3), face) << "active";
    link.DestroyWindow();
  }
  // Set 3 loads once: a button showing it keeps its images over a second load.
  WriteSkinImage("Common\\Btn3_Normal.png", kWidth, kHeight, kHover.r, kHover.g, kHover.b);
  CxSkinButton::LoadBtn3Skin();
  {
    CxSkinButton fourth;
    ASSERT_TRUE(fourth.Create("", WS_VISIBLE, CRect(10, 100, 70, 124), &parent, 703));
    fourth.UseDefaultSkin(3);
    CxSkinButton::LoadBtn3Skin();
    fourth.Invalidate();
    EXPECT_EQ(PixelAt(fourth, 3, 3), Rgb(kHover));
    fourth.UseDefaultSkin(5);  // no such set: the images stay
    fourth.Invalidate();
    EXPECT_EQ(PixelAt(fourth, 3, 3), Rgb(kHover));
  }
  // The buttons are gone; a new one still shows the shared images.
  CxSkinButton third;
  ASSERT_TRUE(third.Create("", WS_VISIBLE, CRect(10, 70, 70, 94), &parent, 702));
  EXPECT_EQ(PixelAt(third, 3, 3), Rgb(kNormal));
  third.UseDefaultSkin(7);
  third.Invalidate();
  EXPECT_EQ(PixelAt(third, 3, 3), Rgb(kFocus));
}

}  // namespace
