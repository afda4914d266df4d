// The display interface's own part: the calls gdi32 makes of user32 and the
// presenter, forwarded to what those gave as the program started.
#include "display/display.h"

#include <atomic>

namespace w32::display {
namespace {

std::atomic<void (*)()> g_start{nullptr};
std::atomic<bool (*)(HWND, WindowPlace*)> g_locate{nullptr};
std::atomic<bool> g_showing{false};

}  // namespace

bool SetPresenterStart(void (*start)()) {
  g_start = start;
  return true;
}

bool SetWindowLocator(bool (*locate)(HWND window, WindowPlace* place)) {
  g_locate = locate;
  return true;
}

void SetScreenShowing(bool showing) { g_showing = showing; }

bool ScreenShowing() { return g_showing.load(); }

void StartPresenterFromEnvironment() {
  if (auto start = g_start.load()) start();
}

bool LocateWindow(HWND window, WindowPlace* place) {
  auto locate = g_locate.load();
  return locate != nullptr && locate(window, place);
}

}  // namespace w32::display
