#include "tools/x-window-png/x_windows.h"

namespace xwindows {

Window FindNamed(Display* display, Window window, const std::string& name) {
  char* text = nullptr;
  if (XFetchName(display, window, &text) && text != nullptr) {
    const bool same = name == text;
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
