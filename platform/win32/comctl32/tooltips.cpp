// The "tooltips_class32" class: tools (a rectangle of a window, or a whole
// window with TTF_IDISHWND) with a text, a string resource or the owner's
// answer to TTN_NEEDTEXT (80 characters at most). Mouse messages relayed to
// it (TTM_RELAYEVENT) start the initial delay over a tool; then the tip
// shows its text, one line sized to it in the tip's font, below the cursor
// until the mouse leaves the tool, a button goes down, or the pop delay
// passes. The mouse leaving is seen in relayed moves and, as the tool's
// window may never see it go (onto its parent, say), in the cursor's place.
#include <commctrl.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "comctl32/control_procs.h"
#include "w32internal/user32/controls.h"

namespace w32::user {

namespace {

enum : UINT_PTR { kShowTimer = 1, kPopTimer = 2, kLeaveTimer = 3 };
constexpr UINT kLeaveCheckMs = 100;
// The text's inset from the tip's edges (the frame's pixel included).
constexpr int kMarginX = 4, kMarginY = 2;

struct Tool {
  TOOLINFOA Info;
  std::string Text;
};

struct TipState {
  std::vector<Tool> Tools;
  bool Active = true;
  int Hovered = -1;  // the tool under the mouse
  int Shown = -1;
  UINT InitialDelay = 500;
  UINT PopDelay = 5000;
  POINT Cursor{0, 0};         // the last relayed place, on the screen
  POINT CursorAtRelay{0, 0};  // where the cursor was then
  WPARAM Font = 0;
};

ControlStates<TipState>& States() {
  static auto* states = new ControlStates<TipState>;
  return *states;
}

std::string ToolText(LPCSTR text, HINSTANCE instance) {
  if (text == nullptr || text == LPSTR_TEXTCALLBACKA) return {};
  if (IS_INTRESOURCE(text)) {
    char buffer[256];
    const int n = LoadStringA(instance, static_cast<UINT>(reinterpret_cast<ULONG_PTR>(text)), buffer, sizeof buffer);
    return std::string(buffer, static_cast<size_t>(n));
  }
  return text;
}

int FindTool(const TipState& s, HWND window, UINT_PTR id) {
  for (size_t i = 0; i < s.Tools.size(); ++i) {
    if (s.Tools[i].Info.hwnd == window && s.Tools[i].Info.uId == id) return static_cast<int>(i);
  }
  return -1;
}

int ToolAt(const TipState& s, HWND window, POINT client) {
  for (size_t i = 0; i < s.Tools.size(); ++i) {
    const TOOLINFOA& t = s.Tools[i].Info;
    if ((t.uFlags & TTF_IDISHWND) ? reinterpret_cast<HWND>(t.uId) == window : t.hwnd == window && PtInRect(&t.rect, client)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// The text to show: the tool's own, or what its window answers.
std::string TextOf(HWND tip, const Tool& tool) {
  if (tool.Info.lpszText != LPSTR_TEXTCALLBACKA) return tool.Text;
  NMTTDISPINFOA info{};
  info.hdr = {tip, tool.Info.uId, TTN_NEEDTEXTA};
  info.uFlags = tool.Info.uFlags;
  info.lParam = tool.Info.lParam;
  SendMessageA(tool.Info.hwnd, WM_NOTIFY, tool.Info.uId, reinterpret_cast<LPARAM>(&info));
  if (info.lpszText != nullptr && info.lpszText != info.szText) return ToolText(info.lpszText, info.hinst);
  return std::string(info.szText, strnlen(info.szText, sizeof info.szText));
}

void Pop(HWND tip, TipState& s) {
  KillTimer(tip, kShowTimer);
  KillTimer(tip, kPopTimer);
  if (s.Shown >= 0) {
    s.Shown = -1;
    ShowWindow(tip, SW_HIDE);
  }
}

// Off every tool: the next tool the mouse comes over starts the delay again.
void Leave(HWND tip, TipState& s) {
  Pop(tip, s);
  KillTimer(tip, kLeaveTimer);
  s.Hovered = -1;
}

// Where the mouse is: the relayed place while the cursor has not moved since
// (a relayed message need not come from the cursor), else the cursor's.
POINT Pointer(const TipState& s) {
  POINT cursor{0, 0};
  GetCursorPos(&cursor);
  return cursor.x == s.CursorAtRelay.x && cursor.y == s.CursorAtRelay.y ? s.Cursor : cursor;
}

bool Over(const Tool& tool, POINT screen) {
  // Never over a tool whose window is gone or hidden.
  const bool whole = (tool.Info.uFlags & TTF_IDISHWND) != 0;
  const HWND window = whole ? reinterpret_cast<HWND>(tool.Info.uId) : tool.Info.hwnd;
  if (!IsWindowVisible(window)) return false;
  RECT r;
  if (whole) {
    GetWindowRect(window, &r);
  } else {
    r = tool.Info.rect;
    MapWindowPoints(tool.Info.hwnd, nullptr, reinterpret_cast<POINT*>(&r), 2);
  }
  return PtInRect(&r, screen) != FALSE;
}

bool StillOver(const TipState& s) {
  return s.Hovered >= 0 && s.Hovered < static_cast<int>(s.Tools.size()) &&
         Over(s.Tools[static_cast<size_t>(s.Hovered)], Pointer(s));
}

// The text's extent in the tip's font, as Paint draws it.
SIZE TextExtent(HWND tip, const TipState& s, const std::string& text) {
  HDC dc = GetDC(tip);
  HFONT font = reinterpret_cast<HFONT>(s.Font);
  HGDIOBJ old = SelectObject(dc, font != nullptr ? font : GetStockObject(DEFAULT_GUI_FONT));
  RECT r{0, 0, 0, 0};
  DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
  SelectObject(dc, old);
  ReleaseDC(tip, dc);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

void Show(HWND tip, TipState& s) {
  KillTimer(tip, kShowTimer);
  if (!s.Active || s.Hovered < 0 || s.Hovered >= static_cast<int>(s.Tools.size())) return;
  if (!StillOver(s)) {
    Leave(tip, s);
    return;
  }
  const std::string text = TextOf(tip, s.Tools[static_cast<size_t>(s.Hovered)]);
  if (text.empty()) return;
  DefWindowProcA(tip, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  s.Shown = s.Hovered;
  // The text's line and margins, below the cursor, kept on the screen.
  const SIZE extent = TextExtent(tip, s, text);
  const int width = extent.cx + 2 * kMarginX, height = extent.cy + 2 * kMarginY;
  const int screenWidth = GetSystemMetrics(SM_CXSCREEN), screenHeight = GetSystemMetrics(SM_CYSCREEN);
  int x = s.Cursor.x, y = s.Cursor.y + 20;
  if (x + width > screenWidth) x = screenWidth - width;
  if (y + height > screenHeight) y = s.Cursor.y - height - 2;
  x = std::max(x, 0);
  y = std::max(y, 0);
  SetWindowPos(tip, HWND_TOPMOST, x, y, width, height, SWP_SHOWWINDOW | SWP_NOACTIVATE);
  SetTimer(tip, kPopTimer, s.PopDelay, nullptr);
}

void Relay(HWND tip, TipState& s, const MSG* msg) {
  if (msg == nullptr) return;
  const bool mouse = msg->message >= WM_MOUSEFIRST && msg->message <= WM_MOUSELAST;
  if (!mouse) return;
  const POINT client{static_cast<short>(LOWORD(msg->lParam)), static_cast<short>(HIWORD(msg->lParam))};
  POINT screen = client;
  ClientToScreen(msg->hwnd, &screen);
  s.Cursor = screen;
  GetCursorPos(&s.CursorAtRelay);
  if (msg->message != WM_MOUSEMOVE) {
    Pop(tip, s);  // a press or release ends the tip
    return;
  }
  const int tool = ToolAt(s, msg->hwnd, client);
  if (tool == s.Hovered) return;
  Leave(tip, s);
  if (tool < 0) return;
  s.Hovered = tool;
  SetTimer(tip, kLeaveTimer, kLeaveCheckMs, nullptr);
  if (s.Active) SetTimer(tip, kShowTimer, s.InitialDelay, nullptr);
}

void Paint(HWND tip, const TipState& s) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(tip, &paint);
  HFONT font = reinterpret_cast<HFONT>(s.Font);
  SelectObject(dc, font != nullptr ? font : GetStockObject(DEFAULT_GUI_FONT));
  RECT r;
  GetClientRect(tip, &r);
  FillRect(dc, &r, GetSysColorBrush(COLOR_INFOBK));
  FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWTEXT));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_INFOTEXT));
  char text[256];
  const int n = GetWindowTextA(tip, text, sizeof text);
  InflateRect(&r, -kMarginX, 0);
  DrawTextA(dc, text, n, &r, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  EndPaint(tip, &paint);
}

}  // namespace

LRESULT CALLBACK ToolTipProc(HWND tip, UINT message, WPARAM wParam, LPARAM lParam) {
  auto s = States().Of(tip);
  switch (message) {
    case WM_NCCREATE:
      // A tip is a tool window whoever makes it: off the task bar, and no
      // window manager's.
      SetWindowLongA(tip, GWL_EXSTYLE, GetWindowLongA(tip, GWL_EXSTYLE) | WS_EX_TOOLWINDOW);
      return DefWindowProcA(tip, message, wParam, lParam);
    case TTM_ADDTOOLA: {
      const auto* info = reinterpret_cast<const TOOLINFOA*>(lParam);
      if (info == nullptr || info->cbSize < offsetof(TOOLINFOA, lParam)) return FALSE;
      Tool tool{};
      std::memcpy(&tool.Info, info, std::min<size_t>(info->cbSize, sizeof tool.Info));
      tool.Text = ToolText(info->lpszText, info->hinst);
      const int existing = FindTool(*s, info->hwnd, info->uId);
      if (existing >= 0) {
        s->Tools[static_cast<size_t>(existing)] = tool;
      } else {
        s->Tools.push_back(tool);
      }
      return TRUE;
    }
    case TTM_DELTOOLA: {
      const auto* info = reinterpret_cast<const TOOLINFOA*>(lParam);
      const int at = info != nullptr ? FindTool(*s, info->hwnd, info->uId) : -1;
      if (at < 0) return 0;
      if (s->Shown == at || s->Hovered == at) Leave(tip, *s);
      s->Tools.erase(s->Tools.begin() + at);
      // The tools after it move down one.
      if (s->Hovered > at) --s->Hovered;
      if (s->Shown > at) --s->Shown;
      return 0;
    }
    case TTM_NEWTOOLRECTA:
    case TTM_UPDATETIPTEXTA: {
      const auto* info = reinterpret_cast<const TOOLINFOA*>(lParam);
      const int at = info != nullptr ? FindTool(*s, info->hwnd, info->uId) : -1;
      if (at < 0) return 0;
      Tool& tool = s->Tools[static_cast<size_t>(at)];
      if (message == TTM_NEWTOOLRECTA) {
        tool.Info.rect = info->rect;
      } else {
        tool.Info.lpszText = info->lpszText;
        tool.Text = ToolText(info->lpszText, info->hinst);
      }
      return 0;
    }
    case TTM_GETTOOLCOUNT:
      return static_cast<LRESULT>(s->Tools.size());
    case TTM_ACTIVATE:
      s->Active = wParam != 0;
      if (!s->Active) Pop(tip, *s);
      return 0;
    case TTM_SETDELAYTIME: {
      const UINT ms = static_cast<short>(LOWORD(lParam)) < 0 ? 500 : LOWORD(lParam);
      if (wParam == TTDT_INITIAL || wParam == TTDT_AUTOMATIC) s->InitialDelay = ms;
      if (wParam == TTDT_AUTOPOP || wParam == TTDT_AUTOMATIC) s->PopDelay = wParam == TTDT_AUTOMATIC ? ms * 10 : ms;
      return 0;
    }
    case TTM_SETMAXTIPWIDTH:
      return -1;
    case TTM_RELAYEVENT:
      Relay(tip, *s, reinterpret_cast<const MSG*>(lParam));
      return 0;
    case TTM_POP:
      Pop(tip, *s);
      return 0;
    case WM_TIMER:
      if (wParam == kShowTimer) Show(tip, *s);
      if (wParam == kPopTimer) Pop(tip, *s);
      if (wParam == kLeaveTimer && !StillOver(*s)) Leave(tip, *s);
      return 0;
    case WM_NCHITTEST:
      return HTTRANSPARENT;
    case WM_PAINT:
      Paint(tip, *s);
      return 0;
    case WM_SETFONT:
      s->Font = wParam;
      return 0;
    case WM_GETFONT:
      return static_cast<LRESULT>(s->Font);
    case WM_NCDESTROY:
      KillTimer(tip, kShowTimer);
      KillTimer(tip, kPopTimer);
      KillTimer(tip, kLeaveTimer);
      States().Forget(tip);
      return DefWindowProcA(tip, message, wParam, lParam);
    default:
      return DefWindowProcA(tip, message, wParam, lParam);
  }
}

}  // namespace w32::user
