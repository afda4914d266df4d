// Input for tests at a point of the screen: the window under it (as
// WindowFromPoint finds it, regions included) gets the click, so a test sees
// where a press on a shaped window lands.
#include <w32sim/user.h>

HWND w32sim::InjectScreenClick(POINT screen, MouseButton button) {
  HWND target = WindowFromPoint(screen);
  if (target == nullptr) return nullptr;
  POINT client = screen;
  ScreenToClient(target, &client);
  return InjectClick(target, client.x, client.y, button) ? target : nullptr;
}
