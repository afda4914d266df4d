// The "Button" class: push buttons, check boxes and radio buttons (automatic
// or not), group boxes and owner-drawn buttons. A click is a press and a
// release inside (or Space); the parent hears BN_CLICKED.
#include "user32/control_paint.h"
#include "w32internal/user32/controls.h"

namespace w32::user {

namespace {

// Per-button state, kept in States() by window handle and dropped at WM_NCDESTROY. Check holds a
// BST_* value, Pushed is what is drawn as pressed, and Pressing marks a mouse press that is still
// being dragged.
struct ButtonState {
  UINT Check = BST_UNCHECKED;
  bool Pushed = false;
  bool Focus = false;
  bool Pressing = false;  // mouse down inside, waiting for the release
  WPARAM Font = 0;
};

ControlStates<ButtonState>& States() {
  static auto* states = new ControlStates<ButtonState>;
  return *states;
}

// The low style bits name the kind of button, so BS_AUTOCHECKBOX | WS_TABSTOP gives
// BS_AUTOCHECKBOX.
LONG TypeOf(HWND button) { return GetWindowLongA(button, GWL_STYLE) & BS_TYPEMASK; }

bool IsRadio(LONG type) { return type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON; }

// Mouse messages pack client coordinates into lParam. Each half is cast to short so that a point
// left of or above the button counts as outside: 0xFFFB becomes -5, not 65531.
bool Inside(HWND button, LPARAM at) {
  RECT r;
  GetClientRect(button, &r);
  return PtInRect(&r, POINT{static_cast<short>(LOWORD(at)), static_cast<short>(HIWORD(at))});
}

// Only the automatic kinds change their own check here. Every kind repaints and notifies, and for
// the other kinds the parent sets the check itself.
void Clicked(HWND button) {
  const LONG type = TypeOf(button);
  auto state = States().Of(button);
  if (type == BS_AUTOCHECKBOX) {
    state->Check = state->Check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
  } else if (type == BS_AUTO3STATE) {
    // Cycles 0 (unchecked), 1 (checked), 2 (indeterminate), then back to 0.
    state->Check = (state->Check + 1) % 3;
  } else if (type == BS_AUTORADIOBUTTON) {
    // The other automatic radio buttons of its group go out.
    HWND parent = GetParent(button);
    // Walks the group until it wraps back to this button or runs out. Only automatic radio buttons
    // are cleared, and this one is then checked even if it already was.
    for (HWND other = GetNextDlgGroupItem(parent, button, FALSE); other != nullptr && other != button;
         other = GetNextDlgGroupItem(parent, other, FALSE)) {
      if ((GetWindowLongA(other, GWL_STYLE) & BS_TYPEMASK) == BS_AUTORADIOBUTTON) SendMessageA(other, BM_SETCHECK, BST_UNCHECKED, 0);
    }
    state->Check = BST_CHECKED;
  }
  InvalidateRect(button, nullptr, FALSE);
  NotifyParent(button, BN_CLICKED);
}

// Built-in drawing is used unless the button is owner-drawn and has a parent to draw it. In that
// case the parent gets WM_DRAWITEM with this window's paint DC.
void Paint(HWND button) {
  auto state = States().Of(button);
  const LONG type = TypeOf(button);
  HWND parent = GetParent(button);
  if (type != BS_OWNERDRAW || parent == nullptr) {
    // BS_OWNERDRAW reaches here only without a parent, and then it looks like a push button.
    if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || type == BS_OWNERDRAW) {
      PaintPushButton(button, state->Pushed, state->Focus);
    } else if (type == BS_GROUPBOX) {
      PaintStaticText(button);
    } else {
      PaintCheckButton(button, state->Check, IsRadio(type));
    }
    return;
  }
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(button, &paint);
  DRAWITEMSTRUCT item{};
  item.CtlType = ODT_BUTTON;
  item.CtlID = static_cast<UINT>(GetDlgCtrlID(button));
  item.itemAction = ODA_DRAWENTIRE;
  item.itemState = (state->Pushed ? ODS_SELECTED : 0) | (state->Focus ? ODS_FOCUS : 0) |
                   (IsWindowEnabled(button) ? 0 : ODS_DISABLED);
  item.hwndItem = button;
  item.hDC = dc;
  GetClientRect(button, &item.rcItem);
  // The DC is valid only until EndPaint, so the parent must draw while it handles this send.
  SendMessageA(parent, WM_DRAWITEM, item.CtlID, reinterpret_cast<LPARAM>(&item));
  EndPaint(button, &paint);
}

}  // namespace

