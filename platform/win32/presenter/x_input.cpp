// X's pointer events as the window core's mouse messages (keys: x_keyboard.cpp).
#include "presenter/x_input.h"

#include <winuser_keys.h>

#include "display/display.h"

// After the Windows headers: X's macros would change them.
#include <X11/X.h>
#include <X11/keysym.h>

namespace w32::presenter {

void DeliverPointer(HWND top, PointerEvent event, int button, int x, int y, unsigned int state,
                    std::optional<POINT> screen) {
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
  w32::display::DeliverMouse(top, message, keys, POINT{x, y}, screen);
}

void DeliverLeave(HWND top, int screenX, int screenY) { w32::display::DeliverLeave(top, screenX, screenY); }

bool StartsManagersKeys(const XKeyEvent& key) {
  if (key.state & (Mod1Mask | Mod4Mask)) return true;
  XKeyEvent copy = key;
  switch (XLookupKeysym(&copy, 0)) {
    case XK_Alt_L: case XK_Alt_R: case XK_Meta_L: case XK_Meta_R:
    case XK_Super_L: case XK_Super_R: case XK_Hyper_L: case XK_Hyper_R:
      return true;
    default:
      return false;
  }
}

}  // namespace w32::presenter
