// A window's device contexts and its region: the window's side of them is
// USER's (is it a window, repaint it); the drawing state is gdi32's.
#include <windows.h>

#include "w32internal/gdi32/device_context.h"
#include "w32internal/gdi32/gdi_objects.h"
#include "w32internal/gdi32/regions.h"

namespace {

HDC WindowDc(HWND window) {
  if (window != nullptr && !IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return w32::gdi::CreateWindowDc(window, nullptr);
}

}  // namespace

HDC GetDC(HWND window) { return WindowDc(window); }

HDC GetWindowDC(HWND window) { return WindowDc(window); }

int ReleaseDC(HWND, HDC dc) {
  std::shared_ptr<w32::gdi::Dc> object = w32::gdi::LookupDc(dc);
  if (object == nullptr || object->memory) return 0;
  w32::gdi::Remove(dc);
  return 1;
}

int SetWindowRgn(HWND window, HRGN region, BOOL redraw) {
  if (!IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (!w32::gdi::GiveWindowRegion(window, region)) return 0;
  if (redraw) InvalidateRect(window, nullptr, TRUE);
  return 1;
}