LRESULT CALLBACK ButtonProc(HWND button, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_GETDLGCODE: {
      const LONG type = TypeOf(button);
      if (IsRadio(type)) return DLGC_BUTTON | DLGC_RADIOBUTTON;
      if (type == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
      if (type == BS_PUSHBUTTON || type == BS_OWNERDRAW) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
      return DLGC_BUTTON;
    }
    case BM_GETCHECK:
      return States().Of(button)->Check;
    case BM_SETCHECK:
      // Only the low two bits are kept: wParam 5 stores 1 (BST_CHECKED).
      States().Of(button)->Check = static_cast<UINT>(wParam) & 3;
      InvalidateRect(button, nullptr, FALSE);
      return 0;
    case BM_GETSTATE: {
      auto s = States().Of(button);
      return s->Check | (s->Pushed ? BST_PUSHED : 0) | (s->Focus ? BST_FOCUS : 0);
    }
    case BM_SETSTATE:
      States().Of(button)->Pushed = wParam != 0;
      InvalidateRect(button, nullptr, FALSE);
      return 0;
    case BM_SETSTYLE:
      // Replaces the button-style low word and keeps the window styles in the high word. A nonzero
      // lParam repaints with erase.
      SetWindowLongA(button, GWL_STYLE, (GetWindowLongA(button, GWL_STYLE) & ~0xFFFF) | (wParam & 0xFFFF));
      if (lParam) InvalidateRect(button, nullptr, TRUE);
      return 0;
    case BM_CLICK:
      // A disabled button ignores BM_CLICK.
      if (IsWindowEnabled(button)) Clicked(button);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      auto s = States().Of(button);
      // Capture makes the release reach this button even off its rectangle.
      s->Pressing = s->Pushed = true;
      SetCapture(button);
      if (GetFocus() != button) SetFocus(button);
      InvalidateRect(button, nullptr, FALSE);
      return 0;
    }
    case WM_MOUSEMOVE: {
      auto s = States().Of(button);
      // While pressing, Pushed follows the pointer: leaving the rectangle shows the button
      // released, and coming back shows it pressed.
      if (s->Pressing && s->Pushed != Inside(button, lParam)) {
        s->Pushed = !s->Pushed;
        InvalidateRect(button, nullptr, FALSE);
      }
      return 0;
    }
    case WM_LBUTTONUP: {
      auto s = States().Of(button);
      // A release with no press started here is ignored.
      if (!s->Pressing) return 0;
      s->Pressing = s->Pushed = false;
      // The state is cleared first, so a WM_CAPTURECHANGED that ReleaseCapture may send finds
      // Pressing false and does nothing.
      if (GetCapture() == button) ReleaseCapture();
      InvalidateRect(button, nullptr, FALSE);
      // A release outside the rectangle ends the press without a click.
      if (Inside(button, lParam)) Clicked(button);
      return 0;
    }
    case WM_KEYDOWN:
      // Space shows the button pressed; its release clicks only if the button is still pushed.
      if (wParam == VK_SPACE) States().Of(button)->Pushed = true;
      return 0;
    case WM_KEYUP:
      if (wParam == VK_SPACE && States().Of(button)->Pushed) {
        States().Of(button)->Pushed = false;
        Clicked(button);
      }
      return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      States().Of(button)->Focus = message == WM_SETFOCUS;
      InvalidateRect(button, nullptr, FALSE);
      return 0;
    case WM_CAPTURECHANGED: {
      // A press that loses the mouse ends without a click and shows released.
      auto s = States().Of(button);
      if (s->Pressing && s->Pushed) {
        s->Pushed = false;
        InvalidateRect(button, nullptr, FALSE);
      }
      s->Pressing = false;
      return 0;
    }
    case WM_SETFONT:
      States().Of(button)->Font = wParam;
      if (lParam) InvalidateRect(button, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return static_cast<LRESULT>(States().Of(button)->Font);
    case WM_ENABLE:
    case WM_SETTEXT: {
      // The default procedure stores the text or enabled state. A full repaint with erase then
      // shows the new label or look.
      const LRESULT r = DefWindowProcA(button, message, wParam, lParam);
      InvalidateRect(button, nullptr, TRUE);
      return r;
    }
    case WM_PAINT:
      Paint(button);
      return 0;
    case WM_NCDESTROY:
      States().Forget(button);
      return DefWindowProcA(button, message, wParam, lParam);
    default:
      return DefWindowProcA(button, message, wParam, lParam);
  }
}

}  // namespace w32::user
