// The menu's window ("#32768") lists the items in rows: text (the '&'
// letter underlined), a check mark, grayed items and separators, the default
// item in bold. While it shows, the menu window holds the mouse: moving
// lights a row, a release on an enabled row chooses it, a press off the
// menu dismisses it. Up/Down/Home/End move the light over the enabled rows,
// Return chooses, Esc (or Alt, F10) dismisses, an underlined letter chooses
// its item. Other messages are dispatched as usual meanwhile.
#include "user32/menu_tracking.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include <winuser_keys.h>

#include "display/display.h"
#include "w32internal/user32/controls.h"

namespace w32::user {
namespace {

// TrackMenuOnScreen builds a "#32768" popup, fills its MenuView in Views() with the HMENU's items
// and two fonts, sizes it with Layout and places it before showing it, so the first WM_PAINT finds
// rows and fonts already set. It then takes the mouse capture and runs its own message loop until
// a row is chosen or the menu is dismissed. MenuWindowProc only paints from that shared view and
// drops it at WM_NCDESTROY. The result is the chosen item's ID, or 0 when nothing was chosen or
// the menu could not be shown.
constexpr UINT kVerticalCentre = 0x0010;  // TPM_VCENTERALIGN

// Sizes in pixels: each row is 20 tall and each separator 8; text starts 22 in from the row's
// left, leaving the check mark's column, and stays 18 clear of its right edge.
constexpr int kRowHeight = 20;
constexpr int kSeparatorHeight = 8;
constexpr int kTextLeft = 22;   // room for the check mark
constexpr int kTextRight = 18;
constexpr int kFrame = 2;

struct Row {
  std::string Text;
  UINT Id = 0;
  UINT State = 0;  // GetMenuState's flags
  RECT Rect{};     // in the menu window's client area
  bool Separator() const { return (State & MF_SEPARATOR) != 0; }
  // Popup items count as disabled, so keys and clicks never choose or move the light onto a
  // submenu entry.
  bool Enabled() const { return !(State & (MF_GRAYED | MF_DISABLED | MF_SEPARATOR | MF_POPUP)); }
};

struct MenuView {
  std::vector<Row> Rows;
  // Index into Rows of the highlighted row; -1 when none is lit.
  int Lit = -1;
  HFONT Font = nullptr;
  HFONT Bold = nullptr;
};

// Created once on first use and never freed; each menu window's entry is removed when
// MenuWindowProc sees WM_NCDESTROY.
ControlStates<MenuView>& Views() {
  static auto* views = new ControlStates<MenuView>;
  return *views;
}

std::vector<Row> ReadRows(HMENU menu) {
  std::vector<Row> rows;
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    Row row;
    row.State = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
    row.Id = GetMenuItemID(menu, i);
    char text[256] = {};
    // The buffer holds at most 255 characters, so a longer item text is cut short.
    GetMenuStringA(menu, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
    row.Text = text;
    rows.push_back(row);
  }
  return rows;
}

// The letter after a single '&' (lower case), 0 for none.
char Mnemonic(const std::string& text) {
  // "&&" is skipped as an escaped ampersand. For "Save &&As &Copy" the first '&' is passed over,
  // and the function returns 'c'. A lone trailing '&' never matches because the loop stops one
  // character before the end.
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '&') continue;
    if (text[i + 1] != '&') return static_cast<char>(std::tolower(static_cast<unsigned char>(text[i + 1])));
    ++i;
  }
  return 0;
}

// The text without the '&' marks, and where the marked letter is in it (-1 for none).
std::string Shown(const std::string& text, int* marked) {
  std::string out;
  *marked = -1;
  for (size_t i = 0; i < text.size(); ++i) {
    // For "&File" this gives "File" with marked 0; for "A&&B" it gives "A&B" with marked -1. A
    // final '&' with nothing after it is kept as a literal.
    if (text[i] == '&' && i + 1 < text.size()) {
      ++i;
      if (text[i] != '&' && *marked < 0) *marked = static_cast<int>(out.size());
    }
    out.push_back(text[i]);
  }
  return out;
}

