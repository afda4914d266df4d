// A window's update region as the painting calls and the placement calls
// share it: kept as the bounds of what was invalidated.
#pragma once
#include "user32/window_station.h"

namespace w32::user {

void InvalidateWholeLocked(Window& window, bool erase);

}  // namespace w32::user
