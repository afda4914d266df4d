// The "tooltips_class32" class: tools (a rectangle of a window, or a whole
// window with TTF_IDISHWND) with a text, a string resource or the owner's
// answer to TTN_NEEDTEXT (80 characters at most). Mouse messages relayed to
// it (TTM_RELAYEVENT) start the initial delay over a tool; then the tip
// shows its text below the cursor until the mouse leaves the tool, a
// button goes down, or the pop delay passes.
#include <commctrl.h>

#include <cstring>
#include <string>
#include <vector>

#include "comctl32/control_procs.h"
#include "w32internal/user32/controls.h"

namespace w32::user {

namespace {

enum : UINT_PTR { kShowTimer = 1, kPopTimer = 2 };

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
  POINT Cursor{0, 0};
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

void Show(HWND tip, TipState& s) {
  KillTimer(tip, kShowTimer);
  if (!s.Active || s.Hovered < 0 || s.Hovered >= static_cast<int>(s.Tools.size())) return;
  const std::string text = TextOf(tip, s.Tools[static_cast<size_t>(s.Hovered)]);
  if (text.empty()) return;
  DefWindowProcA(tip, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  s.Shown = s.Hovered;
  // A line of the tip's text at about 6 pixels a character, below the cursor.
  const int width = static_cast<int>(text.size()) * 6 + 8;
  SetWindowPos(tip, HWND_TOPMOST, s.Cursor.x, s.Cursor.y + 20, width, 18, SWP_SHOWWINDOW | SWP_NOACTIVATE);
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
  if (msg->message != WM_MOUSEMOVE) {
    Pop(tip, s);  // a press or release ends the tip
    return;
  }
  const int tool = ToolAt(s, msg->hwnd, client);
  if (tool == s.Hovered) return;
  Pop(tip, s);
  s.Hovered = tool;
  if (tool >= 0 && s.Active) SetTimer(tip, kShowTimer, s.InitialDelay, nullptr);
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
  InflateRect(&r, -3, 0);
  DrawTextA(dc, text, n, &r, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  EndPaint(tip, &paint);
}

}  // namespace

LRESULT CALLBACK ToolTipProc(HWND tip, UINT message, WPARAM wParam, LPARAM lParam) {
  auto s = States().Of(tip);
  switch (message) {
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
      if (s->Shown == at || s->Hovered == at) Pop(tip, *s), s->Hovered = -1;
      s->Tools.erase(s->Tools.begin() + at);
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
      States().Forget(tip);
      return DefWindowProcA(tip, message, wParam, lParam);
    default:
      return DefWindowProcA(tip, message, wParam, lParam);
  }
}

}  // namespace w32::user
