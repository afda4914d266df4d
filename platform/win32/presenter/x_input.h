// Input from the X display handed to the window manager through the display
// interface: a pointer event on a top-level window's X window becomes the
// mouse message of the window under the pointer (the deepest visible child),
// a key event a key message.
#pragma once
#include <windows.h>

namespace w32::presenter {

enum class PointerEvent { Move, Press, Release };
// `x`, `y` in the top-level window; `button` 1 left, 3 right.
void DeliverPointer(HWND top, PointerEvent event, int button, int x, int y, unsigned int modifierState);
// The pointer left the top-level window's X window for a point on no window (screen coordinates).
void DeliverLeave(HWND top, int screenX, int screenY);
void DeliverKey(HWND top, bool down, UINT virtualKey);
// X keysyms to virtual keys (0 for keys our programs do not read).
UINT VirtualKeyOf(unsigned long keysym);

}  // namespace w32::presenter
