// What the presenter keeps of each top-level window it shows as an X
// window; the presenter thread's own.
#pragma once
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// After the Windows headers: Xlib's macros (Status, None, Bool) would change them.
#include <X11/Xlib.h>

namespace w32::presenter {

struct Shown {
  ::Window x = 0;
  RECT rect{};
  // Where the X window is on the screen, as the server last said (a
  // manager's place before the program takes it, a place asked of the
  // manager once it is given).
  RECT screen{};
  std::string title;
  uint64_t generation = ~0ull;
  std::vector<RECT> shape;  // what the X shape was made of (the owner's cut included)
  bool shaped = false;
  bool mapped = false;
  HICON icon = nullptr;  // given to the desktop as _NET_WM_ICON
  // The window manager's side (x_window_manager.cpp).
  bool managed = false;
  bool owned = false;
  ::Window transientFor = 0;
  bool iconic = false;  // minimised on the screen
  // Places asked of the manager and not yet seen back, oldest first; the
  // place it last gave the window, and whether that was one asked of it.
  std::vector<POINT> asked;
  POINT given{};
  bool givenAsked = false;
  // What the manager did that the program has not taken yet: the program's
  // old place (or state), kept on the screen until it changes.
  std::optional<RECT> movedFrom;
  std::optional<bool> minimizedTold;
};

}  // namespace w32::presenter
