// Input for tests as the screen gives it: a click at a point goes to the
// window under it (as WindowFromPoint finds it, regions included), so a test
// sees where a press on a shaped window lands; a key to the focus window.
#include <w32sim/user.h>

#include "display/display.h"

HWND w32sim::InjectScreenClick(POINT screen, MouseButton button) {
  HWND target = WindowFromPoint(screen);
  if (target == nullptr) return nullptr;
  POINT client = screen;
  ScreenToClient(target, &client);
  return InjectClick(target, client.x, client.y, button) ? target : nullptr;
}

BOOL w32sim::InjectScreenKey(HWND window, UINT virtualKey) {
  if (!IsWindow(window)) return FALSE;
  w32::display::DeliverKey(window, true, virtualKey);
  w32::display::DeliverKey(window, false, virtualKey);
  return TRUE;
}
