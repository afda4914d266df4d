// The edit box as a person uses it: a click places the caret at the nearest
// letter boundary, a drag or Shift+click selects, a double click selects a
// word, Ctrl+arrows move by words, the Ctrl keys and the edit messages copy,
// cut, paste and undo; a box without ES_AUTOHSCROLL refuses what passes its
// width, one with it scrolls; its menu offers what can be done; a read-only
// box selects and copies only. What the box shows is read from its pixels.
#include <w32sim/screen.h>
#include <winuser_keys.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "tests/platform/win32/gdi32/gdi_test_support.h"
#include "tests/platform/win32/user32/controls_fixture.h"

namespace {

constexpr int kEditId = 500;
constexpr int kTextLeft = 3;  // the text starts inside the edge and margin
constexpr int kTextTop = 2;   // and a line stands at the top inside the edge
const std::string kAlphabet = "abcdefghijklmnopqrstuvwxyz";

// One thing a person does in the box; places are letter boundaries.
struct EditStep {
  enum Kind { kType, kSetText, kKeys, kClick, kShiftClick, kDrag, kDoubleClick, kSend } kind;
  std::string text;        // kType, kSetText
  std::vector<UINT> keys;  // kKeys: the modifiers held, the key last
  int at = 0, to = 0;      // kKeys: how many times; kClick: the boundary and a pixel offset; kDrag: from, to;
                           // kSend: wParam, lParam
  UINT message = 0;        // kSend
};
namespace steps {
EditStep Type(const char* text) { return {EditStep::kType, text, {}}; }
EditStep SetText(const char* text) { return {EditStep::kSetText, text, {}}; }
EditStep Keys(std::vector<UINT> keys, int times = 1) { return {EditStep::kKeys, "", std::move(keys), times}; }
EditStep Click(int at, int dx = 0) { return {EditStep::kClick, "", {}, at, dx}; }
EditStep ShiftClick(int at) { return {EditStep::kShiftClick, "", {}, at}; }
EditStep Drag(int from, int to) { return {EditStep::kDrag, "", {}, from, to}; }
EditStep DoubleClick(int on) { return {EditStep::kDoubleClick, "", {}, on}; }
EditStep Send(UINT message, int wParam = 0, int lParam = 0) { return {EditStep::kSend, "", {}, wParam, lParam, message}; }
}  // namespace steps

class EditTest : public ktest::ControlsTest {
 protected:
  void TearDown() override {
    PutOnClipboard(nullptr);
    ControlsTest::TearDown();
  }
  HWND Box(DWORD style, const char* text, int width = 200) {
    return Control("Edit", text, style, kEditId, 10, 10, width, 20);
  }
  static std::string Text(HWND edit) {
    char text[256] = {};
    GetWindowTextA(edit, text, sizeof text);
    return text;
  }
  static std::pair<int, int> Selection(HWND edit) {
    DWORD a = 0, b = 0;
    SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
    return {static_cast<int>(a), static_cast<int>(b)};
  }
  // The width of `text` in the box's font, measured apart from the box.
  static int Width(HWND edit, const std::string& text) {
    HDC dc = GetDC(edit);
    HFONT font = reinterpret_cast<HFONT>(SendMessageA(edit, WM_GETFONT, 0, 0));
    HGDIOBJ old = SelectObject(dc, font != nullptr ? font : GetStockObject(DEFAULT_GUI_FONT));
    SIZE extent{};
    GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    SelectObject(dc, old);
    ReleaseDC(edit, dc);
    return extent.cx;
  }
  // Where boundary `index` of a box that shows its text from the start is.
  static int XOf(HWND edit, int index) { return kTextLeft + Width(edit, Text(edit).substr(0, static_cast<size_t>(index))); }
  void Do(HWND edit, const EditStep& step) {
    using Kind = EditStep::Kind;
    switch (step.kind) {
      case Kind::kType:
        for (char c : step.text) PostMessageA(edit, WM_CHAR, static_cast<unsigned char>(c), 0);
        break;
      case Kind::kSetText: SetWindowTextA(edit, step.text.c_str()); break;
      case Kind::kKeys: {
        std::vector<UINT> held(step.keys.begin(), step.keys.end() - 1);
        for (int i = 0; i < std::max(step.at, 1); ++i) w32sim::InjectKeyWith(edit, held, step.keys.back());
        break;
      }
      case Kind::kClick: w32sim::InjectClick(edit, XOf(edit, step.at) + step.to, 10); break;
      case Kind::kShiftClick:
        PostMessageA(edit, WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT, MAKELPARAM(XOf(edit, step.at), 10));
        PostMessageA(edit, WM_LBUTTONUP, MK_SHIFT, MAKELPARAM(XOf(edit, step.at), 10));
        break;
      case Kind::kDrag: w32sim::InjectDrag(edit, {XOf(edit, step.at), 10}, {XOf(edit, step.to), 10}); break;
      case Kind::kDoubleClick:
        w32sim::InjectDoubleClick(edit, (XOf(edit, step.at) + XOf(edit, step.at + 1)) / 2, 10);
        break;
      case Kind::kSend: SendMessageA(edit, step.message, static_cast<WPARAM>(step.at), static_cast<LPARAM>(step.to)); break;
    }
    Pump();
  }
  // nullptr empties the clipboard.
  static void PutOnClipboard(const char* text) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    if (text != nullptr) {
      const size_t size = std::strlen(text) + 1;
      HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
      std::memcpy(GlobalLock(block), text, size);
      GlobalUnlock(block);
      SetClipboardData(CF_TEXT, block);
    }
    CloseClipboard();
  }
  static std::optional<std::string> OnClipboard() {
    if (!OpenClipboard(nullptr)) return std::nullopt;
    std::optional<std::string> text;
    if (HANDLE data = GetClipboardData(CF_TEXT)) {
      text = std::string(static_cast<const char*>(GlobalLock(data)));
      GlobalUnlock(data);
    }
    CloseClipboard();
    return text;
  }
  // The box as it shows now.
  static w32sim::WindowImage Picture(HWND edit) {
    UpdateWindow(edit);
    w32sim::WindowImage image;
    EXPECT_TRUE(w32sim::CaptureWindow(edit, &image));
    return image;
  }
  // The rows a line of text takes in the box, from the top of its letters
  // to the bottom: [first, second). It stands at the top of the text area
  // (the boxes here are taller than a line).
  static std::pair<int, int> TextRows(HWND edit) {
    HDC dc = GetDC(edit);
    SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    TEXTMETRICA metrics{};
    GetTextMetricsA(dc, &metrics);
    ReleaseDC(edit, dc);
    return {kTextTop, kTextTop + metrics.tmHeight};
  }
  // The columns of the box's text area where a caret stands: dark from the
  // top of a line of text to its bottom.
  static std::vector<int> CaretColumns(HWND edit) {
    const w32sim::WindowImage image = Picture(edit);
    const auto [top, bottom] = TextRows(edit);
    std::vector<int> columns;
    for (int x = kTextLeft; x < image.width - kTextLeft; ++x) {
      bool dark = true;
      for (int y = top; y < bottom && dark; ++y) dark = ((image.At(x, y) >> 8) & 0xFF) < 0x60;
      if (dark) columns.push_back(x);
    }
    return columns;
  }
  // Dark pixels of the text area right of `x`.
  static int InkRightOf(HWND edit, int x) {
    w32sim::WindowImage image;
    if (!w32sim::CaptureWindow(edit, &image)) return -1;
    int ink = 0;
    for (int y = 2; y < image.height - 2; ++y) {
      for (int px = x + 1; px < image.width - kTextLeft; ++px) ink += ((image.At(px, y) >> 8) & 0xFF) < 0x60;
    }
    return ink;
  }
  int NoticesOf(int code) {
    int n = 0;
    for (const ktest::Notice& notice : Take()) n += notice.code == code;
    return n;
  }
};