// Rows placed one under another; the window's size for them.
SIZE Layout(MenuView& view) {
  // Text is measured on a screen DC with the font the row will be painted in. The width starts at
  // 80 so short menus keep a minimum size.
  HDC dc = GetDC(nullptr);
  int width = 80, y = kFrame;
  for (Row& row : view.Rows) {
    const int height = row.Separator() ? kSeparatorHeight : kRowHeight;
    row.Rect = {kFrame, y, 0, y + height};
    y += height;
    if (row.Separator()) continue;
    SelectObject(dc, (row.State & MF_DEFAULT) ? view.Bold : view.Font);
    int marked = -1;
    const std::string text = Shown(row.Text, &marked);
    SIZE extent{};
    GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    width = std::max(width, static_cast<int>(extent.cx) + kTextLeft + kTextRight);
  }
  ReleaseDC(nullptr, dc);
  // Right edges are set only after the widest text is known, so every row spans the same width.
  // Example: an extent of 100 gives width 140 and a window 144 wide; rows, separator, row give y =
  // 2+20+8+20 = 50 and a height of 52.
  for (Row& row : view.Rows) row.Rect.right = kFrame + width;
  return {width + 2 * kFrame, y + kFrame};
}

void Paint(HWND window, const MenuView& view) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  RECT client;
  GetClientRect(window, &client);
  FillRect(dc, &client, GetSysColorBrush(COLOR_MENU));
  DrawEdge(dc, &client, EDGE_RAISED, BF_RECT);
  SetBkMode(dc, TRANSPARENT);
  for (size_t i = 0; i < view.Rows.size(); ++i) {
    const Row& row = view.Rows[i];
    RECT r = row.Rect;
    if (row.Separator()) {
      // A 2-pixel-high band in the middle of the 8-pixel separator row, inset 2 pixels on each
      // side, drawn etched.
      RECT line{r.left + 2, (r.top + r.bottom) / 2 - 1, r.right - 2, (r.top + r.bottom) / 2 + 1};
      DrawEdge(dc, &line, EDGE_ETCHED, BF_TOP);
      continue;
    }
    const bool lit = static_cast<int>(i) == view.Lit;
    if (lit) FillRect(dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
    const COLORREF ink = !row.Enabled() ? GetSysColor(COLOR_GRAYTEXT)
                         : lit          ? GetSysColor(COLOR_HIGHLIGHTTEXT)
                                        : GetSysColor(COLOR_MENUTEXT);
    SetTextColor(dc, ink);
    if (row.State & MF_CHECKED) {
      const int cx = r.left + 8, cy = (r.top + r.bottom) / 2;
      // The pen is made in the text colour for each checked row, and the old pen is restored
      // before the new one is deleted.
      HPEN pen = CreatePen(PS_SOLID, 2, ink);
      HGDIOBJ old = SelectObject(dc, pen);
      MoveToEx(dc, cx, cy, nullptr);
      LineTo(dc, cx + 3, cy + 3);
      LineTo(dc, cx + 8, cy - 4);
      SelectObject(dc, old);
      DeleteObject(pen);
    }
    SelectObject(dc, (row.State & MF_DEFAULT) ? view.Bold : view.Font);
    int marked = -1;
    const std::string text = Shown(row.Text, &marked);
    RECT area{r.left + kTextLeft, r.top, r.right - kTextRight, r.bottom};
    DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &area, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    if (marked >= 0) {
      SIZE before{}, letter{};
      GetTextExtentPoint32A(dc, text.c_str(), marked, &before);
      GetTextExtentPoint32A(dc, text.c_str() + marked, 1, &letter);
      TEXTMETRICA metrics{};
      GetTextMetricsA(dc, &metrics);
      // The text is vertically centred, so the cell's bottom is (top+bottom+tmHeight)/2.
      // Subtracting the descent gives the baseline, and the line sits 1 pixel below it.
      const int baseline = (r.top + r.bottom + metrics.tmHeight) / 2 - metrics.tmDescent + 1;
      RECT underline{area.left + before.cx, baseline, area.left + before.cx + letter.cx, baseline + 1};
      HBRUSH brush = CreateSolidBrush(ink);
      FillRect(dc, &underline, brush);
      DeleteObject(brush);
    }
  }
  EndPaint(window, &paint);
}

