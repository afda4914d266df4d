// Input from the X display handed to the window core (user32) through the display
// interface: a pointer event on a top-level window's X window becomes the
// mouse message of the window under the pointer (the deepest visible child);
// keys are x_keyboard.h's.
#pragma once
#include <windows.h>

#include <optional>

// After the Windows headers: Xlib's macros (Status, None, Bool) would change them.
#include <X11/Xlib.h>

namespace w32::presenter {

enum class PointerEvent { Move, Press, Release };
// `x`, `y` in the top-level window; `button` 1 left, 3 right; `screen` the
// pointer's point on the screen, where the event says it (not one another
// client sent).
void DeliverPointer(HWND top, PointerEvent event, int button, int x, int y, unsigned int modifierState,
                    std::optional<POINT> screen);
// The pointer left the top-level window's X window for a point on no window (screen coordinates).
void DeliverLeave(HWND top, int screenX, int screenY);
// A key a desktop's own keys start with (Alt, Super, Meta; any key typed
// with Alt or Super held): Alt+Tab, the manager's menus.
bool StartsManagersKeys(const XKeyEvent& key);

}  // namespace w32::presenter