TEST_F(EditTest, TheMouseTheKeysAndTheClipboardWorkTheText) {
  using namespace steps;
  struct Case {
    const char* what;
    DWORD style;
    const char* start;
    const char* clipboardBefore;  // nullptr: empty
    std::vector<EditStep> steps;
    const char* text;
    std::pair<int, int> selection;
    const char* clipboardAfter;  // nullptr: empty
  } cases[] = {
      {"a click puts the caret at the nearest boundary", 0, "hello world", nullptr,
       {Click(5, -1), Type("X"), Click(2, 1), Type("Y")}, "heYlloX world", {3, 3}, nullptr},
      {"a drag selects, typing replaces the selection", 0, "hello world", nullptr,
       {Drag(6, 11), Type("there")}, "hello there", {11, 11}, nullptr},
      {"a drag to the left selects too", 0, "hello world", nullptr, {Drag(11, 6)}, "hello world", {6, 11}, nullptr},
      {"Shift+click extends from the caret", 0, "hello world", nullptr, {Click(2), ShiftClick(7)}, "hello world", {2, 7}, nullptr},
      {"a double click selects the word and the spaces after it", 0, "my preset name", nullptr,
       {DoubleClick(5)}, "my preset name", {3, 10}, nullptr},
      {"a double click on the last word", 0, "my preset name", nullptr, {DoubleClick(12)}, "my preset name", {10, 14}, nullptr},
      {"Ctrl+Left moves to word starts", 0, "my preset name", nullptr,
       {Keys({VK_END}), Keys({VK_CONTROL, VK_LEFT}), Keys({VK_CONTROL, VK_LEFT}), Type("big ")},
       "my big preset name", {7, 7}, nullptr},
      {"Ctrl+Right moves to the next word, with Shift it selects", 0, "my preset name", nullptr,
       {Keys({VK_HOME}), Keys({VK_CONTROL, VK_RIGHT}), Keys({VK_SHIFT, VK_CONTROL, VK_RIGHT})},
       "my preset name", {3, 10}, nullptr},
      {"Ctrl+Z undoes a run of typing as one change", 0, "", nullptr,
       {Type("abc"), Keys({VK_CONTROL, 'Z'})}, "", {0, 0}, nullptr},
      {"a second Ctrl+Z redoes", 0, "", nullptr,
       {Type("abc"), Keys({VK_LEFT}), Type("X"), Keys({VK_CONTROL, 'Z'}), Keys({VK_CONTROL, 'Z'})}, "abXc", {3, 3}, nullptr},
      {"a caret move ends the run: only the later typing is undone", 0, "", nullptr,
       {Type("abc"), Keys({VK_LEFT}), Type("XY"), Keys({VK_CONTROL, 'Z'})}, "abc", {2, 2}, nullptr},
      {"BackSpaces are one change to undo", 0, "hello", nullptr,
       {Keys({VK_END}), Keys({VK_BACK}), Keys({VK_BACK}), Keys({VK_CONTROL, 'Z'})}, "hello", {5, 5}, nullptr},
      {"WM_SETTEXT and EM_EMPTYUNDOBUFFER leave nothing to undo", 0, "", nullptr,
       {Type("ab"), SetText("xy"), Send(EM_UNDO), Type("c"), Send(EM_EMPTYUNDOBUFFER), Send(EM_UNDO)}, "cxy", {1, 1},
       nullptr},
      {"Ctrl+C copies, the text stays", 0, "hello world", "old", {DoubleClick(8), Keys({VK_CONTROL, 'C'})},
       "hello world", {6, 11}, "world"},
      {"Ctrl+X cuts, Ctrl+V pastes at the caret, Ctrl+Z takes the paste back", 0, "hello world", nullptr,
       {Drag(0, 6), Keys({VK_CONTROL, 'X'}), Keys({VK_END}), Keys({VK_CONTROL, 'V'}), Keys({VK_CONTROL, 'V'}),
        Keys({VK_CONTROL, 'Z'})},
       "worldhello ", {11, 11}, "hello "},
      {"Ctrl+Insert copies, Shift+Delete cuts, Shift+Insert pastes", 0, "one two ", nullptr,
       {DoubleClick(1), Keys({VK_CONTROL, VK_INSERT}), Keys({VK_END}), Keys({VK_SHIFT, VK_INSERT}), DoubleClick(5),
        Keys({VK_SHIFT, VK_DELETE})},
       "one one ", {4, 4}, "two "},
      {"the edit messages copy, cut, clear, paste and undo", 0, "abcdef", nullptr,
       {Send(EM_SETSEL, 0, 2), Send(WM_COPY), Send(EM_SETSEL, 2, 4), Send(WM_CUT), Send(EM_SETSEL, 0, 1),
        Send(WM_CLEAR), Send(WM_PASTE), Send(EM_UNDO), Send(WM_UNDO)},
       "cdbef", {2, 2}, "cd"},
      {"a paste with line breaks takes the first line", 0, "", "one\r\ntwo", {Send(WM_PASTE)}, "one", {3, 3},
       "one\r\ntwo"},
      {"a paste with a bare line feed too", 0, "x", "a\nb", {Keys({VK_END}), Keys({VK_CONTROL, 'V'})}, "xa", {2, 2},
       "a\nb"},
      {"read-only: selects and copies, takes no typing, cut, paste, clear or undo", ES_READONLY, "fixed text", "other",
       {DoubleClick(2), Keys({VK_CONTROL, 'C'}), Type("q"), Keys({VK_CONTROL, 'X'}), Keys({VK_CONTROL, 'V'}),
        Keys({VK_SHIFT, VK_DELETE}), Keys({VK_DELETE}), Send(WM_CLEAR), Send(WM_PASTE), Keys({VK_CONTROL, 'Z'})},
       "fixed text", {0, 6}, "fixed "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PutOnClipboard(c.clipboardBefore);
    HWND edit = Box(c.style | ES_AUTOHSCROLL, c.start);
    SetFocus(edit);
    for (const EditStep& step : c.steps) Do(edit, step);
    EXPECT_EQ(Text(edit), c.text);
    EXPECT_EQ(Selection(edit), c.selection);
    const std::optional<std::string> clipboard = OnClipboard();
    EXPECT_EQ(clipboard.value_or("(empty)"), c.clipboardAfter != nullptr ? c.clipboardAfter : "(empty)");
    DestroyWindow(edit);
    Take();
  }
}

// Over a selection the caret stands at its moving end: where a drag ended,
// where Shift with the arrows, Home or End took it, in a scrolled line too.
// Each selection is made twice from the caret at the end of the line, once
// ending at its left end and once at its right: the two pictures differ
// only in the two carets' columns over the text's height. At the left end
// the caret inverts the highlight under it, as Windows' does; at the right
// end, just past the highlight, it is a line of the text's colour. Left by
// the focus, the box shows neither caret nor selection.
TEST_F(EditTest, OverASelectionTheCaretStandsAtItsMovingEnd) {
  using namespace steps;
  struct Case {
    const char* what;
    int width;
    std::string text;
    std::vector<EditStep> toLeft, toRight;  // from the caret at the end
    std::pair<int, int> selection;
  } cases[] = {
      {"Shift+Home, Shift+End", 200, "hello world", {Keys({VK_SHIFT, VK_HOME})},
       {Keys({VK_HOME}), Keys({VK_SHIFT, VK_END})}, {0, 11}},
      {"Shift+Left, Shift+Right", 200, "hello world", {Keys({VK_LEFT}, 4), Keys({VK_SHIFT, VK_LEFT}, 5)},
       {Keys({VK_HOME}), Keys({VK_RIGHT}, 2), Keys({VK_SHIFT, VK_RIGHT}, 5)}, {2, 7}},
      {"a drag either way", 200, "hello world", {Drag(9, 2)}, {Drag(2, 9)}, {2, 9}},
      {"in a line scrolled to its end", 80, kAlphabet, {Keys({VK_LEFT}, 3), Keys({VK_SHIFT, VK_LEFT}, 3)},
       {Keys({VK_LEFT}, 6), Keys({VK_SHIFT, VK_RIGHT}, 3)}, {20, 23}},
  };
  auto rgb = [](int index) {
    const COLORREF c = GetSysColor(index);
    return static_cast<uint32_t>((GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c));
  };
  const uint32_t ink = rgb(COLOR_WINDOWTEXT), lit = rgb(COLOR_HIGHLIGHT);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The selection made one way; the first letter shown found from where the caret stands at the end.
    int first = -1;
    auto made = [&](const std::vector<EditStep>& way) {
      HWND edit = Box(ES_AUTOHSCROLL, c.text.c_str(), c.width);
      SetFocus(edit);
      Do(edit, Keys({VK_END}));
      const std::vector<int> atEnd = CaretColumns(edit);
      EXPECT_EQ(atEnd.size(), 1u);
      for (int f = 0; f <= static_cast<int>(c.text.size()) && first < 0 && !atEnd.empty(); ++f) {
        if (kTextLeft + Width(edit, c.text.substr(static_cast<size_t>(f))) == atEnd[0]) first = f;
      }
      for (const EditStep& step : way) Do(edit, step);
      EXPECT_EQ(Selection(edit), c.selection);
      return edit;
    };
    HWND leftBox = made(c.toLeft);
    const w32sim::WindowImage left = Picture(leftBox);
    SetFocus(parent_);
    const w32sim::WindowImage unfocused = Picture(leftBox);
    EXPECT_EQ(CaretColumns(leftBox), std::vector<int>{}) << "a caret in the box without the focus";
    EXPECT_EQ(std::count_if(unfocused.pixels.begin(), unfocused.pixels.end(),
                            [&](uint32_t p) { return (p & 0xFFFFFF) == lit; }),
              0)
        << "a selection shown in the box without the focus";
    DestroyWindow(leftBox);
    const int firstLeft = first;
    first = -1;
    HWND rightBox = made(c.toRight);
    const w32sim::WindowImage right = Picture(rightBox);
    ASSERT_GE(first, 0) << "the caret at the end is not where the line's end shows";
    ASSERT_EQ(first, firstLeft);
    EXPECT_EQ(first > 0, c.width < 100) << "the long line scrolls, the short one not";
    // Where the text up to each end of the selection ends.
    auto xOf = [&](int index) {
      return kTextLeft + Width(rightBox, c.text.substr(static_cast<size_t>(first), static_cast<size_t>(index - first)));
    };
    const int xLeft = xOf(c.selection.first), xRight = xOf(c.selection.second);
    const auto [top, bottom] = TextRows(rightBox);
    ASSERT_EQ(left.pixels.size(), right.pixels.size());
    int elsewhere = 0, notInverted = 0, notInk = 0, litBesideNoCaret = 0, noCaretRight = 0;
    for (int y = 0; y < left.height; ++y) {
      for (int x = 0; x < left.width; ++x) {
        const uint32_t l = left.At(x, y) & 0xFFFFFF, r = right.At(x, y) & 0xFFFFFF;
        if (y < top || y >= bottom || (x != xLeft && x != xRight)) {
          elsewhere += l != r;
        } else if (x == xLeft) {
          notInverted += l != (r ^ 0xFFFFFF);
          litBesideNoCaret += r == lit;
        } else {
          notInk += r != ink;
          noCaretRight += l != ink;
        }
      }
    }
    EXPECT_EQ(elsewhere, 0) << "the pictures differ away from the ends at " << xLeft << " and " << xRight;
    EXPECT_EQ(notInverted, 0) << "the caret at the left end does not invert the highlight at " << xLeft;
    EXPECT_GT(litBesideNoCaret, 0) << "the left end's column is not highlighted without the caret";
    EXPECT_EQ(notInk, 0) << "the caret at the right end is not a line of the text's colour at " << xRight;
    EXPECT_GT(noCaretRight, 0) << "a caret at the right end while it is at the left";
    DestroyWindow(rightBox);
  }
}

