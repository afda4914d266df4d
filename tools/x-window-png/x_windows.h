// Windows of an X display found by name, as a person looking at the screen
// would find them: only viewable ones count.
#pragma once
#include <X11/Xlib.h>

#include <string>

namespace xwindows {

// A viewable window of that name, searched below `window`, other than a
// notification-area icon; 0 when none.
Window FindNamed(Display* display, Window window, const std::string& name);
// An X error handler that drops the error (a window may go between calls).
int IgnoreErrors(Display* display, XErrorEvent* error);

}  // namespace xwindows
