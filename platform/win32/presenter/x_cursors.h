// The X cursor shown for a cursor handle: the system's own shapes as X's
// standard cursors, a program's cursor (a flat image) as a pixmap cursor of
// its size, colour and hot spot. Made once per handle on the presenter's
// connection and freed with it.
#pragma once
#include <windows.h>

#include <map>

// After the Windows headers: Xlib's macros (Status, None, Bool) would change them.
#include <X11/Xlib.h>

namespace w32::presenter {

class XCursors {
 public:
  explicit XCursors(Display* display) : display_(display) {}
  ~XCursors();
  XCursors(const XCursors&) = delete;
  XCursors& operator=(const XCursors&) = delete;
  // 0 (X's None: the parent's cursor) for no handle or one that is not a cursor.
  ::Cursor For(HCURSOR cursor);

 private:
  ::Cursor Make(HCURSOR cursor);
  Display* display_;
  std::map<HCURSOR, ::Cursor> made_;
};

}  // namespace w32::presenter
