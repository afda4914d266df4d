// The work area (SPI_GETWORKAREA): the screen less a desktop's task bars
// and docks, as the presenter reads it from the desktop; the whole screen
// without one.
#include <w32sim/screen.h>

#include <algorithm>
#include <mutex>

namespace {

std::mutex g_workAreaLock;
RECT g_workArea{};
bool g_workAreaSet = false;

}  // namespace

void w32sim::SetWorkArea(const RECT* area) {
  std::lock_guard<std::mutex> guard(g_workAreaLock);
  g_workAreaSet = area != nullptr && area->right > area->left && area->bottom > area->top;
  if (g_workAreaSet) g_workArea = *area;
}

RECT w32sim::WorkArea() {
  const RECT screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  std::lock_guard<std::mutex> guard(g_workAreaLock);
  if (!g_workAreaSet) return screen;
  const RECT area{std::max(g_workArea.left, screen.left), std::max(g_workArea.top, screen.top),
                  std::min(g_workArea.right, screen.right), std::min(g_workArea.bottom, screen.bottom)};
  return area.right > area.left && area.bottom > area.top ? area : screen;
}

BOOL SystemParametersInfoA(UINT action, UINT, PVOID value, UINT) {
  if (action != SPI_GETWORKAREA || value == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *static_cast<RECT*>(value) = w32sim::WorkArea();
  return TRUE;
}
