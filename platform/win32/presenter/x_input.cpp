// X's pointer and key events as the window core's mouse and key messages.
#include "presenter/x_input.h"

#include <winuser_keys.h>

#include "display/display.h"

// After the Windows headers: X's macros would change them.
#include <X11/X.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <map>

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

void DeliverKey(HWND top, bool down, unsigned long keysym, unsigned keycode, char plain, char shifted) {
  // Evdev keycodes are the PC scan codes plus 8.
  const UINT scan = keycode >= 8 ? (keycode - 8) & 0xFF : 0;
  const UINT key = VirtualKeyOf(keysym);
  // X's Delete types DEL; a PC keyboard's types nothing.
  if (key == VK_DELETE) plain = shifted = 0;
  w32::display::DeliverKey(top, down, key, scan, IsExtendedKey(keysym), plain, shifted);
}

void DeliverKeyboardState(HWND top, Display* d, const char (&keymap)[32]) {
  int first = 0, last = 0;
  XDisplayKeycodes(d, &first, &last);
  // A virtual key is down when any key that gives it is (left or right Alt).
  std::map<UINT, bool> keys;
  for (int code = first; code <= last; ++code) {
    const UINT key = VirtualKeyOf(XkbKeycodeToKeysym(d, static_cast<KeyCode>(code), 0, 0));
    if (key == 0) continue;
    keys[key] = keys[key] || (keymap[code / 8] & (1 << (code % 8))) != 0;
  }
  w32::display::DeliverKeyboardState(top, std::vector<std::pair<UINT, bool>>(keys.begin(), keys.end()));
}

UINT VirtualKeyOf(unsigned long keysym) {
  if (keysym >= XK_a && keysym <= XK_z) return static_cast<UINT>('A' + (keysym - XK_a));
  if (keysym >= XK_A && keysym <= XK_Z) return static_cast<UINT>('A' + (keysym - XK_A));
  if (keysym >= XK_0 && keysym <= XK_9) return static_cast<UINT>('0' + (keysym - XK_0));
  if (keysym >= XK_F1 && keysym <= XK_F12) return static_cast<UINT>(VK_F1 + (keysym - XK_F1));
  if (keysym >= XK_KP_0 && keysym <= XK_KP_9) return static_cast<UINT>(VK_NUMPAD0 + (keysym - XK_KP_0));
  switch (keysym) {
    case XK_Return:
    case XK_KP_Enter: return VK_RETURN;
    case XK_Escape: return VK_ESCAPE;
    case XK_space: return VK_SPACE;
    case XK_Tab:
    case XK_ISO_Left_Tab: return VK_TAB;
    case XK_BackSpace: return VK_BACK;
    case XK_Delete:
    case XK_KP_Delete: return VK_DELETE;
    case XK_Insert:
    case XK_KP_Insert: return VK_INSERT;
    case XK_Home:
    case XK_KP_Home: return VK_HOME;
    case XK_End:
    case XK_KP_End: return VK_END;
    case XK_Prior:
    case XK_KP_Prior: return VK_PRIOR;
    case XK_Next:
    case XK_KP_Next: return VK_NEXT;
    case XK_Left:
    case XK_KP_Left: return VK_LEFT;
    case XK_Right:
    case XK_KP_Right: return VK_RIGHT;
    case XK_Up:
    case XK_KP_Up: return VK_UP;
    case XK_Down:
    case XK_KP_Down: return VK_DOWN;
    case XK_KP_Begin: return VK_CLEAR;
    case XK_KP_Multiply: return VK_MULTIPLY;
    case XK_KP_Add: return VK_ADD;
    case XK_KP_Subtract: return VK_SUBTRACT;
    case XK_KP_Decimal:
    case XK_KP_Separator: return VK_DECIMAL;
    case XK_KP_Divide: return VK_DIVIDE;
    case XK_Shift_L:
    case XK_Shift_R: return VK_SHIFT;
    case XK_Control_L:
    case XK_Control_R: return VK_CONTROL;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
    case XK_ISO_Level3_Shift: return VK_MENU;
    case XK_Super_L: return VK_LWIN;
    case XK_Super_R: return VK_RWIN;
    case XK_Menu: return VK_APPS;
    case XK_Caps_Lock: return VK_CAPITAL;
    case XK_Num_Lock: return VK_NUMLOCK;
    case XK_Scroll_Lock: return VK_SCROLL;
    case XK_Pause: return VK_PAUSE;
    case XK_Print: return VK_SNAPSHOT;
    case XK_semicolon: return VK_OEM_1;
    case XK_equal: return VK_OEM_PLUS;
    case XK_comma: return VK_OEM_COMMA;
    case XK_minus: return VK_OEM_MINUS;
    case XK_period: return VK_OEM_PERIOD;
    case XK_slash: return VK_OEM_2;
    case XK_grave: return VK_OEM_3;
    case XK_bracketleft: return VK_OEM_4;
    case XK_backslash: return VK_OEM_5;
    case XK_bracketright: return VK_OEM_6;
    case XK_apostrophe: return VK_OEM_7;
    case XK_less: return VK_OEM_102;
    default: return 0;
  }
}

bool IsExtendedKey(unsigned long keysym) {
  switch (keysym) {
    case XK_Insert: case XK_Delete: case XK_Home: case XK_End: case XK_Prior: case XK_Next:
    case XK_Left: case XK_Right: case XK_Up: case XK_Down:
    case XK_Control_R: case XK_Alt_R: case XK_ISO_Level3_Shift: case XK_KP_Enter: case XK_KP_Divide:
    case XK_Num_Lock: case XK_Print: case XK_Super_L: case XK_Super_R: case XK_Menu:
      return true;
    default:
      return false;
  }
}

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