// Row rectangles are in client coordinates; subtracting the window's corner matches them only
// because this frameless popup's client area starts at that corner.
int RowAt(HWND window, const MenuView& view, POINT screen) {
  RECT frame;
  GetWindowRect(window, &frame);
  const POINT p{screen.x - frame.left, screen.y - frame.top};
  for (size_t i = 0; i < view.Rows.size(); ++i) {
    if (PtInRect(&view.Rows[i].Rect, p)) return static_cast<int>(i);
  }
  return -1;
}

bool Inside(HWND window, POINT screen) {
  RECT frame;
  GetWindowRect(window, &frame);
  return PtInRect(&frame, screen) != FALSE;
}

// Returns early when the row is already lit, which avoids a repaint and a repeated WM_MENUSELECT.
// Lighting -1 clears the light without notifying the owner.
void Light(HWND window, MenuView& view, int row, HMENU menu, HWND owner) {
  if (row == view.Lit) return;
  view.Lit = row;
  InvalidateRect(window, nullptr, FALSE);
  if (row >= 0 && IsWindow(owner)) {
    const Row& r = view.Rows[static_cast<size_t>(row)];
    // WM_MENUSELECT carries the item ID in the low word, and the item's low state flags plus
    // MF_HILITE in the high word.
    SendMessageA(owner, WM_MENUSELECT, MAKEWPARAM(r.Id, (r.State & 0xFFFF) | MF_HILITE), reinterpret_cast<LPARAM>(menu));
  }
}

// The next enabled row from `from` going `step` (wrapping); -1 for none.
int NextEnabled(const MenuView& view, int from, int step) {
  // With no rows the loop is empty and the result is -1. The double modulo keeps the index
  // non-negative: with n=5, from=0 and step=-1, k=1 gives (-1%5+5)%5 = 4.
  const int n = static_cast<int>(view.Rows.size());
  for (int k = 1; k <= n; ++k) {
    const int i = ((from + step * k) % n + n) % n;
    if (view.Rows[static_cast<size_t>(i)].Enabled()) return i;
  }
  return -1;
}

}  // namespace

LRESULT CALLBACK MenuWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    Paint(window, *Views().Of(window));
    return 0;
  }
  if (message == WM_NCDESTROY) Views().Forget(window);
  return DefWindowProcA(window, message, wParam, lParam);
}

