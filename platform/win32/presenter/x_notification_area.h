// The program's notification-area icons on the X display: each docked into
// the desktop's system tray (the freedesktop system-tray protocol over
// XEmbed) while a tray owns the screen's _NET_SYSTEM_TRAY_S<n>
// selection, otherwise in a small notification-area window of our own at the
// screen's bottom-right corner. Each icon is an X window showing the icon and
// naming its tip, with the tip shown beside the pointer while it rests on it;
// the mouse on it goes back to the program as the shell delivers it, double
// clicks made here. Owned by the presenter thread.
#pragma once
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "display/display.h"

// After the Windows headers: Xlib's macros (Status, None, Bool) would change them.
#include <X11/Xlib.h>

namespace w32::presenter {

class XNotificationArea {
 public:
  explicit XNotificationArea(Display* display);
  ~XNotificationArea();
  XNotificationArea(const XNotificationArea&) = delete;
  XNotificationArea& operator=(const XNotificationArea&) = delete;

  // Shows these icons (the program's, in order); true when nothing changed.
  bool Sync(const std::vector<w32::display::NotifyIcon>& icons);
  // Takes an event of its windows or the tray's (a tray starting, the
  // tray ending); false for any other, the root's own included.
  bool Handle(const XEvent& event);
  // The standalone window (0 when the icons are docked or there are none),
  // kept above the program's own windows.
  ::Window Standalone() const { return standalone_; }

 private:
  struct Icon;
  void FindTray();
  void Rebuild();
  void MakeWindow(Icon& icon);
  void DestroyWindow(Icon& icon);
  void LayOutStandalone();
  void Paint(const Icon& icon);
  void PaintPicture(::Window window, GC gc, const std::vector<uint32_t>& argb, int side, int left, int top);
  void Name(const Icon& icon);
  void Mouse(Icon& icon, const XEvent& event);
  void ShowTip(const Icon& icon, int rootX, int rootY);
  void HideTip();
  Icon* IconOf(::Window window);

  Display* display_;
  int screen_;
  ::Window root_;
  Atom selection_, opcode_, tray_started_, xembed_info_;
  ::Window tray_ = 0;        // the tray's window (its selection's owner), 0 when none runs
  ::Window standalone_ = 0;  // ours when no tray docks the icons
  ::Window tip_ = 0;
  std::vector<std::unique_ptr<Icon>> icons_;
  bool rebuild_ = false;  // the tray came or went: every icon moves
};

}  // namespace w32::presenter
