// The "SysListView32" class in report view: columns, rows of texts per
// column with their item data and states, the selection mark; a click
// selects the row under it (one row with LVS_SINGLESEL) and the parent hears
// LVN_ITEMCHANGED, NM_CLICK, NM_DBLCLK and LVN_KEYDOWN.
#include <commctrl.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "comctl32/control_procs.h"
#include "w32internal/user32/controls.h"

namespace w32::user {

namespace {

// RowAt and Paint share these pixel sizes, so hit testing and drawing stay aligned.
constexpr int kRowHeight = 16;
constexpr int kHeaderHeight = 20;

// Texts may be shorter than the column count; missing entries read as empty through TextSlot.
// State holds LVIS_ bits.
struct Row {
  std::vector<std::string> Texts;  // one per column
  LPARAM Data = 0;
  UINT State = 0;
};

struct Column {
  std::string Text;
  int Width = 0;
  int Format = LVCFMT_LEFT;
};

// Mark is a row index or -1, and it is shifted whenever rows are inserted or deleted before it.
// Font is the WPARAM last given by WM_SETFONT.
struct ListState {
  std::vector<Column> Columns;
  std::vector<Row> Rows;
  int Mark = -1;
  DWORD ExStyle = 0;
  WPARAM Font = 0;
};

// Per-window state; ListViewProc drops an entry at WM_NCDESTROY. The container itself is never
// freed.
ControlStates<ListState>& States() {
  static auto* states = new ControlStates<ListState>;
  return *states;
}

bool Valid(const ListState& s, int row) { return row >= 0 && row < static_cast<int>(s.Rows.size()); }

// The id comes from GetDlgCtrlID and is also sent as WPARAM. SendMessageA runs the parent's
// handler before this returns. Without a parent, nothing is sent and the result is 0.
LRESULT Notify(HWND list, NMHDR* header, UINT code) {
  header->hwndFrom = list;
  header->idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(list));
  header->code = code;
  HWND parent = GetParent(list);
  return parent != nullptr ? SendMessageA(parent, WM_NOTIFY, header->idFrom, reinterpret_cast<LPARAM>(header)) : 0;
}

// Only bits in mask change. State 0x3 with state 0 and mask LVIS_FOCUSED (0x1) becomes 0x2. An
// unchanged state sends no LVN_ITEMCHANGED and causes no repaint.
void SetState(HWND list, ListState& s, int row, UINT state, UINT mask) {
  Row& r = s.Rows[static_cast<size_t>(row)];
  const UINT old = r.State;
  r.State = (r.State & ~mask) | (state & mask);
  if (r.State == old) return;
  NMLISTVIEW change{};
  change.iItem = row;
  change.uNewState = r.State;
  change.uOldState = old;
  change.uChanged = LVIF_STATE;
  change.lParam = r.Data;
  Notify(list, &change.hdr, LVN_ITEMCHANGED);
  InvalidateRect(list, nullptr, TRUE);
}

// A plain click (no Ctrl or Shift here) selects its row alone, in either selection mode.
void Select(HWND list, int row) {
  // Other rows are cleared first, each notifying only if it changes. An invalid row just clears
  // everything and leaves Mark alone.
  auto s = States().Of(list);
  for (int i = 0; i < static_cast<int>(s->Rows.size()); ++i) {
    if (i != row) SetState(list, *s, i, 0, LVIS_SELECTED | LVIS_FOCUSED);
  }
  if (Valid(*s, row)) {
    SetState(list, *s, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    s->Mark = row;
  }
}

// Only y matters, so a click right of the last column still hits its row. With the 20-pixel
// header, y=19 gives -1 and y=55 gives (55-20)/16 = 2. Rows past the end are left for callers to
// reject with Valid.
int RowAt(HWND list, LPARAM at) {
  const int header = (GetWindowLongA(list, GWL_STYLE) & LVS_NOCOLUMNHEADER) ? 0 : kHeaderHeight;
  const int y = static_cast<short>(HIWORD(at));
  return y < header ? -1 : (y - header) / kRowHeight;
}

void Activate(HWND list, UINT code, int row, LPARAM at) {
  NMITEMACTIVATE item{};
  item.iItem = row;
  // The coordinates are cast through short so positions left of or above the window stay negative.
  item.ptAction = {static_cast<short>(LOWORD(at)), static_cast<short>(HIWORD(at))};
  Notify(list, &item.hdr, code);
}

// Copies a text into the caller's buffer of `size` characters.
void CopyOut(const std::string& text, LPSTR buffer, int size) {
  // The text is truncated to size-1 characters and always terminated: "hello" into 4 characters
  // gives "hel". A null buffer or a size of 0 or less copies nothing.
  if (buffer == nullptr || size <= 0) return;
  const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

std::string& TextSlot(Row& row, int column) {
  // Grows the row's texts with empty strings, even on reads. Column 3 on a row with one text
  // leaves four texts.
  if (column >= static_cast<int>(row.Texts.size())) row.Texts.resize(static_cast<size_t>(column) + 1);
  return row.Texts[static_cast<size_t>(column)];
}

// The plain look: the header's buttons, then the rows, selected ones highlighted.
void Paint(HWND list, const ListState& s) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(list, &paint);
  HFONT font = reinterpret_cast<HFONT>(s.Font);
  SelectObject(dc, font != nullptr ? font : GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  RECT client;
  GetClientRect(list, &client);
  FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
  const int header = (GetWindowLongA(list, GWL_STYLE) & LVS_NOCOLUMNHEADER) ? 0 : kHeaderHeight;
  std::vector<int> lefts;
  int x = 0;
  // lefts records each column's x so row cells line up under the header cells. Header buttons are
  // drawn only when the header is shown.
  for (const Column& c : s.Columns) {
    lefts.push_back(x);
    if (header > 0) {
      RECT cell{x, 0, x + c.Width, header};
      FillRect(dc, &cell, GetSysColorBrush(COLOR_BTNFACE));
      DrawEdge(dc, &cell, EDGE_RAISED, BF_RECT);
      SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
      cell.left += 4;
      DrawTextA(dc, c.Text.c_str(), static_cast<int>(c.Text.size()), &cell, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    }
    x += c.Width;
  }
  for (size_t r = 0; r < s.Rows.size(); ++r) {
    const int top = header + static_cast<int>(r) * kRowHeight;
    // Rows are drawn top-down and stop at the first one below the client area.
    if (top >= client.bottom) break;
    const bool selected = (s.Rows[r].State & LVIS_SELECTED) != 0;
    RECT row{0, top, client.right, top + kRowHeight};
    if (selected) FillRect(dc, &row, GetSysColorBrush(COLOR_HIGHLIGHT));
    SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    // A cell is drawn only where both the column and the row's text exist. Cells start 4 pixels
    // inside the column.
    for (size_t c = 0; c < s.Columns.size() && c < s.Rows[r].Texts.size(); ++c) {
      RECT cell{lefts[c] + 4, top, lefts[c] + s.Columns[c].Width, top + kRowHeight};
      const std::string& text = s.Rows[r].Texts[c];
      DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &cell, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    }
  }
  EndPaint(list, &paint);
}

}  // namespace

LRESULT CALLBACK ListViewProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam) {
  auto s = States().Of(list);
  switch (message) {
    case LVM_INSERTCOLUMNA: {
      const auto* c = reinterpret_cast<const LVCOLUMNA*>(lParam);
      if (c == nullptr) return -1;
      // An index past the end appends: 99 with two columns gives 2. The index used is returned.
      const int at = std::clamp(static_cast<int>(wParam), 0, static_cast<int>(s->Columns.size()));
      Column column;
      if ((c->mask & LVCF_TEXT) && c->pszText != nullptr) column.Text = c->pszText;
      if (c->mask & LVCF_WIDTH) column.Width = c->cx;
      if (c->mask & LVCF_FMT) column.Format = c->fmt;
      s->Columns.insert(s->Columns.begin() + at, column);
      // Only rows that already have text at or after the insertion point are shifted, keeping each
      // text under its column.
      for (Row& r : s->Rows) {
        if (at < static_cast<int>(r.Texts.size())) r.Texts.insert(r.Texts.begin() + at, std::string());
      }
      return at;
    }
    case LVM_DELETECOLUMN:
      if (wParam >= s->Columns.size()) return FALSE;
      s->Columns.erase(s->Columns.begin() + static_cast<ptrdiff_t>(wParam));
      for (Row& r : s->Rows) {
        // Rows with fewer texts than the deleted index are left as they are.
        if (wParam < r.Texts.size()) r.Texts.erase(r.Texts.begin() + static_cast<ptrdiff_t>(wParam));
      }
      return TRUE;
    case LVM_GETCOLUMNWIDTH:
      return wParam < s->Columns.size() ? s->Columns[wParam].Width : 0;
    case LVM_SETCOLUMNWIDTH:
      if (wParam >= s->Columns.size()) return FALSE;
      // The width is the signed low word of lParam.
      s->Columns[wParam].Width = static_cast<short>(LOWORD(lParam));
      return TRUE;
    case LVM_INSERTITEMA: {
      const auto* item = reinterpret_cast<const LVITEMA*>(lParam);
      // Subitems cannot be inserted, and the callback marker is never stored as text.
      if (item == nullptr || item->iSubItem != 0) return -1;
      const int at = std::clamp(item->iItem, 0, static_cast<int>(s->Rows.size()));
      Row row;
      if ((item->mask & LVIF_TEXT) && item->pszText != nullptr && item->pszText != LPSTR_TEXTCALLBACKA) {
        TextSlot(row, 0) = item->pszText;
      }
      if (item->mask & LVIF_PARAM) row.Data = item->lParam;
      if (item->mask & LVIF_STATE) row.State = item->state & item->stateMask;
      s->Rows.insert(s->Rows.begin() + at, row);
      // A mark at or after the insertion point moves down: a mark of 2 with an insert at 1 becomes
      // 3.
      if (s->Mark >= at) ++s->Mark;
      InvalidateRect(list, nullptr, TRUE);
      return at;
    }
    case LVM_SETITEMA:
    case LVM_GETITEMA: {
      auto* item = reinterpret_cast<LVITEMA*>(lParam);
      if (item == nullptr || !Valid(*s, item->iItem) || item->iSubItem < 0) return FALSE;
      Row& row = s->Rows[static_cast<size_t>(item->iItem)];
      if (message == LVM_SETITEMA) {
        if ((item->mask & LVIF_TEXT) && item->pszText != nullptr) TextSlot(row, item->iSubItem) = item->pszText;
        if (item->mask & LVIF_PARAM) row.Data = item->lParam;
        // States go through SetState so the parent hears LVN_ITEMCHANGED, as it does for
        // LVM_SETITEMSTATE.
        if (item->mask & LVIF_STATE) SetState(list, *s, item->iItem, item->state, item->stateMask);
        InvalidateRect(list, nullptr, TRUE);
      } else {
        // Reading a subitem text the row lacks grows the row through TextSlot. The text is
        // truncated to cchTextMax.
        if (item->mask & LVIF_TEXT) CopyOut(TextSlot(row, item->iSubItem), item->pszText, item->cchTextMax);
        if (item->mask & LVIF_PARAM) item->lParam = row.Data;
        if (item->mask & LVIF_STATE) item->state = row.State & item->stateMask;
      }
      return TRUE;
    }
    case LVM_GETITEMTEXTA: {
      auto* item = reinterpret_cast<LVITEMA*>(lParam);
      if (item == nullptr || !Valid(*s, static_cast<int>(wParam)) || item->iSubItem < 0) return 0;
      const std::string& text = TextSlot(s->Rows[wParam], item->iSubItem);
      CopyOut(text, item->pszText, item->cchTextMax);
      // Returns the characters actually copied: "hello" with cchTextMax 4 gives 3; cchTextMax 0 or
      // less gives 0.
      return static_cast<LRESULT>(std::min(text.size(), static_cast<size_t>(std::max(item->cchTextMax - 1, 0))));
    }
    case LVM_SETITEMTEXTA: {
      const auto* item = reinterpret_cast<const LVITEMA*>(lParam);
      if (item == nullptr || !Valid(*s, static_cast<int>(wParam)) || item->iSubItem < 0) return FALSE;
      // A null text clears the cell instead of failing.
      TextSlot(s->Rows[wParam], item->iSubItem) = item->pszText != nullptr ? item->pszText : "";
      InvalidateRect(list, nullptr, TRUE);
      return TRUE;
    }
    case LVM_DELETEITEM: {
      const int row = static_cast<int>(wParam);
      if (!Valid(*s, row)) return FALSE;
      s->Rows.erase(s->Rows.begin() + row);
      // Deleting the marked row clears the mark; deleting a row above it moves the mark up by one.
      if (s->Mark == row) {
        s->Mark = -1;
      } else if (s->Mark > row) {
        --s->Mark;
      }
      InvalidateRect(list, nullptr, TRUE);
      return TRUE;
    }
    case LVM_DELETEALLITEMS:
      s->Rows.clear();
      s->Mark = -1;
      InvalidateRect(list, nullptr, TRUE);
      return TRUE;
    case LVM_GETITEMCOUNT:
      return static_cast<LRESULT>(s->Rows.size());
    case LVM_GETNEXTITEM: {
      const UINT want = static_cast<UINT>(LOWORD(lParam)) & (LVNI_SELECTED | LVNI_FOCUSED);
      // The search starts after wParam, so -1 starts at row 0. Selected and focused are tested
      // with OR; with neither flag, the next row is returned.
      for (int i = static_cast<int>(wParam) + 1; i < static_cast<int>(s->Rows.size()); ++i) {
        const UINT state = s->Rows[static_cast<size_t>(i)].State;
        if (want == 0 || ((want & LVNI_SELECTED) && (state & LVIS_SELECTED)) || ((want & LVNI_FOCUSED) && (state & LVIS_FOCUSED))) {
          return i;
        }
      }
      return -1;
    }
    case LVM_SETITEMSTATE: {
      const auto* item = reinterpret_cast<const LVITEMA*>(lParam);
      if (item == nullptr) return FALSE;
      const int row = static_cast<int>(wParam);
      // -1 applies to every row, and each changed row sends its own notification.
      if (row == -1) {
        for (int i = 0; i < static_cast<int>(s->Rows.size()); ++i) SetState(list, *s, i, item->state, item->stateMask);
        return TRUE;
      }
      if (!Valid(*s, row)) return FALSE;
      SetState(list, *s, row, item->state, item->stateMask);
      return TRUE;
    }
    case LVM_GETITEMSTATE:
      // lParam is the mask of state bits to return.
      return Valid(*s, static_cast<int>(wParam)) ? s->Rows[wParam].State & static_cast<UINT>(lParam) : 0;
    case LVM_GETSELECTIONMARK:
      return s->Mark;
    case LVM_SETSELECTIONMARK: {
      const int old = s->Mark;
      // An index outside the rows sets -1. The old mark is returned either way.
      s->Mark = Valid(*s, static_cast<int>(lParam)) ? static_cast<int>(lParam) : -1;
      return old;
    }
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
      const DWORD old = s->ExStyle;
      // A zero mask means every bit. ExStyle 0x21 with mask 0x20 and lParam 0 becomes 0x01, and
      // 0x21 is returned.
      const DWORD mask = wParam != 0 ? static_cast<DWORD>(wParam) : 0xFFFFFFFF;
      s->ExStyle = (s->ExStyle & ~mask) | (static_cast<DWORD>(lParam) & mask);
      return old;
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE:
      return s->ExStyle;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN: {
      // Focus is taken before the notification, so the parent sees the list focused.
      if (GetFocus() != list) SetFocus(list);
      const int row = RowAt(list, lParam);
      // A click below the last row leaves the selection alone, and the notification carries -1.
      if (Valid(*s, row)) Select(list, row);
      Activate(list, message == WM_LBUTTONDOWN ? NM_CLICK : message == WM_RBUTTONDOWN ? NM_RCLICK : NM_DBLCLK,
               Valid(*s, row) ? row : -1, lParam);
      return 0;
    }
    case WM_KEYDOWN: {
      NMLVKEYDOWN key{};
      key.wVKey = static_cast<WORD>(wParam);
      // The parent hears every key, before any arrow moves the selection.
      Notify(list, &key.hdr, LVN_KEYDOWN);
      const int count = static_cast<int>(s->Rows.size());
      if (count > 0 && (wParam == VK_DOWN || wParam == VK_UP)) {
        // Moves from the mark and clamps to the rows: with mark -1, either arrow selects row 0,
        // and at the last row, down stays there.
        Select(list, std::clamp(s->Mark + (wParam == VK_DOWN ? 1 : -1), 0, count - 1));
      }
      return 0;
    }
    case WM_GETDLGCODE:
      // Asks a dialog to deliver arrow keys here instead of using them for navigation.
      return DLGC_WANTARROWS;
    case WM_PAINT:
      Paint(list, *s);
      return 0;
    case WM_SETFONT:
      s->Font = wParam;
      return 0;
    case WM_GETFONT:
      return static_cast<LRESULT>(s->Font);
    case WM_NCDESTROY:
      // The state is dropped before default processing finishes destroying the window.
      States().Forget(list);
      return DefWindowProcA(list, message, wParam, lParam);
    default:
      return DefWindowProcA(list, message, wParam, lParam);
  }
}

}  // namespace w32::user

// No work is needed, because the common classes are added to USER's system classes as the program
// starts.
void InitCommonControls() {}
// Only the structure size is checked; the requested class flags are not read.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
  return init != nullptr && init->dwSize == sizeof(INITCOMMONCONTROLSEX);
}
