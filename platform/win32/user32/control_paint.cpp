// The standard controls' plain look, drawn with GDI in the system colours.
#include "user32/control_paint.h"

#include <algorithm>

namespace w32::user {

namespace {

std::string TextOf(HWND control) {
  std::string text(static_cast<size_t>(GetWindowTextLengthA(control)) + 1, '\0');
  text.resize(static_cast<size_t>(GetWindowTextA(control, text.data(), static_cast<int>(text.size()))));
  return text;
}

// The edit's caret: where it stands on the highlight it inverts what is
// there, as Windows' caret does, so it shows over a selection too; elsewhere
// it is a line of the text's colour.
void DrawEditCaret(HDC dc, const RECT& caret, const RECT& lit) {
  RECT over;
  if (!IntersectRect(&over, &caret, &lit)) {
    FillRect(dc, &caret, GetSysColorBrush(COLOR_WINDOWTEXT));
    return;
  }
  InvertRect(dc, &over);
  const RECT above{caret.left, caret.top, caret.right, over.top};
  const RECT below{caret.left, over.bottom, caret.right, caret.bottom};
  FillRect(dc, &above, GetSysColorBrush(COLOR_WINDOWTEXT));
  FillRect(dc, &below, GetSysColorBrush(COLOR_WINDOWTEXT));
}

// The rows a single-line edit's line takes in its text area: at the top, as
// Windows puts it, not centred. In a box shorter than the line the line
// rises into its internal leading (the rows over the letters, which only
// accented capitals reach) as far as that goes, so that what goes below the
// baseline (an underscore, the tails of g, p, y, a cedilla) shows. Not
// clipped: the area clips.
RECT EditLine(const RECT& area, const TEXTMETRICA& metrics) {
  const int rise = std::clamp(metrics.tmHeight - static_cast<int>(area.bottom - area.top), 0,
                              static_cast<int>(metrics.tmInternalLeading));
  return {area.left, area.top - rise, area.right, area.top - rise + metrics.tmHeight};
}

}  // namespace

HDC BeginControlPaint(HWND control, PAINTSTRUCT* paint, UINT colorMessage, int defaultFace) {
  HDC dc = BeginPaint(control, paint);
  SelectControlFont(dc, control);
  SetTextColor(dc, GetSysColor(IsWindowEnabled(control) ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
  SetBkMode(dc, TRANSPARENT);
  HBRUSH face = nullptr;
  if (HWND parent = GetParent(control)) {
    face = reinterpret_cast<HBRUSH>(SendMessageA(parent, colorMessage, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(control)));
  }
  RECT client;
  GetClientRect(control, &client);
  FillRect(dc, &client, face != nullptr ? face : GetSysColorBrush(defaultFace));
  return dc;
}

HGDIOBJ SelectControlFont(HDC dc, HWND control) {
  HFONT font = reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0));
  return SelectObject(dc, font != nullptr ? font : GetStockObject(DEFAULT_GUI_FONT));
}

void DrawControlText(HDC dc, HWND control, RECT area, UINT format) {
  const std::string text = TextOf(control);
  DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &area, format);
}

void PaintPushButton(HWND button, bool pushed, bool focused) {
  PAINTSTRUCT paint;
  HDC dc = BeginControlPaint(button, &paint, WM_CTLCOLORBTN, COLOR_BTNFACE);
  RECT r;
  GetClientRect(button, &r);
  DrawEdge(dc, &r, pushed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
  if (pushed) OffsetRect(&r, 1, 1);
  const LONG style = GetWindowLongA(button, GWL_STYLE);
  UINT format = DT_CENTER | ((style & BS_MULTILINE) ? DT_WORDBREAK : DT_SINGLELINE | DT_VCENTER);
  if (style & BS_TOP) format = (format & ~static_cast<UINT>(DT_VCENTER)) | DT_TOP;
  DrawControlText(dc, button, r, format);
  if (focused) {
    InflateRect(&r, -3, -3);
    FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWTEXT));
  }
  EndPaint(button, &paint);
}

