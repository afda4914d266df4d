// The standard controls driven by injected input: buttons click (or not) as
// their kind says and tell the parent, automatic radio buttons keep one of a
// group checked, edits take typing at the caret and refuse it when read-only,
// combo boxes keep items, data and the selection and choose from the dropped list.
#include "tests/platform/win32/user32/controls_fixture.h"

namespace {

using ktest::ControlsTest;
using ktest::Notice;

TEST_F(ControlsTest, ButtonsClickAsTheirKindSays) {
  struct Case {
    DWORD style;
    int clicks;
    UINT checkAfter;
  } cases[] = {
      {BS_PUSHBUTTON, 1, BST_UNCHECKED},  {BS_AUTOCHECKBOX, 1, BST_CHECKED}, {BS_AUTOCHECKBOX, 2, BST_UNCHECKED},
      {BS_CHECKBOX, 1, BST_UNCHECKED},    {BS_AUTO3STATE, 2, BST_INDETERMINATE}, {BS_OWNERDRAW, 1, BST_UNCHECKED},
  };
  for (const Case& c : cases) {
    HWND button = Control("Button", "b", c.style, 300);
    for (int i = 0; i < c.clicks; ++i) w32sim::InjectClick(button, 5, 5);
    Pump();
    EXPECT_EQ(SendMessageA(button, BM_GETCHECK, 0, 0), static_cast<LRESULT>(c.checkAfter)) << c.style;
    EXPECT_EQ(Take(), std::vector<Notice>(static_cast<size_t>(c.clicks), Notice{300, BN_CLICKED})) << c.style;
    EXPECT_EQ(GetFocus(), button);
    DestroyWindow(button);
  }
  // Pressed, then released outside: no click. Space clicks.
  HWND button = Control("Button", "b", BS_PUSHBUTTON, 301);
  w32sim::InjectDrag(button, {5, 5}, {200, 5});
  Pump();
  EXPECT_TRUE(Take().empty());
  EXPECT_EQ(GetCapture(), nullptr);
  w32sim::InjectKey(button, VK_SPACE);
  Pump();
  EXPECT_EQ(Take(), (std::vector<Notice>{{301, BN_CLICKED}}));
  EXPECT_EQ(SendMessageA(button, BM_SETSTATE, TRUE, 0), 0);
  EXPECT_EQ(SendMessageA(button, BM_GETSTATE, 0, 0) & BST_PUSHED, BST_PUSHED);
  SendMessageA(button, BM_SETSTATE, FALSE, 0);
  // Pressed, then the capture taken away (a window popping up): released, and
  // the release over the button is no click.
  w32sim::InjectMouseButton(button, 5, 5, true);
  Pump();
  ASSERT_EQ(GetCapture(), button);
  EXPECT_EQ(SendMessageA(button, BM_GETSTATE, 0, 0) & BST_PUSHED, BST_PUSHED);
  ReleaseCapture();
  EXPECT_EQ(SendMessageA(button, BM_GETSTATE, 0, 0) & BST_PUSHED, 0);
  w32sim::InjectMouseButton(button, 5, 5, false);
  Pump();
  EXPECT_TRUE(Take().empty());
  DestroyWindow(button);
}

TEST_F(ControlsTest, AutomaticRadioButtonsKeepOneOfTheGroup) {
  HWND a = Control("Button", "a", BS_AUTORADIOBUTTON | WS_GROUP, 1, 10, 10);
  HWND b = Control("Button", "b", BS_AUTORADIOBUTTON, 2, 10, 40);
  HWND c = Control("Button", "c", BS_AUTORADIOBUTTON, 3, 10, 70);
  HWND other = Control("Button", "x", BS_AUTORADIOBUTTON | WS_GROUP, 4, 10, 100);
  for (HWND w : {a, b, c, other}) SetWindowPos(w, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SendMessageA(other, BM_SETCHECK, BST_CHECKED, 0);
  w32sim::InjectClick(a, 2, 2);
  w32sim::InjectClick(c, 2, 2);
  Pump();
  EXPECT_EQ(SendMessageA(a, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_EQ(SendMessageA(c, BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(SendMessageA(other, BM_GETCHECK, 0, 0), BST_CHECKED);  // another group
  for (HWND w : {a, b, c, other}) DestroyWindow(w);
}

TEST_F(ControlsTest, EditsTakeTypingAtTheCaret) {
  HWND edit = Control("Edit", "", ES_AUTOHSCROLL, 500);
  for (UINT key : std::vector<UINT>{'A', 'B', 'C', VK_LEFT, VK_BACK, 'X', VK_HOME, VK_DELETE}) {
    if (key == VK_LEFT || key == VK_HOME || key == VK_DELETE) {
      w32sim::InjectKey(edit, key);
    } else {
      PostMessageA(edit, WM_CHAR, key == VK_BACK ? '\b' : key, 0);
    }
    Pump();
  }
  char text[32];
  GetWindowTextA(edit, text, sizeof text);
  EXPECT_STREQ(text, "XC");  // ABC, caret before C, B gone, X typed, A deleted
  std::vector<Notice> changes;
  for (const Notice& n : Take()) {
    if (n.code == EN_CHANGE) changes.push_back(n);
  }
  EXPECT_EQ(changes.size(), 6u);
  SendMessageA(edit, EM_SETSEL, 0, -1);
  SendMessageA(edit, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>("Name 1"));
  GetWindowTextA(edit, text, sizeof text);
  EXPECT_STREQ(text, "Name 1");
  SendMessageA(edit, EM_SETREADONLY, TRUE, 0);
  PostMessageA(edit, WM_CHAR, 'Z', 0);
  Pump();
  GetWindowTextA(edit, text, sizeof text);
  EXPECT_STREQ(text, "Name 1");
  SendMessageA(edit, EM_SETREADONLY, FALSE, 0);
  SendMessageA(edit, EM_LIMITTEXT, 6, 0);
  PostMessageA(edit, WM_CHAR, 'Z', 0);
  Pump();
  GetWindowTextA(edit, text, sizeof text);
  EXPECT_STREQ(text, "Name 1");
  DestroyWindow(edit);
}

TEST_F(ControlsTest, ComboBoxesKeepItemsAndChooseFromTheDroppedList) {
  HWND combo = Control("ComboBox", "", CBS_DROPDOWNLIST | CBS_SORT, 700, 10, 10, 100, 20);
  for (const char* s : {"Speakers", "Headphone", "SPDIF"}) SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  char text[32];
  SendMessageA(combo, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(text));
  EXPECT_STREQ(text, "Headphone");  // sorted without regard to case
  EXPECT_EQ(SendMessageA(combo, CB_SETITEMDATA, 2, 0x2C41), TRUE);
  EXPECT_EQ(SendMessageA(combo, CB_GETITEMDATA, 2, 0), 0x2C41);
  struct Bad {
    UINT message;
    WPARAM index;
  } bad[] = {{CB_GETITEMDATA, 3}, {CB_SETITEMDATA, 99}, {CB_DELETESTRING, 3}, {CB_GETLBTEXTLEN, static_cast<WPARAM>(-1)}};
  for (const Bad& b : bad) EXPECT_EQ(SendMessageA(combo, b.message, b.index, 0), CB_ERR) << b.message;
  EXPECT_EQ(SendMessageA(combo, CB_SETEDITSEL, 0, MAKELPARAM(0, 2)), CB_ERR);  // a drop list has no edit part
  EXPECT_EQ(SendMessageA(combo, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("spe")), 2);
  EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 2);
  GetWindowTextA(combo, text, sizeof text);
  EXPECT_STREQ(text, "Speakers");
  EXPECT_TRUE(Take().empty());  // programs' changes are not notified

  w32sim::InjectClick(combo, 5, 5);  // drops the list
  Pump();
  EXPECT_EQ(SendMessageA(combo, CB_GETDROPPEDSTATE, 0, 0), TRUE);
  RECT box;
  GetClientRect(combo, &box);
  // The closed box; the height asked for holds the list.
  EXPECT_EQ(box.bottom, SendMessageA(combo, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0) + 6);
  const int row = static_cast<int>(SendMessageA(combo, CB_GETITEMHEIGHT, 0, 0));
  w32sim::InjectClick(combo, 5, box.bottom + row + 4);  // the second row
  Pump();
  EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(SendMessageA(combo, CB_GETDROPPEDSTATE, 0, 0), FALSE);
  EXPECT_EQ(GetCapture(), nullptr);
  w32sim::InjectKey(combo, VK_DOWN);
  w32sim::InjectKey(combo, VK_DOWN);  // already the last: no change
  Pump();
  EXPECT_EQ(Take(), (std::vector<Notice>{{700, CBN_SETFOCUS},
                                         {700, CBN_DROPDOWN},
                                         {700, CBN_SELENDOK},
                                         {700, CBN_SELCHANGE},
                                         {700, CBN_CLOSEUP},
                                         {700, CBN_SELCHANGE}}));
  EXPECT_EQ(SendMessageA(combo, CB_DELETESTRING, 2, 0), 2);
  EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), CB_ERR);
  SendMessageA(combo, CB_RESETCONTENT, 0, 0);
  EXPECT_EQ(SendMessageA(combo, CB_GETCOUNT, 0, 0), 0);
  DestroyWindow(combo);
}

// The closed box and its list's rows follow the font, as Windows sizes them:
// a row is the font's cell, the selection field two pixels more, the box six
// more than that (Tahoma 8 pt, the skin's face: 21 pixels). Without a font
// the cell of the one it is drawn with counts (the default GUI font); an owner-drawn box keeps its heights, which
// its program sets. The selection field's height moves the box, the rows'
// does not.
TEST_F(ControlsTest, ComboHeightsFollowTheFont) {
  auto cellOf = [](HGDIOBJ font) {
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICA metrics{};
    GetTextMetricsA(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return static_cast<int>(metrics.tmHeight);
  };
  auto tahoma = [](int pixels) {
    return CreateFontA(-pixels, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, "Tahoma");
  };
  HFONT skin = tahoma(11), large = tahoma(20);
  HGDIOBJ gui = GetStockObject(DEFAULT_GUI_FONT);
  struct Case {
    const char* name;
    HGDIOBJ font;
    DWORD style;
    int row;    // the list's rows
    int field;  // the selection field
    int box;    // the closed box
  } cases[] = {
      {"no font: the default GUI font's", nullptr, CBS_DROPDOWNLIST, cellOf(gui), cellOf(gui) + 2, cellOf(gui) + 8},
      {"default GUI font", gui, CBS_DROPDOWNLIST, cellOf(gui), cellOf(gui) + 2, cellOf(gui) + 8},
      {"Tahoma 8 pt", skin, CBS_DROPDOWNLIST, 13, 15, 21},
      {"Tahoma 8 pt, with an edit part", skin, CBS_DROPDOWN, 13, 15, 21},
      {"Tahoma 15 pt", large, CBS_DROPDOWNLIST, 24, 26, 32},
      {"owner-drawn", large, CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED, 16, 16, 22},
  };
  for (const Case& c : cases) {
    HWND combo = Control("ComboBox", "", c.style, 702, 10, 10, 100, 150);
    if (c.font != nullptr) SendMessageA(combo, WM_SETFONT, reinterpret_cast<WPARAM>(c.font), TRUE);
    RECT r;
    GetWindowRect(combo, &r);
    EXPECT_EQ(r.right - r.left, 100) << c.name;
    EXPECT_EQ(r.bottom - r.top, c.box) << c.name;
    EXPECT_EQ(SendMessageA(combo, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0), c.field) << c.name;
    EXPECT_EQ(SendMessageA(combo, CB_GETITEMHEIGHT, 0, 0), c.row) << c.name;
    DestroyWindow(combo);
  }

  HWND combo = Control("ComboBox", "", CBS_DROPDOWNLIST, 703, 10, 10, 100, 150);
  SendMessageA(combo, WM_SETFONT, reinterpret_cast<WPARAM>(skin), FALSE);
  EXPECT_EQ(SendMessageA(combo, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), 20), 0);
  RECT r;
  GetClientRect(combo, &r);
  EXPECT_EQ(r.bottom, 26);
  EXPECT_EQ(SendMessageA(combo, CB_SETITEMHEIGHT, 0, 18), 0);
  EXPECT_EQ(SendMessageA(combo, CB_GETITEMHEIGHT, 0, 0), 18);
  EXPECT_EQ(SendMessageA(combo, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0), 20);
  GetClientRect(combo, &r);
  EXPECT_EQ(r.bottom, 26) << "the rows' height leaves the closed box";
  EXPECT_EQ(SendMessageA(combo, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), 0), CB_ERR);
  DestroyWindow(combo);
  DeleteObject(skin);
  DeleteObject(large);
}

// The edit part of a drop-down combo as a completing box relies on it: a
// character replaces the selection and the caret follows it, and the
// parent's CBN_EDITUPDATE already reads the new text.
TEST_F(ControlsTest, ComboEditPartTypesOverTheSelection) {
  std::vector<std::string> seen;
  HWND parent = MakeWindow("edit parent", WS_OVERLAPPEDWINDOW | WS_VISIBLE, nullptr,
                           [&seen](HWND, UINT m, WPARAM w, LPARAM l) -> std::optional<LRESULT> {
                             if (m == WM_COMMAND && HIWORD(w) == CBN_EDITUPDATE) {
                               char text[32];
                               GetWindowTextA(reinterpret_cast<HWND>(l), text, sizeof text);
                               seen.push_back(text);
                             }
                             return std::nullopt;
                           });
  HWND combo = CreateWindowExA(0, "ComboBox", "", WS_CHILD | WS_VISIBLE | CBS_DROPDOWN, 10, 10, 100, 80, parent,
                               reinterpret_cast<HMENU>(701), nullptr, nullptr);
  SetWindowTextA(combo, "Movie");
  EXPECT_EQ(SendMessageA(combo, CB_SETEDITSEL, 0, MAKELPARAM(2, -1)), TRUE);  // "vie" selected
  for (WPARAM c : {WPARAM{'s'}, WPARAM{'\b'}, WPARAM{'\b'}, WPARAM{'u'}}) PostMessageA(combo, WM_CHAR, c, 0);
  Pump();
  EXPECT_EQ(seen, (std::vector<std::string>{"Mos", "Mo", "M", "Mu"}));
  DWORD start = 0, end = 0;
  SendMessageA(combo, CB_GETEDITSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, 2u);
  EXPECT_EQ(end, 2u);
  DestroyWindow(parent);
}

}  // namespace