// Typed, pasted or replaced, a box without ES_AUTOHSCROLL takes what fits
// its width and no more (telling the parent EN_MAXTEXT): its last letter
// whole in sight, the caret after it. Each letter typed is judged alone (a
// narrow one may fit after a wide one did not); a paste or a replacement
// keeps as much of its start as fits. With ES_AUTOHSCROLL the box takes all
// and scrolls so that the caret shows. The text limit holds in both.
TEST_F(EditTest, ABoxTakesWhatFitsOrScrolls) {
  struct Way {
    const char* what;
    std::function<void(HWND)> give;
    bool keepsAStart;
  } ways[] = {
      {"typed", [&](HWND edit) { Do(edit, steps::Type(kAlphabet.c_str())); }, false},
      {"pasted", [&](HWND edit) {
         PutOnClipboard(kAlphabet.c_str());
         Do(edit, steps::Keys({VK_CONTROL, 'V'}));
       }, true},
      {"replaced", [&](HWND edit) { SendMessageA(edit, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(kAlphabet.c_str())); },
       true},
  };
  const int area = 80 - 2 * kTextLeft;
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    HWND edit = Box(0, "", 80);
    SetFocus(edit);
    way.give(edit);
    const std::string kept = Text(edit);
    ASSERT_LT(kept.size(), kAlphabet.size());
    ASSERT_GT(kept.size(), 5u);
    EXPECT_LT(Width(edit, kept), area) << "the letters taken fit";
    // Each letter refused (a paste's first), in order, would have passed the edge with the caret after it.
    std::string refused;
    for (size_t i = 0, k = 0; i < kAlphabet.size(); ++i) {
      if (k < kept.size() && kept[k] == kAlphabet[i]) {
        ++k;
        continue;
      }
      if (refused.empty() || !way.keepsAStart) {
        EXPECT_GT(Width(edit, kept.substr(0, k) + kAlphabet[i]) + 1, area) << kAlphabet[i] << " would have fitted";
      }
      refused += kAlphabet[i];
    }
    EXPECT_EQ(kept.size() + refused.size(), kAlphabet.size()) << kept << " is not the alphabet less some letters";
    if (way.keepsAStart) {
      EXPECT_EQ(kept, kAlphabet.substr(0, kept.size()));
    }
    EXPECT_GE(NoticesOf(EN_MAXTEXT), 1);
    // The caret after the last letter, and nothing beyond it.
    const int caretX = XOf(edit, static_cast<int>(kept.size()));
    EXPECT_EQ(CaretColumns(edit), std::vector<int>{caretX});
    EXPECT_EQ(InkRightOf(edit, caretX), 0) << "a letter cut at the edge";
    // Taken back one by one, the letters refused were never there.
    for (int i = 0; i < 5; ++i) Do(edit, steps::Keys({VK_BACK}));
    EXPECT_EQ(Text(edit), kept.substr(0, kept.size() - 5));
    DestroyWindow(edit);
  }

  HWND scrolled = Box(ES_AUTOHSCROLL, "", 80);
  SetFocus(scrolled);
  Do(scrolled, steps::Type(kAlphabet.c_str()));
  EXPECT_EQ(Text(scrolled), kAlphabet);
  EXPECT_EQ(NoticesOf(EN_MAXTEXT), 0);
  const std::vector<int> atEnd = CaretColumns(scrolled);
  ASSERT_EQ(atEnd.size(), 1u) << "the caret at the end is in sight";
  EXPECT_GT(atEnd[0], 80 / 2);
  EXPECT_EQ(InkRightOf(scrolled, atEnd[0]), 0) << "the end of the line shows no further right than the caret";
  Do(scrolled, steps::Keys({VK_HOME}));
  EXPECT_EQ(CaretColumns(scrolled), std::vector<int>{kTextLeft}) << "Home scrolls back to the start";
  Do(scrolled, steps::Keys({VK_END}));
  EXPECT_EQ(CaretColumns(scrolled), atEnd) << "End scrolls to the end again";
  SendMessageA(scrolled, EM_LIMITTEXT, 28, 0);
  Do(scrolled, steps::Type("0123"));
  EXPECT_EQ(Text(scrolled), kAlphabet + "01");
  EXPECT_EQ(NoticesOf(EN_MAXTEXT), 2);
  DestroyWindow(scrolled);
}

