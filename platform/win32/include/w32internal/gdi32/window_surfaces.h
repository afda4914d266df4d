// Each top-level window's surface, made at its size when first drawn and
// remade (keeping what fits) when the window's size changes; a child window
// draws into its top-level ancestor's surface.
#pragma once
#include <windows.h>

#include "w32internal/gdi32/gdi_objects.h"

namespace w32::gdi {

struct WindowTarget {
  std::shared_ptr<Bitmap> surface;
  POINT origin{};  // the window's top-left corner in the surface
  RECT area{};     // the window clipped by its ancestors, in surface coordinates
  HWND top = nullptr;
  std::vector<RECT> excluded;  // visible children of a WS_CLIPCHILDREN window
  bool hidden = false;         // a child not on the screen (itself or an ancestor hidden)
};

bool ResolveWindowTarget(HWND window, WindowTarget* target);
// The surface of a top-level window if it was ever drawn (null otherwise).
std::shared_ptr<Bitmap> ExistingWindowSurface(HWND top);

}  // namespace w32::gdi

namespace w32::gdi {
// A window is gone: its surface (if top-level) and its region go with it.
void ForgetWindow(HWND window);
}  // namespace w32::gdi
