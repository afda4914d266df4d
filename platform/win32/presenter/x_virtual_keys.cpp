// X keysyms and keycodes to the virtual keys of a PC keyboard.
#include "presenter/x_virtual_keys.h"

#include <winuser_keys.h>

#include <array>

// After the Windows headers: X's macros would change them.
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

namespace w32::presenter {
namespace {

// The keys that have a name whatever the layout.
UINT NamedVirtualKey(unsigned long keysym) {
  // Keysyms F1 to F12 and VK_F1 to VK_F12 are both contiguous, so the offset carries over: XK_F5
  // gives VK_F1 + 4.
  if (keysym >= XK_F1 && keysym <= XK_F12) return static_cast<UINT>(VK_F1 + (keysym - XK_F1));
  if (keysym >= XK_KP_0 && keysym <= XK_KP_9) return static_cast<UINT>(VK_NUMPAD0 + (keysym - XK_KP_0));
  switch (keysym) {
    case XK_Return:
    case XK_KP_Enter: return VK_RETURN;
    case XK_Escape: return VK_ESCAPE;
    case XK_space: return VK_SPACE;
    case XK_Tab:
    // ISO_Left_Tab, the shifted level of Tab, still names the Tab key.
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
    // Keypad 5 with Num Lock off gives KP_Begin, which the PC keyboard reports as VK_CLEAR.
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
    // Alt and Meta on either side all fold into VK_MENU; IsExtendedKey tells right Alt apart.
    case XK_Meta_R: return VK_MENU;
    case XK_Super_L: return VK_LWIN;
    case XK_Super_R: return VK_RWIN;
    case XK_Menu: return VK_APPS;
    case XK_Caps_Lock: return VK_CAPITAL;
    case XK_Num_Lock: return VK_NUMLOCK;
    case XK_Scroll_Lock: return VK_SCROLL;
    case XK_Pause: return VK_PAUSE;
    case XK_Print: return VK_SNAPSHOT;
    default: return 0;
  }
}

// The US layout's keys that type, by scan code (set 1).
constexpr std::array<UINT, 0x57> kUsKeysAtScanCodes = [] {
  // A slot left at zero means no typing key at that scan code, and VirtualKeyOfKey then falls
  // through to its last case.
  std::array<UINT, 0x57> keys{};
  const char* digits = "1234567890";
  // Digit virtual keys equal their ASCII codes; '1' sits at scan code 0x02 and '0' at 0x0B.
  for (int i = 0; i < 10; ++i) keys[0x02 + i] = static_cast<UINT>(digits[i]);
  keys[0x0C] = VK_OEM_MINUS;
  keys[0x0D] = VK_OEM_PLUS;
  const char* rows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
  const int starts[] = {0x10, 0x1E, 0x2C};
  for (int row = 0; row < 3; ++row) {
    // Letter virtual keys equal uppercase ASCII; the three rows start at scan codes 0x10, 0x1E and
    // 0x2C, e.g. 'A' at 0x1E.
    for (int i = 0; rows[row][i] != 0; ++i) keys[starts[row] + i] = static_cast<UINT>(rows[row][i]);
  }
  keys[0x1A] = VK_OEM_4;
  keys[0x1B] = VK_OEM_6;
  keys[0x27] = VK_OEM_1;
  keys[0x28] = VK_OEM_7;
  keys[0x29] = VK_OEM_3;
  keys[0x2B] = VK_OEM_5;
  keys[0x33] = VK_OEM_COMMA;
  keys[0x34] = VK_OEM_PERIOD;
  keys[0x35] = VK_OEM_2;
  keys[0x39] = VK_SPACE;
  // 0x56 is the extra key that ISO keyboards have beside left Shift.
  keys[0x56] = VK_OEM_102;
  return keys;
}();

}  // namespace

// Keycodes below 8 have no scan code and give 0; keycode 38 gives 0x1E, the A position.
UINT ScanCodeOfKeycode(unsigned keycode) { return keycode >= 8 ? (keycode - 8) & 0xFF : 0; }

UINT VirtualKeyOfKey(unsigned long keysym, unsigned keycode) {
  // Named keys come first, then letters by symbol, then other keys by position, so a layout's
  // letter wins over its place.
  if (const UINT named = NamedVirtualKey(keysym); named != 0) return named;
  if (keysym >= XK_a && keysym <= XK_z) return static_cast<UINT>('A' + (keysym - XK_a));
  // An uppercase first-level keysym maps the same as its lowercase one.
  if (keysym >= XK_A && keysym <= XK_Z) return static_cast<UINT>('A' + (keysym - XK_A));
  const UINT scan = ScanCodeOfKeycode(keycode);
  // The size check keeps scan codes of 0x57 and above out of the table.
  if (scan < kUsKeysAtScanCodes.size() && kUsKeysAtScanCodes[scan] != 0) return kUsKeysAtScanCodes[scan];
  // A key no PC keyboard has at its place (a spare keycode a program gave a
  // symbol) still types: it gets the key Windows leaves to the layouts.
  return xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(keysym)) != 0 ? VK_OEM_8 : 0;
}

bool IsExtendedKey(unsigned long keysym) {
  switch (keysym) {
    case XK_Insert: case XK_Delete: case XK_Home: case XK_End: case XK_Prior: case XK_Next:
    case XK_Left: case XK_Right: case XK_Up: case XK_Down:
    // Only the keypad's Enter and Divide are extended; the other keypad keysyms, and left Ctrl and
    // Alt, fall to false.
    case XK_Control_R: case XK_Alt_R: case XK_KP_Enter: case XK_KP_Divide:
    case XK_Num_Lock: case XK_Print: case XK_Super_L: case XK_Super_R: case XK_Menu:
      return true;
    default:
      return false;
  }
}

bool IsAltGrKey(unsigned long keysym) {
  // Mode_switch counts as AltGr as well as ISO_Level3_Shift.
  return keysym == XK_ISO_Level3_Shift || keysym == XK_Mode_switch;
}

}  // namespace w32::presenter
