// The "Static" class: a text, frame or image that answers clicks only with
// SS_NOTIFY (STN_CLICKED, STN_DBLCLK); it asks its parent for colours when painted.
#include "user32/control_paint.h"
#include "w32internal/user32/controls.h"

namespace w32::user {

namespace {

// Per-control data kept outside the window: the font from WM_SETFONT and the icon from
// STM_SETICON.
struct StaticState {
  WPARAM Font = 0;
  HICON Icon = nullptr;
};

ControlStates<StaticState>& States() {
  // One table serves every Static control. Entries are dropped at WM_NCDESTROY.
  static auto* states = new ControlStates<StaticState>;
  return *states;
}

bool Notifies(HWND control) { return (GetWindowLongA(control, GWL_STYLE) & SS_NOTIFY) != 0; }

}  // namespace

LRESULT CALLBACK StaticProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCHITTEST:
      // Without SS_NOTIFY the control reports HTTRANSPARENT, so clicks pass to the window beneath.
      // The button cases below then never see them.
      return Notifies(control) ? DefWindowProcA(control, message, wParam, lParam) : HTTRANSPARENT;
    case WM_LBUTTONUP:
      if (Notifies(control)) NotifyParent(control, STN_CLICKED);
      return 0;
    case WM_LBUTTONDBLCLK:
      if (Notifies(control)) NotifyParent(control, STN_DBLCLK);
      return 0;
    case WM_GETDLGCODE:
      return DLGC_STATIC;
    case STM_SETICON: {
      auto s = States().Of(control);
      HICON old = s->Icon;
      s->Icon = reinterpret_cast<HICON>(wParam);
      // Invalidated with erase so the next paint draws the new icon. The previous handle goes back
      // to the caller.
      InvalidateRect(control, nullptr, TRUE);
      return reinterpret_cast<LRESULT>(old);
    }
    case STM_GETICON:
      return reinterpret_cast<LRESULT>(States().Of(control)->Icon);
    case WM_SETFONT:
      States().Of(control)->Font = wParam;
      return 0;
    case WM_GETFONT:
      return static_cast<LRESULT>(States().Of(control)->Font);
    case WM_SETTEXT: {
      // The default procedure stores the text first. Only then is the control invalidated, so the
      // repaint shows the new text.
      const LRESULT r = DefWindowProcA(control, message, wParam, lParam);
      InvalidateRect(control, nullptr, TRUE);
      return r;
    }
    case WM_PAINT:
      PaintStaticText(control);
      return 0;
    case WM_NCDESTROY:
      States().Forget(control);
      return DefWindowProcA(control, message, wParam, lParam);
    default:
      return DefWindowProcA(control, message, wParam, lParam);
  }
}

}  // namespace w32::user
