// The gallery's exhibits: each draws one part of the drawing layer into its
// own cell of the window. A new exhibit is one more row in the table.
#pragma once
#include <windows.h>

namespace gallery {

struct Exhibit {
  const char* caption;
  void (*draw)(HDC dc, const RECT& cell);
};

extern const Exhibit kExhibits[];
extern const int kExhibitCount;

// A font of `points` for the screen's DPI, as the application sizes its fonts.
HFONT PointFont(const char* face, int points, bool bold = false);

}  // namespace gallery