void PaintCheckButton(HWND button, UINT check, bool radio) {
  PAINTSTRUCT paint;
  HDC dc = BeginControlPaint(button, &paint, WM_CTLCOLORSTATIC, COLOR_BTNFACE);
  RECT client;
  GetClientRect(button, &client);
  const int box = 13;
  const int top = (client.bottom - box) / 2;
  RECT mark{0, top, box, top + box};
  FillRect(dc, &mark, GetSysColorBrush(COLOR_WINDOW));
  DrawEdge(dc, &mark, EDGE_SUNKEN, BF_RECT);
  if (check != BST_UNCHECKED) {
    RECT inner = mark;
    InflateRect(&inner, radio ? -4 : -3, radio ? -4 : -3);
    FillRect(dc, &inner, GetSysColorBrush(check == BST_CHECKED ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
  }
  RECT text = client;
  text.left = box + 4;
  DrawControlText(dc, button, text, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
  EndPaint(button, &paint);
}

void PaintStaticText(HWND control) {
  PAINTSTRUCT paint;
  HDC dc = BeginControlPaint(control, &paint, WM_CTLCOLORSTATIC, COLOR_BTNFACE);
  RECT r;
  GetClientRect(control, &r);
  const LONG style = GetWindowLongA(control, GWL_STYLE);
  const LONG kind = style & SS_TYPEMASK;
  if (kind == SS_BLACKFRAME || kind == SS_ETCHEDFRAME) {
    DrawEdge(dc, &r, EDGE_ETCHED, BF_RECT);
  } else if (kind <= SS_RIGHT) {
    UINT format = kind == SS_CENTER ? DT_CENTER : kind == SS_RIGHT ? DT_RIGHT : DT_LEFT;
    format |= (style & SS_CENTERIMAGE) ? DT_VCENTER | DT_SINGLELINE : DT_WORDBREAK;
    DrawControlText(dc, control, r, format);
  }
  if (style & SS_SUNKEN) DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT);
  EndPaint(control, &paint);
}

RECT EditTextArea(HWND edit) {
  RECT r;
  GetClientRect(edit, &r);
  InflateRect(&r, -3, -2);
  return r;
}

void PaintEditText(HWND edit, int selStart, int selEnd, int first, bool focused) {
  PAINTSTRUCT paint;
  const bool readOnly = (GetWindowLongA(edit, GWL_STYLE) & ES_READONLY) != 0;
  HDC dc = BeginControlPaint(edit, &paint, readOnly ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT, readOnly ? COLOR_BTNFACE : COLOR_WINDOW);
  RECT r;
  GetClientRect(edit, &r);
  if (GetWindowLongA(edit, GWL_EXSTYLE) & WS_EX_CLIENTEDGE || GetWindowLongA(edit, GWL_STYLE) & WS_BORDER) {
    DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT);
  }
  r = EditTextArea(edit);
  // A box too small for any text inside its edge shows none.
  if (IsRectEmpty(&r)) {
    EndPaint(edit, &paint);
    return;
  }
  if (GetWindowLongA(edit, GWL_STYLE) & ES_MULTILINE) {
    DrawControlText(dc, edit, r, DT_LEFT | DT_WORDBREAK);
    EndPaint(edit, &paint);
    return;
  }
  // The line from its first shown character; what passes the area's edges is cut there.
  const std::string all = TextOf(edit);
  first = std::clamp(first, 0, static_cast<int>(all.size()));
  const std::string text = all.substr(static_cast<size_t>(first));
  TEXTMETRICA metrics{};
  GetTextMetricsA(dc, &metrics);
  const RECT line = EditLine(r, metrics);
  ExtTextOutA(dc, r.left, line.top, ETO_CLIPPED, &r, text.c_str(), static_cast<UINT>(text.size()), nullptr);
  auto at = [&](int index) {
    SIZE extent{};
    GetTextExtentPoint32A(dc, text.c_str(), std::clamp(index - first, 0, static_cast<int>(text.size())), &extent);
    return r.left + extent.cx;
  };
  // The highlight and the caret take the line's rows inside the area.
  RECT rows{};
  IntersectRect(&rows, &line, &r);
  const int a = std::max(std::min(selStart, selEnd), first), b = std::max(selStart, selEnd);
  RECT lit{};
  if (a < b && focused) {
    lit = {at(a), rows.top, std::min<LONG>(at(b), r.right), rows.bottom};
    FillRect(dc, &lit, GetSysColorBrush(COLOR_HIGHLIGHT));
    SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    const std::string part = all.substr(static_cast<size_t>(a), static_cast<size_t>(b - a));
    ExtTextOutA(dc, lit.left, line.top, ETO_CLIPPED, &lit, part.c_str(), static_cast<UINT>(part.size()), nullptr);
  }
  // The caret stands at the selection's moving end, whichever side that is.
  if (focused && selEnd >= first) {
    const int x = at(selEnd);
    DrawEditCaret(dc, {x, rows.top, std::min<LONG>(x + 1, r.right), rows.bottom}, lit);
  }
  EndPaint(edit, &paint);
}

void PaintComboBox(HWND combo, const std::string& text) {
  PAINTSTRUCT paint;
  HDC dc = BeginControlPaint(combo, &paint, WM_CTLCOLOREDIT, COLOR_WINDOW);
  RECT r;
  GetClientRect(combo, &r);
  DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT);
  RECT arrow{r.right - r.bottom, r.top + 2, r.right - 2, r.bottom - 2};
  FillRect(dc, &arrow, GetSysColorBrush(COLOR_BTNFACE));
  DrawEdge(dc, &arrow, EDGE_RAISED, BF_RECT);
  RECT area{r.left + 4, r.top, arrow.left - 2, r.bottom};
  DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &area, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
  EndPaint(combo, &paint);
}

void PaintComboList(HWND list, HFONT font, const std::vector<std::string>& rows, int top, int highlight,
                    int itemHeight) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(list, &paint);
  SelectObject(dc, font != nullptr ? font : GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  RECT client;
  GetClientRect(list, &client);
  FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
  FrameRect(dc, &client, GetSysColorBrush(COLOR_WINDOWFRAME));
  InflateRect(&client, -1, -1);
  for (int i = top; i < static_cast<int>(rows.size()); ++i) {
    RECT row{client.left, client.top + (i - top) * itemHeight, client.right, client.top + (i - top + 1) * itemHeight};
    if (row.top >= client.bottom) break;
    const bool lit = i == highlight;
    if (lit) FillRect(dc, &row, GetSysColorBrush(COLOR_HIGHLIGHT));
    SetTextColor(dc, GetSysColor(lit ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    row.left += 3;
    const std::string& text = rows[static_cast<size_t>(i)];
    DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &row, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  }
  EndPaint(list, &paint);
}

}  // namespace w32::user