// The edit menu at a right click, Shift+F10 or the menu key: Windows' items,
// each enabled only when it can act, at the click or at the caret; the item
// chosen is done.
TEST_F(EditTest, TheMenuOffersWhatCanBeDone) {
  const std::vector<std::string> texts = {"&Undo", "", "Cu&t", "&Copy", "&Paste", "&Delete", "", "Select &All"};
  struct Case {
    const char* what;
    DWORD style;
    const char* start;
    const char* typed;
    std::pair<int, int> selection;
    const char* clipboard;
    std::vector<bool> enabled;  // the items but the separators
  } cases[] = {
      {"an empty box, text on the clipboard", 0, "", "", {0, 0}, "x", {false, false, false, true, false, false}},
      {"typed, part selected, nothing to paste", 0, "", "hello", {1, 3}, nullptr, {true, true, true, false, true, true}},
      {"all selected", 0, "hello", "", {0, 5}, nullptr, {false, true, true, false, true, false}},
      {"read-only, all selected", ES_READONLY, "hello", "", {0, 5}, "x", {false, false, true, false, false, false}},
      {"read-only, none selected", ES_READONLY, "hello", "", {2, 2}, "x", {false, false, false, false, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PutOnClipboard(c.clipboard);
    HWND edit = Box(c.style | ES_AUTOHSCROLL, c.start);
    SetFocus(edit);
    Do(edit, steps::Type(c.typed));
    SendMessageA(edit, EM_SETSEL, static_cast<WPARAM>(c.selection.first), c.selection.second);
    w32sim::TakeShownMenus();
    w32sim::ScriptMenuChoices({0});
    w32sim::InjectClick(edit, 20, 8, w32sim::MouseButton::Right);
    Pump();
    const std::vector<w32sim::ShownMenu> shown = w32sim::TakeShownMenus();
    ASSERT_EQ(shown.size(), 1u);
    POINT click{20, 8};
    ClientToScreen(edit, &click);
    EXPECT_EQ(shown[0].X, click.x);
    EXPECT_EQ(shown[0].Y, click.y);
    std::vector<std::string> items;
    std::vector<bool> enabled;
    for (const w32sim::ShownMenuItem& item : shown[0].Items) {
      items.push_back(item.Text);
      if (!(item.Flags & MF_SEPARATOR)) enabled.push_back(!(item.Flags & (MF_GRAYED | MF_DISABLED)));
    }
    EXPECT_EQ(items, texts);
    EXPECT_EQ(enabled, c.enabled);
    EXPECT_EQ(Selection(edit), c.selection) << "the right click leaves the selection";
    DestroyWindow(edit);
  }

  // From the keyboard the menu opens under the caret; the item chosen is done.
  HWND edit = Box(ES_AUTOHSCROLL, "hello world");
  SetFocus(edit);
  Do(edit, steps::Keys({VK_END}));
  const struct {
    std::vector<UINT> keys;
    UINT choice;
    const char* text;
    std::pair<int, int> selection;
  } keyboard[] = {
      {{VK_SHIFT, VK_F10}, EM_SETSEL, "hello world", {0, 11}},
      {{VK_APPS}, WM_CUT, "", {0, 0}},
      {{VK_SHIFT, VK_F10}, EM_UNDO, "hello world", {0, 11}},
  };
  for (const auto& k : keyboard) {
    const std::pair<int, int> before = Selection(edit);
    POINT caret{XOf(edit, before.second), 18};
    ClientToScreen(edit, &caret);
    w32sim::ScriptMenuChoices({k.choice});
    Do(edit, steps::Keys(k.keys));
    const std::vector<w32sim::ShownMenu> shown = w32sim::TakeShownMenus();
    ASSERT_EQ(shown.size(), 1u) << k.choice;
    EXPECT_EQ(shown[0].X, caret.x) << k.choice;
    EXPECT_EQ(shown[0].Y, caret.y) << k.choice;
    EXPECT_EQ(Text(edit), k.text) << k.choice;
    EXPECT_EQ(Selection(edit), k.selection) << k.choice;
  }
  DestroyWindow(edit);
}

// What goes below the baseline shows in a box a row shorter than its font's
// line: the equalizer's preset name box (74 by 16 with its edge, the skin's
// Tahoma at 8.5 points, as the page makes it) and the GUI font's box of the
// same kind. Of "_" and of "gy" with a c cedilla, every dark pixel the font
// draws in its cell is in the box, the text moved down as a whole: the line
// gives up its internal leading, not its descent. The selection's highlight
// and the caret take every row the text inks.
TEST_F(EditTest, WhatGoesBelowTheBaselineShowsInAShortBox) {
  struct Case {
    const char* what;
    const char* face;  // nullptr: the box's own font
    int height;        // the font's LOGFONT height
    int boxHeight;     // 0: a row short of the font's line inside the edge
  } cases[] = {
      {"the preset name box", "Tahoma", -MulDiv(85, 96, 720), 16},
      {"the GUI font's box", nullptr, 0, 0},
  };
  const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
  const uint32_t lit =
      static_cast<uint32_t>((GetRValue(highlight) << 16) | (GetGValue(highlight) << 8) | GetBValue(highlight));
  auto ink = [](const w32sim::WindowImage& image, int x, int y) { return ((image.At(x, y) >> 8) & 0xFF) < 0x80; };
  for (const Case& c : cases) {
    HFONT font = nullptr;
    if (c.face != nullptr) {
      LOGFONTA logFont{};
      logFont.lfHeight = c.height;
      std::strcpy(logFont.lfFaceName, c.face);
      font = CreateFontIndirectA(&logFont);
    }
    HGDIOBJ used = font != nullptr ? font : GetStockObject(DEFAULT_GUI_FONT);
    const std::pair<const char*, const char*> texts[] = {{"_", "_"}, {"gy\xE7", "gy, c cedilla"}};
    for (const auto& [text, name] : texts) {
      SCOPED_TRACE(testing::Message() << c.what << ", " << name);
      // The text on its own, its cell from row `kAbove`.
      constexpr int kAbove = 10;
      ktest::MemoryCanvas canvas(74, 40);
      HGDIOBJ old = SelectObject(canvas.dc(), used);
      TEXTMETRICA metrics{};
      GetTextMetricsA(canvas.dc(), &metrics);
      SetBkMode(canvas.dc(), TRANSPARENT);
      TextOutA(canvas.dc(), kTextLeft, kAbove, text, static_cast<int>(std::strlen(text)));
      SelectObject(canvas.dc(), old);
      const int baseline = kAbove + metrics.tmAscent, cellEnd = kAbove + metrics.tmHeight;
      std::vector<POINT> alone;
      for (int y = kAbove; y < cellEnd; ++y) {
        for (int x = 0; x < canvas.width(); ++x) {
          if (GetGValue(canvas.At(x, y)) < 0x80) alone.push_back({x, y});
        }
      }
      ASSERT_FALSE(alone.empty());
      ASSERT_GE(alone.back().y, baseline) << "the text inks nothing below its baseline";

      const int boxHeight = c.boxHeight != 0 ? c.boxHeight : metrics.tmHeight - 1 + 2 * 2;
      ASSERT_EQ(boxHeight - 2 * 2, metrics.tmHeight - 1) << "not a row short";
      // A space after it: the highlight shows beside letters as wide as their place ("_").
      const std::string line = std::string(text) + " ";
      HWND edit = CreateWindowExA(WS_EX_CLIENTEDGE, "Edit", line.c_str(), WS_CHILD | WS_VISIBLE | WS_BORDER, 10, 10, 74,
                                  boxHeight, parent_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kEditId)), nullptr,
                                  nullptr);
      if (font != nullptr) SendMessageA(edit, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
      const w32sim::WindowImage plain = Picture(edit);
      // Inside the edge, the text's topmost dark row tells how far down the box put it.
      int shownTop = -1;
      for (int y = 2; y < plain.height - 2 && shownTop < 0; ++y) {
        for (int x = 2; x < plain.width - 2 && shownTop < 0; ++x) {
          if (ink(plain, x, y)) shownTop = y;
        }
      }
      if (shownTop < 0) {
        ADD_FAILURE() << "the box shows none of the text";
        DestroyWindow(edit);
        continue;
      }
      const int down = shownTop - alone.front().y;
      int missing = 0, lowest = -1;
      for (const POINT& p : alone) {
        const int y = p.y + down;
        if (y < 2 || y >= plain.height - 2 || !ink(plain, p.x, y)) ++missing;
        if (p.y >= baseline && y < plain.height - 2) lowest = std::max(lowest, p.y - baseline);
      }
      EXPECT_EQ(missing, 0) << "the box leaves out " << missing << " of the " << alone.size()
                            << " dark pixels the font draws in its cell, rows to " << alone.back().y - baseline
                            << " below the baseline; it shows rows to " << lowest;

      // Selected, every row the text inks is highlighted; the caret after it takes them all.
      SetFocus(edit);
      SendMessageA(edit, EM_SETSEL, 0, -1);
      const w32sim::WindowImage selected = Picture(edit);
      SendMessageA(edit, EM_SETSEL, line.size(), -1);
      const w32sim::WindowImage caret = Picture(edit);
      const int caretX = XOf(edit, static_cast<int>(line.size()));
      for (int y = 2; y < plain.height - 2; ++y) {
        bool inked = false, highlighted = false;
        for (int x = 2; x < plain.width - 2; ++x) {
          inked = inked || ink(plain, x, y);
          highlighted = highlighted || (selected.At(x, y) & 0xFFFFFF) == lit;
        }
        if (!inked) continue;
        EXPECT_TRUE(highlighted) << "row " << y << " of the text is not highlighted";
        EXPECT_TRUE(ink(caret, caretX, y)) << "the caret at " << caretX << " leaves out row " << y << " of the text";
      }
      DestroyWindow(edit);
      SetFocus(parent_);
    }
    if (font != nullptr) DeleteObject(font);
  }
}

}  // namespace
