// A window's update region as the painting calls and the placement calls
// share it: kept as the bounds of what was invalidated.
#pragma once
#include <memory>
#include <vector>

#include "user32/window_station.h"

namespace w32::user {

struct ThreadQueue;

void InvalidateWholeLocked(Window& window, bool erase);
// The window and every visible child at any depth need painting whole (a
// window shown again or resized: what the screen held of them is gone); the
// queues that then have painting to do are added to `wake`.
void InvalidateTreeLocked(Window& window, std::vector<std::shared_ptr<ThreadQueue>>* wake);

}  // namespace w32::user
