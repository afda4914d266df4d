// The "Edit" class: a line (or lines) of text typed in at the caret, the
// selection replaced by what is typed; read-only edits take no typing. The
// parent hears EN_UPDATE and EN_CHANGE for every change, focus changes too.
#include <algorithm>
#include <string>

#include "user32/control_paint.h"
#include "w32internal/user32/controls.h"

namespace w32::user {

namespace {

struct EditState {
  int SelStart = 0, SelEnd = 0;
  size_t Limit = 30000;
  WPARAM Font = 0;
};

ControlStates<EditState>& States() {
  static auto* states = new ControlStates<EditState>;
  return *states;
}

std::string TextOf(HWND edit) {
  std::string text(static_cast<size_t>(GetWindowTextLengthA(edit)) + 1, '\0');
  text.resize(static_cast<size_t>(GetWindowTextA(edit, text.data(), static_cast<int>(text.size()))));
  return text;
}

void SetText(HWND edit, const std::string& text) { DefWindowProcA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str())); }

void Changed(HWND edit) {
  InvalidateRect(edit, nullptr, TRUE);
  NotifyParent(edit, EN_UPDATE);
  NotifyParent(edit, EN_CHANGE);
}

// Replaces the selection; false when the limit leaves no room.
bool Replace(HWND edit, EditState& s, const std::string& with) {
  std::string text = TextOf(edit);
  const int length = static_cast<int>(text.size());
  const int a = std::clamp(std::min(s.SelStart, s.SelEnd), 0, length);
  const int b = std::clamp(std::max(s.SelStart, s.SelEnd), 0, length);
  std::string replaced = text.substr(0, static_cast<size_t>(a)) + with + text.substr(static_cast<size_t>(b));
  if (replaced.size() > s.Limit) {
    NotifyParent(edit, EN_MAXTEXT);
    return false;
  }
  SetText(edit, replaced);
  s.SelStart = s.SelEnd = a + static_cast<int>(with.size());
  return true;
}

bool ReadOnly(HWND edit) { return (GetWindowLongA(edit, GWL_STYLE) & ES_READONLY) != 0; }

}  // namespace

LRESULT CALLBACK EditProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_GETDLGCODE: {
      LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
      const LONG style = GetWindowLongA(edit, GWL_STYLE);
      if ((style & ES_MULTILINE) && (style & ES_WANTRETURN)) code |= DLGC_WANTALLKEYS;
      return code;
    }
    case WM_CHAR: {
      if (ReadOnly(edit)) return 0;
      auto s = States().Of(edit);
      const char c = static_cast<char>(wParam);
      if (c == '\b') {
        if (s->SelStart == s->SelEnd && s->SelStart > 0) --s->SelStart;
        if (Replace(edit, *s, "")) Changed(edit);
      } else if (static_cast<unsigned char>(c) >= 0x20 ||
                 (c == '\r' && (GetWindowLongA(edit, GWL_STYLE) & ES_MULTILINE))) {
        if (Replace(edit, *s, c == '\r' ? "\r\n" : std::string(1, c))) Changed(edit);
      }
      return 0;
    }
    case WM_KEYDOWN: {
      auto s = States().Of(edit);
      const int length = GetWindowTextLengthA(edit);
      switch (wParam) {
        case VK_DELETE:
          if (ReadOnly(edit)) return 0;
          if (s->SelStart == s->SelEnd && s->SelEnd < length) ++s->SelEnd;
          if (Replace(edit, *s, "")) Changed(edit);
          return 0;
        case VK_LEFT:
        case VK_RIGHT:
        case VK_HOME:
        case VK_END: {
          // The caret is the selection's end; with Shift it moves alone, the start staying as the anchor.
          const bool shift = GetKeyState(VK_SHIFT) < 0;
          const int from = shift ? s->SelEnd : wParam == VK_LEFT ? std::min(s->SelStart, s->SelEnd)
                                                                  : std::max(s->SelStart, s->SelEnd);
          const int caret = wParam == VK_LEFT    ? std::max(from - 1, 0)
                            : wParam == VK_RIGHT ? std::min(from + 1, length)
                            : wParam == VK_HOME  ? 0
                                                 : length;
          s->SelEnd = caret;
          if (!shift) s->SelStart = caret;
          InvalidateRect(edit, nullptr, TRUE);
          return 0;
        }
        default: return 0;
      }
    }
    case EM_GETSEL: {
      auto s = States().Of(edit);
      if (wParam != 0) *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(s->SelStart);
      if (lParam != 0) *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(s->SelEnd);
      return MAKELRESULT(s->SelStart, s->SelEnd);
    }
    case EM_SETSEL: {
      auto s = States().Of(edit);
      const int length = GetWindowTextLengthA(edit);
      int a = static_cast<int>(wParam), b = static_cast<int>(lParam);
      if (a == -1) {
        s->SelStart = s->SelEnd = std::clamp(s->SelEnd, 0, length);  // -1: no selection
        return 0;
      }
      if (b == -1) b = length;
      s->SelStart = std::clamp(a, 0, length);
      s->SelEnd = std::clamp(b, 0, length);
      InvalidateRect(edit, nullptr, TRUE);
      return 0;
    }
    case EM_REPLACESEL: {
      auto s = States().Of(edit);
      if (Replace(edit, *s, lParam != 0 ? reinterpret_cast<LPCSTR>(lParam) : "")) Changed(edit);
      return 0;
    }
    case EM_SETREADONLY: {
      const LONG style = GetWindowLongA(edit, GWL_STYLE);
      SetWindowLongA(edit, GWL_STYLE, wParam ? style | ES_READONLY : style & ~ES_READONLY);
      return TRUE;
    }
    case EM_LIMITTEXT:
      States().Of(edit)->Limit = wParam == 0 ? 0x7FFFFFFE : static_cast<size_t>(wParam);
      return 0;
    case WM_SETTEXT: {
      const LRESULT r = DefWindowProcA(edit, message, wParam, lParam);
      auto s = States().Of(edit);
      s->SelStart = s->SelEnd = 0;
      if (!(GetWindowLongA(edit, GWL_STYLE) & ES_MULTILINE)) Changed(edit);
      return r;
    }
    case WM_LBUTTONDOWN:
      if (GetFocus() != edit) SetFocus(edit);
      return 0;
    case WM_PAINT: {
      auto s = States().Of(edit);
      PaintEditText(edit, s->SelStart, s->SelEnd, GetFocus() == edit);
      return 0;
    }
    case WM_SETFOCUS:
      InvalidateRect(edit, nullptr, TRUE);  // the caret shows
      NotifyParent(edit, EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      InvalidateRect(edit, nullptr, TRUE);
      NotifyParent(edit, EN_KILLFOCUS);
      return 0;
    case WM_SETFONT:
      States().Of(edit)->Font = wParam;
      return 0;
    case WM_GETFONT:
      return static_cast<LRESULT>(States().Of(edit)->Font);
    case WM_NCDESTROY:
      States().Forget(edit);
      return DefWindowProcA(edit, message, wParam, lParam);
    default:
      return DefWindowProcA(edit, message, wParam, lParam);
  }
}

}  // namespace w32::user
