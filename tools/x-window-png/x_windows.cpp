#include "tools/x-window-png/x_windows.h"

#include <X11/Xutil.h>

#include <cstring>

namespace xwindows {
namespace {

// The presenter's notification-area icons carry the program's tip, often its
// main window's title, as their name; a person looking for that window does
// not mean its tray icon.
bool IsNotificationIcon(Display* display, Window window) {
  XClassHint hint{};
  if (!XGetClassHint(display, window, &hint)) return false;
  const bool icon = hint.res_class != nullptr && std::strcmp(hint.res_class, "KestrelNotificationIcon") == 0;
  if (hint.res_name != nullptr) XFree(hint.res_name);
  if (hint.res_class != nullptr) XFree(hint.res_class);
  return icon;
}

}  // namespace

Window FindNamed(Display* display, Window window, const std::string& name) {
  char* text = nullptr;
  if (XFetchName(display, window, &text) && text != nullptr) {
    const bool same = name == text && !IsNotificationIcon(display, window);
    XFree(text);
    XWindowAttributes attributes;
    if (same && XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable) {
      return window;
    }
  }
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count && found == 0; ++i) found = FindNamed(display, children[i], name);
    if (children != nullptr) XFree(children);
  }
  return found;
}

int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace xwindows
