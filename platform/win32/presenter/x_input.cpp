// X's pointer and key events as the window manager's mouse and key messages.
#include "presenter/x_input.h"

#include "display/display.h"

// After the Windows headers: X's macros would change them.
#include <X11/X.h>
#include <X11/keysym.h>

namespace w32::presenter {

void DeliverPointer(HWND top, PointerEvent event, int button, int x, int y, unsigned int state) {
  WPARAM keys = 0;
  if (state & Button1Mask) keys |= MK_LBUTTON;
  if (state & Button3Mask) keys |= MK_RBUTTON;
  if (state & ShiftMask) keys |= MK_SHIFT;
  if (state & ControlMask) keys |= MK_CONTROL;
  UINT message = WM_MOUSEMOVE;
  if (event != PointerEvent::Move) {
    if (button != Button1 && button != Button3) return;
    const bool left = button == Button1;
    const WPARAM bit = left ? MK_LBUTTON : MK_RBUTTON;
    // X reports the buttons held before the event; Windows those after it.
    keys = event == PointerEvent::Press ? keys | bit : keys & ~bit;
    message = event == PointerEvent::Press ? (left ? WM_LBUTTONDOWN : WM_RBUTTONDOWN)
                                           : (left ? WM_LBUTTONUP : WM_RBUTTONUP);
  }
  w32::display::DeliverMouse(top, message, keys, POINT{x, y});
}

void DeliverLeave(HWND top, int screenX, int screenY) { w32::display::DeliverLeave(top, screenX, screenY); }

void DeliverKey(HWND top, bool down, UINT virtualKey) { w32::display::DeliverKey(top, down, virtualKey); }

UINT VirtualKeyOf(unsigned long keysym) {
  if (keysym >= XK_a && keysym <= XK_z) return static_cast<UINT>('A' + (keysym - XK_a));
  if (keysym >= XK_A && keysym <= XK_Z) return static_cast<UINT>('A' + (keysym - XK_A));
  if (keysym >= XK_0 && keysym <= XK_9) return static_cast<UINT>('0' + (keysym - XK_0));
  switch (keysym) {
    case XK_Return:
    case XK_KP_Enter: return VK_RETURN;
    case XK_Escape: return VK_ESCAPE;
    case XK_space: return VK_SPACE;
    case XK_Tab: return VK_TAB;
    case XK_BackSpace: return VK_BACK;
    case XK_Delete: return VK_DELETE;
    case XK_Left: return VK_LEFT;
    case XK_Right: return VK_RIGHT;
    case XK_Up: return VK_UP;
    case XK_Down: return VK_DOWN;
    case XK_Shift_L:
    case XK_Shift_R: return VK_SHIFT;
    default: return 0;
  }
}

}  // namespace w32::presenter
