// The "ComboBox" class: a list of strings with item data and a current
// selection; the window is the closed box, its selection field + 6 high, the
// field and the list's rows as tall as the font it is drawn with asks
// (WM_SETFONT, else the default GUI font), as Windows sizes them; an
// owner-drawn box keeps the heights its program sets. A click or F4 /
// Alt+Down drops the list as a pop-up window below the box (above it
// near the screen's bottom) holding the mouse: a row is chosen on the
// button's release, a press elsewhere closes it. Keys step through the list
// open or closed. The parent hears CBN_* notifications; a cancelled list
// puts back the selection it opened with. With CBS_DROPDOWN the edit part
// holds its own text (CBN_EDITUPDATE/EDITCHANGE).
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <winuser_keys.h>

#include "user32/control_paint.h"
#include "w32internal/user32/controls.h"

namespace w32::user {

namespace {

struct Item {
  std::string Text;
  LPARAM Data = 0;
};

constexpr int kMinVisible = 30;

struct ComboState {
  std::vector<Item> Items;
  int Current = CB_ERR;
  bool Dropped = false;
  HWND List = nullptr;   // the dropped list's pop-up window
  int Highlight = -1;    // the row the list shows lit
  int Top = 0;           // the first row the list shows
  int Rows = 1;          // rows the list shows at once
  int AtOpen = CB_ERR;   // the selection when the list dropped
  int ItemHeight = 16;   // a row of the dropped list
  int FieldHeight = 16;  // the selection field: the closed box less its edge
  int DropHeight = 0;    // the height asked for at creation: the box and its list
  DWORD EditSel = 0;
  WPARAM Font = 0;
};

ControlStates<ComboState>& States() {
  static auto* states = new ControlStates<ComboState>;
  return *states;
}

LONG Kind(HWND combo) { return GetWindowLongA(combo, GWL_STYLE) & 3; }

// The closed box is the selection field inside its sunken edge and margin.
constexpr int kBoxEdge = 6;
// The selection field holds a row's text with a pixel above and below it.
constexpr int kFieldMargin = 2;

bool OwnerDrawn(HWND combo) {
  return (GetWindowLongA(combo, GWL_STYLE) & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) != 0;
}

// The closed box's height follows its selection field; the width stays.
void FitClosedBox(HWND combo, const ComboState& s) {
  RECT r;
  GetWindowRect(combo, &r);
  SetWindowPos(combo, nullptr, 0, 0, r.right - r.left, s.FieldHeight + kBoxEdge,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// A list row is the cell of the font the box is drawn with (the default GUI
// font without one of its own), the selection field that cell and its
// margin. Owner-drawn boxes keep their heights. False where nothing was
// measured.
bool MeasureFont(HWND combo, ComboState& s) {
  if (OwnerDrawn(combo)) return false;
  HDC dc = GetDC(combo);
  HGDIOBJ old = SelectObject(dc, s.Font != 0 ? reinterpret_cast<HGDIOBJ>(s.Font) : GetStockObject(DEFAULT_GUI_FONT));
  TEXTMETRICA metrics{};
  const bool measured = GetTextMetricsA(dc, &metrics) != FALSE && metrics.tmHeight > 0;
  SelectObject(dc, old);
  ReleaseDC(combo, dc);
  if (!measured) return false;
  s.ItemHeight = metrics.tmHeight;
  s.FieldHeight = metrics.tmHeight + kFieldMargin;
  return true;
}

bool ValidIndex(const ComboState& s, WPARAM index) { return static_cast<size_t>(index) < s.Items.size(); }

// The visible text follows the selection.
void ShowCurrent(HWND combo, const ComboState& s) {
  const char* text = s.Current >= 0 ? s.Items[static_cast<size_t>(s.Current)].Text.c_str() : "";
  DefWindowProcA(combo, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
  InvalidateRect(combo, nullptr, TRUE);
}

int Find(const ComboState& s, WPARAM start, LPCSTR text, bool exact) {
  if (text == nullptr || s.Items.empty()) return CB_ERR;
  const size_t n = s.Items.size();
  const size_t first = start == static_cast<WPARAM>(-1) || start >= n ? 0 : start + 1;
  const size_t length = std::strlen(text);
  for (size_t k = 0; k < n; ++k) {
    const size_t i = (first + k) % n;
    const std::string& t = s.Items[i].Text;
    if (exact ? strcasecmp(t.c_str(), text) == 0 : strncasecmp(t.c_str(), text, length) == 0) return static_cast<int>(i);
  }
  return CB_ERR;
}

void Choose(HWND combo, ComboState& s, int index) {
  if (index == s.Current) return;
  s.Current = index;
  ShowCurrent(combo, s);
  NotifyParent(combo, CBN_SELCHANGE);
}

// The list's window, top row and light follow the highlight.
void ShowHighlight(ComboState& s, int row) {
  s.Highlight = row;
  if (row >= 0 && row < s.Top) s.Top = row;
  if (row >= s.Top + s.Rows) s.Top = row - s.Rows + 1;
  if (s.List != nullptr) InvalidateRect(s.List, nullptr, TRUE);
}

void Open(HWND combo, ComboState& s) {
  if (s.Dropped) return;
  NotifyParent(combo, CBN_DROPDOWN);  // the parent may fill the list first
  if (!IsWindow(combo)) return;
  s.Dropped = true;
  s.AtOpen = s.Current;
  const int count = static_cast<int>(s.Items.size());
  // As the common controls' combo boxes do: the height asked for, but at
  // least kMinVisible rows (a box made one row high still shows its list).
  const int fit = (s.DropHeight - (s.FieldHeight + kBoxEdge) - 2) / s.ItemHeight;
  s.Rows = std::max(1, std::min(count, std::max(fit, kMinVisible)));
  s.Top = 0;
  ShowHighlight(s, s.Current);
  RECT box;
  GetWindowRect(combo, &box);
  const int height = s.Rows * s.ItemHeight + 2;
  int y = box.bottom;
  if (y + height > GetSystemMetrics(SM_CYSCREEN) && box.top - height >= 0) y = box.top - height;
  s.List = CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, "ComboLBox", "", WS_POPUP, box.left, y,
                           box.right - box.left, height, GetAncestor(combo, GA_ROOT), nullptr, nullptr, nullptr);
  if (s.List != nullptr) {
    SetWindowLongPtrA(s.List, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(combo));
    SetWindowPos(s.List, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW | SWP_NOACTIVATE);
    UpdateWindow(s.List);
  }
  SetCapture(combo);
  InvalidateRect(combo, nullptr, TRUE);
}

// Closes the list; `accept` takes the highlighted row, else the selection
// goes back to the one the list opened with.
void Close(HWND combo, ComboState& s, bool accept) {
  if (!s.Dropped) return;
  s.Dropped = false;
  HWND list = s.List;
  s.List = nullptr;
  if (list != nullptr) DestroyWindow(list);
  if (GetCapture() == combo) ReleaseCapture();
  if (accept) {
    NotifyParent(combo, CBN_SELENDOK);
    if (s.Highlight >= 0) Choose(combo, s, s.Highlight);
  } else {
    NotifyParent(combo, CBN_SELENDCANCEL);
    if (s.AtOpen != s.Current) Choose(combo, s, s.AtOpen);
  }
  InvalidateRect(combo, nullptr, TRUE);
  NotifyParent(combo, CBN_CLOSEUP);
}

// The row of the dropped list under a point of the combo's client area; -1 off the list.
int RowAt(HWND combo, const ComboState& s, LPARAM at) {
  if (s.List == nullptr) return -1;
  POINT p{static_cast<short>(LOWORD(at)), static_cast<short>(HIWORD(at))};
  ClientToScreen(combo, &p);
  RECT list;
  GetWindowRect(s.List, &list);
  if (p.x < list.left || p.x >= list.right || p.y < list.top + 1 || p.y >= list.bottom - 1) return -1;
  const int row = s.Top + (p.y - list.top - 1) / s.ItemHeight;
  return row < static_cast<int>(s.Items.size()) ? row : -1;
}

// A key that moves through the list: the row it goes to from `from`, or -2 for none.
int Step(const ComboState& s, WPARAM key, int from) {
  const int last = static_cast<int>(s.Items.size()) - 1;
  const int page = std::max(1, s.Rows - 1);
  switch (key) {
    case VK_UP: return std::max(from - 1, 0);
    case VK_DOWN: return std::min(from + 1, last);
    case VK_PRIOR: return std::max(from - page, 0);
    case VK_NEXT: return std::min(std::max(from, 0) + page, last);
    case VK_HOME: return 0;
    case VK_END: return last;
    default: return -2;
  }
}

// The selection moves (and the parent hears it); an open list lights the row.
void MoveTo(HWND combo, ComboState& s, int row) {
  if (s.Dropped) ShowHighlight(s, row);
  Choose(combo, s, row);
}

int Insert(HWND combo, ComboState& s, int at, LPCSTR text) {
  Item item{text != nullptr ? text : "", 0};
  if (at < 0 && (GetWindowLongA(combo, GWL_STYLE) & CBS_SORT)) {
    at = 0;
    while (at < static_cast<int>(s.Items.size()) && strcasecmp(s.Items[static_cast<size_t>(at)].Text.c_str(), item.Text.c_str()) <= 0) ++at;
  }
  if (at < 0 || at > static_cast<int>(s.Items.size())) at = static_cast<int>(s.Items.size());
  s.Items.insert(s.Items.begin() + at, item);
  if (s.Current >= at) ++s.Current;
  return at;
}

}  // namespace

LRESULT CALLBACK ComboBoxProc(HWND combo, UINT message, WPARAM wParam, LPARAM lParam) {
  auto s = States().Of(combo);
  switch (message) {
    case CB_ADDSTRING:
      return Insert(combo, *s, -1, reinterpret_cast<LPCSTR>(lParam));
    case CB_INSERTSTRING:
      return Insert(combo, *s, static_cast<int>(wParam), reinterpret_cast<LPCSTR>(lParam));
    case CB_DELETESTRING:
      if (!ValidIndex(*s, wParam)) return CB_ERR;
      s->Items.erase(s->Items.begin() + static_cast<ptrdiff_t>(wParam));
      if (s->Current == static_cast<int>(wParam)) {
        s->Current = CB_ERR;
        ShowCurrent(combo, *s);
      } else if (s->Current > static_cast<int>(wParam)) {
        --s->Current;
      }
      return static_cast<LRESULT>(s->Items.size());
    case CB_RESETCONTENT:
      s->Items.clear();
      s->Current = CB_ERR;
      ShowCurrent(combo, *s);
      return 0;
    case CB_GETCOUNT:
      return static_cast<LRESULT>(s->Items.size());
    case CB_GETCURSEL:
      return s->Current;
    case CB_SETCURSEL:
      // No notification: only the user's choices are told to the parent.
      s->Current = ValidIndex(*s, wParam) ? static_cast<int>(wParam) : CB_ERR;
      ShowCurrent(combo, *s);
      return s->Current;
    case CB_GETLBTEXT:
      if (!ValidIndex(*s, wParam) || lParam == 0) return CB_ERR;
      std::strcpy(reinterpret_cast<char*>(lParam), s->Items[wParam].Text.c_str());
      return static_cast<LRESULT>(s->Items[wParam].Text.size());
    case CB_GETLBTEXTLEN:
      return ValidIndex(*s, wParam) ? static_cast<LRESULT>(s->Items[wParam].Text.size()) : CB_ERR;
    case CB_GETITEMDATA:
      return ValidIndex(*s, wParam) ? s->Items[wParam].Data : CB_ERR;
    case CB_SETITEMDATA:
      if (!ValidIndex(*s, wParam)) return CB_ERR;
      s->Items[wParam].Data = lParam;
      return TRUE;
    case CB_FINDSTRING:
    case CB_FINDSTRINGEXACT:
      return Find(*s, wParam, reinterpret_cast<LPCSTR>(lParam), message == CB_FINDSTRINGEXACT);
    case CB_SELECTSTRING: {
      const int found = Find(*s, wParam, reinterpret_cast<LPCSTR>(lParam), false);
      if (found != CB_ERR) {
        s->Current = found;
        ShowCurrent(combo, *s);
      }
      return found;
    }
    case CB_SETEDITSEL:
      if (Kind(combo) == CBS_DROPDOWNLIST) return CB_ERR;  // no edit part
      s->EditSel = static_cast<DWORD>(lParam);
      return TRUE;
    case CB_GETEDITSEL:
      if (wParam != 0) *reinterpret_cast<DWORD*>(wParam) = LOWORD(s->EditSel);
      if (lParam != 0) *reinterpret_cast<DWORD*>(lParam) = HIWORD(s->EditSel);
      return s->EditSel;
    case CB_SETITEMHEIGHT:
      // -1 names the selection field, which the closed box follows; else the list's rows.
      if (lParam <= 0 || lParam > 255) return CB_ERR;
      if (static_cast<int>(wParam) == -1) {
        s->FieldHeight = static_cast<int>(lParam);
        FitClosedBox(combo, *s);
      } else {
        s->ItemHeight = static_cast<int>(lParam);
      }
      return 0;
    case CB_GETITEMHEIGHT:
      return static_cast<int>(wParam) == -1 ? s->FieldHeight : s->ItemHeight;
    case CB_GETDROPPEDSTATE:
      return s->Dropped;
    case CB_SHOWDROPDOWN:
      if (wParam) {
        Open(combo, *s);
      } else {
        Close(combo, *s, false);
      }
      return TRUE;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (GetFocus() != combo) SetFocus(combo);
      if (!s->Dropped) {
        Open(combo, *s);
      } else if (RowAt(combo, *s, lParam) < 0) {
        Close(combo, *s, false);  // a press on the box or anywhere off the list
      }
      return 0;
    case WM_MOUSEMOVE:
      if (s->Dropped) {
        const int row = RowAt(combo, *s, lParam);
        if (row >= 0 && row != s->Highlight) ShowHighlight(*s, row);
      }
      return 0;
    case WM_LBUTTONUP:
      // The release that follows the dropping press stays open, unless it is on a row.
      if (s->Dropped) {
        const int row = RowAt(combo, *s, lParam);
        if (row >= 0) {
          s->Highlight = row;
          Close(combo, *s, true);
        }
      }
      return 0;
    case WM_CAPTURECHANGED:
      if (s->Dropped && reinterpret_cast<HWND>(lParam) != combo) Close(combo, *s, false);
      return 0;
    case WM_SYSKEYDOWN:
      // Alt+Down or Alt+Up drops the list or closes it taking the light.
      if (wParam == VK_DOWN || wParam == VK_UP) {
        if (s->Dropped) {
          Close(combo, *s, true);
        } else {
          Open(combo, *s);
        }
        return 0;
      }
      return DefWindowProcA(combo, message, wParam, lParam);
    case WM_KEYDOWN: {
      if (wParam == VK_F4) {
        if (s->Dropped) {
          Close(combo, *s, true);
        } else {
          Open(combo, *s);
        }
        return 0;
      }
      if (s->Dropped && (wParam == VK_RETURN || wParam == VK_ESCAPE)) {
        Close(combo, *s, wParam == VK_RETURN);
        return 0;
      }
      if (s->Items.empty()) return 0;
      const int row = Step(*s, wParam, s->Current);
      if (row >= 0) MoveTo(combo, *s, row);
      return 0;
    }
    case WM_CHAR: {
      if (Kind(combo) == CBS_DROPDOWNLIST) {
        // A typed letter goes to the next item starting with it.
        if (wParam < 0x20) return 0;
        const char prefix[2] = {static_cast<char>(wParam), '\0'};
        const int found = Find(*s, static_cast<WPARAM>(s->Current), prefix, false);
        if (found != CB_ERR) MoveTo(combo, *s, found);
        return 0;
      }
      // The edit part: a typed character replaces the selection (a backspace
      // removes it, or the character before the caret), the caret follows;
      // the parent is told once the text has changed, before it is shown.
      char text[1024];
      GetWindowTextA(combo, text, sizeof text);
      std::string edited(text);
      size_t start = std::min<size_t>(LOWORD(s->EditSel), edited.size());
      size_t end = HIWORD(s->EditSel) == 0xFFFF ? edited.size() : std::min<size_t>(HIWORD(s->EditSel), edited.size());
      if (end < start) std::swap(start, end);
      if (wParam == '\b') {
        if (start == end && start > 0) --start;
        edited.erase(start, end - start);
      } else if (wParam >= 0x20) {
        edited.replace(start, end - start, 1, static_cast<char>(wParam));
        ++start;
      } else {
        return 0;
      }
      s->EditSel = MAKELONG(start, start);
      DefWindowProcA(combo, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(edited.c_str()));
      NotifyParent(combo, CBN_EDITUPDATE);
      InvalidateRect(combo, nullptr, TRUE);
      NotifyParent(combo, CBN_EDITCHANGE);
      return 0;
    }
    case WM_GETDLGCODE:
      // Return and Esc close an open list rather than the dialog.
      if (s->Dropped && (wParam == VK_RETURN || wParam == VK_ESCAPE)) {
        return DLGC_WANTARROWS | DLGC_WANTCHARS | DLGC_WANTMESSAGE;
      }
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_CREATE: {
      // The window is the closed box; the height asked for is the box with its list.
      const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
      s->DropHeight = create->cy;
      MeasureFont(combo, *s);
      FitClosedBox(combo, *s);
      return 0;
    }
    case WM_PAINT: {
      char text[256];
      GetWindowTextA(combo, text, sizeof text);
      PaintComboBox(combo, text);
      return 0;
    }
    case WM_SETFOCUS:
      NotifyParent(combo, CBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      Close(combo, *s, false);
      NotifyParent(combo, CBN_KILLFOCUS);
      return 0;
    case WM_SETFONT:
      s->Font = wParam;
      if (MeasureFont(combo, *s)) FitClosedBox(combo, *s);
      if (LOWORD(lParam) != 0) InvalidateRect(combo, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return static_cast<LRESULT>(s->Font);
    case WM_NCDESTROY:
      if (s->List != nullptr) DestroyWindow(s->List);
      States().Forget(combo);
      return DefWindowProcA(combo, message, wParam, lParam);
    default:
      return DefWindowProcA(combo, message, wParam, lParam);
  }
}

// The dropped list's window: it only paints, the combo box holding the mouse.
LRESULT CALLBACK ComboListProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      HWND combo = reinterpret_cast<HWND>(GetWindowLongPtrA(list, GWLP_USERDATA));
      if (!IsWindow(combo)) break;
      auto s = States().Of(combo);
      std::vector<std::string> rows;
      for (const Item& i : s->Items) rows.push_back(i.Text);
      PaintComboList(list, reinterpret_cast<HFONT>(s->Font), rows, s->Top, s->Highlight, s->ItemHeight);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcA(list, message, wParam, lParam);
}

}  // namespace w32::user
