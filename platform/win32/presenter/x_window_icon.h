// Icons on the X display: an icon's picture scaled to a cell, and a
// top-level window's icon given to the desktop (_NET_WM_ICON) for its
// window list, task bar and frame. Used on the presenter thread.
#pragma once
#include <windows.h>

#include <cstdint>
#include <vector>

#include "display/display.h"

// After the Windows headers: Xlib's macros (Status, None, Bool) would change them.
#include <X11/Xlib.h>

namespace w32::presenter {

// The icon's straight ARGB words scaled to width x height (each pixel the
// average of those it covers); a flat icon fills it with its colour.
std::vector<uint32_t> ScaledIconPixels(const w32::display::IconLook& look, int width, int height);

// Sets the X window's _NET_WM_ICON to the icon (null: removes it).
void SetNetWmIcon(Display* display, ::Window window, HICON icon);

}  // namespace w32::presenter
