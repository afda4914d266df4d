// The virtual keys of a PC keyboard for the keys of the desktop's keyboard,
// as a Windows layout names them: a key that types a letter A to Z is that
// letter's key wherever the layout puts it (AZERTY's A key is VK_A), a
// named key (Enter, the arrows, the keypad, the modifiers) is its own, and
// any other key is the one a US keyboard has at the same place (the
// VK_OEM_ keys, the French top row's VK_1 to VK_0).
#pragma once
#include <windows.h>

namespace w32::presenter {

// The virtual key of a key by the keysym of its first level (the keypad's
// digit when Num Lock is on) and its X keycode; 0 for a key no PC keyboard
// has that types nothing.
UINT VirtualKeyOfKey(unsigned long keysym, unsigned keycode);
// The PC scan code of an X keycode (evdev's keycodes are the scan codes plus 8).
UINT ScanCodeOfKeycode(unsigned keycode);
// The keys a PC keyboard marks extended (the cursor block, right Ctrl and Alt, ...).
bool IsExtendedKey(unsigned long keysym);
// The layout's third-level key (AltGr), which a program sees as left Ctrl
// with right Alt.
bool IsAltGrKey(unsigned long keysym);

}  // namespace w32::presenter
