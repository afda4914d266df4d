// A tiny system-tray manager for the notification-area tests, as a desktop's
// panel runs one: it owns the screen's _NET_SYSTEM_TRAY_S0 selection on a
// window of its own (shown at a place the test gives), announces itself on
// the root window, and docks the icons asked of it (reparented into its
// window, side by side, 22 pixels square, mapped as their XEmbed info asks).
// Kept apart from the Windows headers (X's macros clash with them).
#pragma once
#include <string>
#include <vector>

namespace ktest {

class XTrayManager {
 public:
  XTrayManager(const std::string& display, int x, int y);
  ~XTrayManager();  // its connection closes: the selection and its window go
  XTrayManager(const XTrayManager&) = delete;
  XTrayManager& operator=(const XTrayManager&) = delete;
  bool ok() const { return window_ != 0; }
  unsigned long window() const { return window_; }
  // Serves dock requests until a window of that name is docked and shown
  // (60 s of the host's time at most); the docked window, 0 when none came.
  unsigned long WaitDocked(const std::string& name);
  // How many dock requests it served.
  int requests() const { return requests_; }

 private:
  void Serve(int timeoutMs);
  void* display_ = nullptr;
  unsigned long window_ = 0;
  int requests_ = 0;
  int next_ = 0;
};

}  // namespace ktest