UINT TrackMenuOnScreen(HMENU menu, UINT flags, int x, int y, HWND owner) {
  // Returns 0 when no screen is showing or the menu has no items.
  if (!w32::display::ScreenShowing() || GetMenuItemCount(menu) <= 0) return 0;
  // The 1×1 size is only a placeholder; SetWindowPos later gives the laid-out size and shows the
  // window.
  HWND window = CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, "#32768", "", WS_POPUP, x, y, 1, 1, owner, nullptr,
                                nullptr, nullptr);
  if (window == nullptr) return 0;
  auto view = Views().Of(window);
  view->Rows = ReadRows(menu);
  LOGFONTA face{};
  // Both fonts are copies of the default GUI font, one bold for the MF_DEFAULT item, and both are
  // deleted when tracking ends.
  GetObjectA(GetStockObject(DEFAULT_GUI_FONT), sizeof face, &face);
  view->Font = CreateFontIndirectA(&face);
  face.lfWeight = FW_BOLD;
  view->Bold = CreateFontIndirectA(&face);
  const SIZE size = Layout(*view);
  // Aligned to the point as the flags say, kept on the screen (flipped above or left of it).
  const int screenW = GetSystemMetrics(SM_CXSCREEN), screenH = GetSystemMetrics(SM_CYSCREEN);
  // Example: x=500, width 144 and TPM_RIGHTALIGN give left=356. Left-aligned at x=950 on a
  // 1024-wide screen, 950+144 overflows, so the menu flips to 806.
  int left = (flags & TPM_RIGHTALIGN) ? x - size.cx : (flags & TPM_CENTERALIGN) ? x - size.cx / 2 : x;
  int top = (flags & TPM_BOTTOMALIGN) ? y - size.cy : (flags & kVerticalCentre) ? y - size.cy / 2 : y;
  if (left + size.cx > screenW) left = std::max(0, x - size.cx);
  if (top + size.cy > screenH) top = std::max(0, y - size.cy);
  left = std::max(left, 0);
  top = std::max(top, 0);
  SetWindowPos(window, HWND_TOPMOST, left, top, size.cx, size.cy, SWP_SHOWWINDOW | SWP_NOACTIVATE);
  UpdateWindow(window);
  // Holding the capture delivers mouse messages here even off the menu, which is how a press
  // outside is seen.
  SetCapture(window);

  UINT choice = 0;
  bool done = false;
  MSG msg;
  while (!done) {
    if (!GetMessageA(&msg, nullptr, 0, 0)) {
      PostQuitMessage(static_cast<int>(msg.wParam));  // the loop above this one ends too
      break;
    }
    switch (msg.message) {
      case WM_MOUSEMOVE: {
        const int row = RowAt(window, *view, msg.pt);
        // Only separators are skipped, so hovering can light a grayed row. Leaving every row keeps
        // the last light.
        if (row >= 0 && !view->Rows[static_cast<size_t>(row)].Separator()) Light(window, *view, row, menu, owner);
        break;
      }
      case WM_LBUTTONDOWN:
      case WM_RBUTTONDOWN:
      case WM_LBUTTONDBLCLK:
      case WM_RBUTTONDBLCLK:
        if (!Inside(window, msg.pt)) done = true;  // a press off the menu dismisses it
        break;
      case WM_LBUTTONUP:
      case WM_RBUTTONUP: {
        const int row = RowAt(window, *view, msg.pt);
        if (row >= 0 && view->Rows[static_cast<size_t>(row)].Enabled()) {
          choice = view->Rows[static_cast<size_t>(row)].Id;
          done = true;
        }
        break;
      }
      case WM_KEYDOWN:
      case WM_SYSKEYDOWN:
        switch (msg.wParam) {
          // With nothing lit, Down starts from -1 and reaches the first enabled row; Up starts
          // from the row count and reaches the last.
          case VK_DOWN: Light(window, *view, NextEnabled(*view, view->Lit < 0 ? -1 : view->Lit, 1), menu, owner); break;
          case VK_UP:
            Light(window, *view, NextEnabled(*view, view->Lit < 0 ? static_cast<int>(view->Rows.size()) : view->Lit, -1),
                  menu, owner);
            break;
          case VK_HOME: Light(window, *view, NextEnabled(*view, -1, 1), menu, owner); break;
          case VK_END: Light(window, *view, NextEnabled(*view, static_cast<int>(view->Rows.size()), -1), menu, owner); break;
          case VK_RETURN:
            if (view->Lit >= 0 && view->Rows[static_cast<size_t>(view->Lit)].Enabled()) {
              choice = view->Rows[static_cast<size_t>(view->Lit)].Id;
            }
            done = true;
            break;
          case VK_ESCAPE:
          case VK_MENU:
          case VK_F10: done = true; break;
          // Other keys become WM_CHAR or WM_SYSCHAR here, which a later pass of this loop matches
          // against mnemonics.
          default: TranslateMessage(&msg); break;
        }
        break;
      case WM_CHAR:
      case WM_SYSCHAR: {
        const char typed = static_cast<char>(std::tolower(static_cast<unsigned char>(msg.wParam)));
        for (const Row& row : view->Rows) {
          // The first enabled row whose '&' letter matches wins; case is ignored on both sides.
          if (row.Enabled() && typed != 0 && Mnemonic(row.Text) == typed) {
            choice = row.Id;
            done = true;
            break;
          }
        }
        break;
      }
      // Key releases and wheel turns are swallowed rather than dispatched while the menu shows.
      case WM_KEYUP:
      case WM_SYSKEYUP:
      case WM_MOUSEWHEEL:
        break;
      default:
        DispatchMessageA(&msg);
        break;
    }
    // Another window took the mouse (or the menu went): the menu is dismissed.
    if (!done && (!IsWindow(window) || GetCapture() != window)) done = true;
  }
  // The capture is released only if it is still this window's, so another window that took it
  // keeps it.
  if (GetCapture() == window) ReleaseCapture();
  DeleteObject(view->Font);
  DeleteObject(view->Bold);
  // Destroying the window leads to WM_NCDESTROY, where MenuWindowProc removes this window's view.
  DestroyWindow(window);
  return choice;
}

}  // namespace w32::user
