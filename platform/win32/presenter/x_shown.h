// What the presenter keeps of each top-level window it shows as an X
// window, and the table of them that the presenter and the window manager
// (x_window_manager.h) share; the presenter thread's own.
#pragma once
#include <windows.h>

#include <cstdint>
#include <map>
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
  bool listed = false;  // on the task bar and in the manager's Alt+Tab
  ::Window transientFor = 0;
  bool iconic = false;  // minimised on the screen
  // Unmapped by the manager (an icon made of it) since its WM_STATE was
  // last read: a minimise the manager may have undone before the read.
  bool unmappedByManager = false;
  // Shown without the program's activation, and the focus has not left it since.
  bool focusUnasked = false;
  // Places asked of the manager and not yet seen back, oldest first; the
  // place it last gave the window, and whether that was one asked of it.
  std::vector<POINT> asked;
  POINT given{};
  bool givenAsked = false;
  // A move the manager made that the program has not taken yet: the
  // program's old place, kept on the screen until it changes.
  std::optional<RECT> movedFrom;
  // The screen's stack (the root's children, bottom first) when the window
  // was last asked behind its owner, until the manager has it there.
  std::vector<::Window> behindAskedIn;
  ::Window frame = 0;  // the root's child that held it at the last look at the stack
};

// The shown windows by handle, found by their X window too.
class ShownWindows {
 public:
  using Table = std::map<HWND, Shown>;

  // The window's entry, made empty (no X window yet) on first use.
  Shown& operator[](HWND handle) { return table_[handle]; }
  // Null for a window not shown.
  Shown* Find(HWND handle) {
    const auto it = table_.find(handle);
    return it != table_.end() ? &it->second : nullptr;
  }
  // The window shown as the X window `x`, with its handle; null for none of ours.
  Shown* OfX(::Window x, HWND* handle = nullptr) {
    if (x == None) return nullptr;
    for (auto& [h, shown] : table_) {
      if (shown.x != x) continue;
      if (handle != nullptr) *handle = h;
      return &shown;
    }
    return nullptr;
  }
  HWND HandleOfX(::Window x) {
    HWND handle = nullptr;
    return OfX(x, &handle) != nullptr ? handle : nullptr;
  }
  bool Ours(::Window x) { return OfX(x) != nullptr; }

  Table::iterator begin() { return table_.begin(); }
  Table::iterator end() { return table_.end(); }
  Table::iterator erase(Table::iterator it) { return table_.erase(it); }
  void clear() { table_.clear(); }

 private:
  Table table_;
};

}  // namespace w32::presenter
