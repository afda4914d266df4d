// The "ComboBox" class: a list of strings with item data and a current
// selection, shown in a drop-down list below the box (rows of the item
// height) while dropped; the window is the closed box, item height + 6
// high. A click drops it, a click on a row chooses; arrow keys step through
// the list. The parent hears CBN_* notifications. With
// CBS_DROPDOWN the edit part holds its own text (CBN_EDITUPDATE/EDITCHANGE).
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "user32/control_paint.h"
#include "w32internal/user32/controls.h"

namespace w32::user {

namespace {

struct Item {
  std::string Text;
  LPARAM Data = 0;
};

struct ComboState {
  std::vector<Item> Items;
  int Current = CB_ERR;
  bool Dropped = false;
  int ItemHeight = 16;
  int DropHeight = 0;  // the height asked for at creation: the box and its list
  DWORD EditSel = 0;
  WPARAM Font = 0;
};

ControlStates<ComboState>& States() {
  static auto* states = new ControlStates<ComboState>;
  return *states;
}

LONG Kind(HWND combo) { return GetWindowLongA(combo, GWL_STYLE) & 3; }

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

void CloseUp(HWND combo, ComboState& s) {
  if (!s.Dropped) return;
  s.Dropped = false;
  if (GetCapture() == combo) ReleaseCapture();
  // The list drew over the window below the box: it paints again.
  if (HWND parent = GetParent(combo)) InvalidateRect(parent, nullptr, TRUE);
  NotifyParent(combo, CBN_CLOSEUP);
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
      if (lParam <= 0 || lParam > 255) return CB_ERR;
      s->ItemHeight = static_cast<int>(lParam);
      return 0;
    case CB_GETITEMHEIGHT:
      return s->ItemHeight;
    case CB_GETDROPPEDSTATE:
      return s->Dropped;
    case CB_SHOWDROPDOWN:
      if (wParam && !s->Dropped) {
        s->Dropped = true;
        NotifyParent(combo, CBN_DROPDOWN);
        SetCapture(combo);
        InvalidateRect(combo, nullptr, TRUE);
      } else if (!wParam) {
        CloseUp(combo, *s);
      }
      return TRUE;
    case WM_LBUTTONDOWN: {
      if (GetFocus() != combo) SetFocus(combo);
      if (!s->Dropped) return ComboBoxProc(combo, CB_SHOWDROPDOWN, TRUE, 0);
      RECT box;
      GetClientRect(combo, &box);
      const int y = static_cast<short>(HIWORD(lParam)), x = static_cast<short>(LOWORD(lParam));
      const int row = y >= box.bottom && x >= 0 && x < box.right ? (y - box.bottom) / s->ItemHeight : -1;
      if (row >= 0 && row < static_cast<int>(s->Items.size())) {
        NotifyParent(combo, CBN_SELENDOK);
        Choose(combo, *s, row);
      } else {
        NotifyParent(combo, CBN_SELENDCANCEL);
      }
      CloseUp(combo, *s);
      return 0;
    }
    case WM_KEYDOWN: {
      const int count = static_cast<int>(s->Items.size());
      if (count == 0) return 0;
      if (wParam == VK_DOWN) Choose(combo, *s, std::min(s->Current + 1, count - 1));
      if (wParam == VK_UP) Choose(combo, *s, std::max(s->Current - 1, 0));
      if (wParam == VK_RETURN || wParam == VK_ESCAPE) CloseUp(combo, *s);
      return 0;
    }
    case WM_CHAR: {
      if (Kind(combo) == CBS_DROPDOWNLIST) {
        const char prefix[2] = {static_cast<char>(wParam), '\0'};
        const int found = Find(*s, static_cast<WPARAM>(s->Current), prefix, false);
        if (found != CB_ERR) Choose(combo, *s, found);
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
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_CREATE: {
      // The window is the closed box; the height asked for is the box with its list.
      const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
      s->DropHeight = create->cy;
      SetWindowPos(combo, nullptr, 0, 0, create->cx, s->ItemHeight + 6, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_PAINT: {
      char text[256];
      GetWindowTextA(combo, text, sizeof text);
      std::vector<std::string> items;
      for (const Item& i : s->Items) items.push_back(i.Text);
      PaintComboBox(combo, text, s->Dropped, items, s->Current, s->ItemHeight);
      return 0;
    }
    case WM_SETFOCUS:
      NotifyParent(combo, CBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      CloseUp(combo, *s);
      NotifyParent(combo, CBN_KILLFOCUS);
      return 0;
    case WM_SETFONT:
      s->Font = wParam;
      return 0;
    case WM_GETFONT:
      return static_cast<LRESULT>(s->Font);
    case WM_NCDESTROY:
      States().Forget(combo);
      return DefWindowProcA(combo, message, wParam, lParam);
    default:
      return DefWindowProcA(combo, message, wParam, lParam);
  }
}

}  // namespace w32::user
