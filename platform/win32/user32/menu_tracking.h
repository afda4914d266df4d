// A pop-up menu shown on the screen for a person to choose from: its own
// pop-up window, the mouse and keys tracked in a loop of its own until a
// command is chosen or the menu is dismissed.
#pragma once
#include <windows.h>

namespace w32::user {

// The command chosen, 0 when the menu was dismissed or no screen shows it.
// `flags` are TrackPopupMenu's (alignment to the point); `owner` hears
// WM_MENUSELECT as the light moves.
UINT TrackMenuOnScreen(HMENU menu, UINT flags, int x, int y, HWND owner);

}  // namespace w32::user
