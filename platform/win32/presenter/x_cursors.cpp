// Cursor handles to X cursors (see x_cursors.h).
#include "presenter/x_cursors.h"

#include <algorithm>
#include <vector>

#include "display/display.h"

#include <X11/cursorfont.h>

namespace w32::presenter {

// Handles that gave no cursor are stored as 0 and have nothing to free.
XCursors::~XCursors() {
  for (auto& [handle, cursor] : made_) {
    if (cursor != 0) XFreeCursor(display_, cursor);
  }
}

::Cursor XCursors::For(HCURSOR cursor) {
  if (cursor == nullptr) return 0;
  auto it = made_.find(cursor);
  if (it != made_.end()) return it->second;
  const ::Cursor made = Make(cursor);
  // A 0 result is cached too, so Make runs once per handle.
  made_[cursor] = made;
  return made;
}

::Cursor XCursors::Make(HCURSOR cursor) {
  const std::optional<w32::display::IconLook> image = w32::display::IconLookOf(cursor);
  if (!image.has_value()) return 0;
  // Listed system ids map to X's font cursors; every other system id gets the arrow.
  if (image->systemId != 0) {
    switch (image->systemId) {
      case 32513: return XCreateFontCursor(display_, XC_xterm);  // IDC_IBEAM
      case 32514: return XCreateFontCursor(display_, XC_watch);  // IDC_WAIT
      case 32649: return XCreateFontCursor(display_, XC_hand2);  // IDC_HAND
      default: return XCreateFontCursor(display_, XC_left_ptr);
    }
  }
  // A program's cursor: its whole square in its colour.
  const int width = std::clamp(image->width, 1, 64), height = std::clamp(image->height, 1, 64);
  // Bytes per bitmap row at one bit a pixel, rounded up: width 10 gives 2.
  const int stride = (width + 7) / 8;
  // All bits set, so source and mask cover the whole square.
  std::vector<char> bits(static_cast<size_t>(stride) * height, static_cast<char>(0xFF));
  const ::Window root = DefaultRootWindow(display_);
  Pixmap source = XCreateBitmapFromData(display_, root, bits.data(), width, height);
  Pixmap mask = XCreateBitmapFromData(display_, root, bits.data(), width, height);
  const uint32_t argb = image->argb;
  XColor fore{};
  // Each 8-bit channel times 0x101 spans X's 16-bit range: 0xFF gives 0xFFFF.
  fore.red = static_cast<unsigned short>(((argb >> 16) & 0xFF) * 0x101);
  fore.green = static_cast<unsigned short>(((argb >> 8) & 0xFF) * 0x101);
  fore.blue = static_cast<unsigned short>((argb & 0xFF) * 0x101);
  fore.flags = DoRed | DoGreen | DoBlue;
  // The same colour for both, so the cursor is one flat square.
  XColor back = fore;
  // The hot spot is kept inside the clamped square.
  const unsigned hotX = static_cast<unsigned>(std::clamp<LONG>(image->hotSpot.x, 0, width - 1));
  const unsigned hotY = static_cast<unsigned>(std::clamp<LONG>(image->hotSpot.y, 0, height - 1));
  const ::Cursor made = XCreatePixmapCursor(display_, source, mask, &fore, &back, hotX, hotY);
  XFreePixmap(display_, source);
  XFreePixmap(display_, mask);
  return made;
}

}  // namespace w32::presenter
