// Regions of windows: the shape SetWindowRgn gives a window, which clips its
// drawing and decides which points hit it.
#pragma once
#include <windows.h>
#include <pixman.h>

namespace w32::gdi {

// Copies the window's region (window coordinates) into `out`, which must be
// initialised; false when the window has none.
bool WindowRegionOf(HWND window, pixman_region32_t* out);
// True when the window has no region or the point (window coordinates) is in it.
bool WindowRegionContains(HWND window, int x, int y);
void DropWindowRegion(HWND window);
// Gives the window `region` (none: takes its region away); the window owns it
// from then on and the caller's handle is spent. False (ERROR_INVALID_HANDLE)
// when `region` is no region.
bool GiveWindowRegion(HWND window, HRGN region);

}  // namespace w32::gdi
