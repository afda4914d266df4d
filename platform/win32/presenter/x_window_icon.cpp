/*
 * Turns an icon into X pixel data. ScaledIconPixels box-filters the look's ARGB words to a
 * requested size, or fills the look's colour when it has no usable picture. SetNetWmIcon gets the
 * HICON's look and passes it through ScaledIconPixels at its own size. It then writes width,
 * height and pixels as a CARDINAL property, deleting the property when there is no icon or no
 * size.
 */
#include "presenter/x_window_icon.h"

#include <algorithm>

#include <X11/Xatom.h>

namespace w32::presenter {

std::vector<uint32_t> ScaledIconPixels(const w32::display::IconLook& look, int width, int height) {
  // Sizes below 1 are raised to 1, so the buffer is never empty.
  width = std::max(width, 1), height = std::max(height, 1);
  std::vector<uint32_t> out(static_cast<size_t>(width) * height, look.argb);
  // A pixel count that disagrees with width times height counts as no picture, leaving the flat
  // fill.
  const bool picture = look.width > 0 && look.height > 0 &&
                       look.pixels.size() == static_cast<size_t>(look.width) * look.height;
  if (!picture) return out;
  // Each pixel the average of the source pixels it covers (colours weighted
  // by their alpha), so a picture made smaller keeps its thin lines.
  for (int y = 0; y < height; ++y) {
    // Each output row covers source rows [top, bottom), at least one: scaling 32 rows to 16, row 3
    // covers rows 6 and 7.
    const int top = y * look.height / height, bottom = std::max(top + 1, (y + 1) * look.height / height);
    for (int x = 0; x < width; ++x) {
      const int left = x * look.width / width, right = std::max(left + 1, (x + 1) * look.width / width);
      uint64_t a = 0, r = 0, g = 0, b = 0, n = 0;
      for (int sy = top; sy < bottom; ++sy) {
        for (int sx = left; sx < right; ++sx) {
          const uint32_t p = look.pixels[static_cast<size_t>(sy) * look.width + sx], pa = p >> 24;
          a += pa, r += ((p >> 16) & 0xFF) * pa, g += ((p >> 8) & 0xFF) * pa, b += (p & 0xFF) * pa, ++n;
        }
      }
      // `n` is at least 1 because every box has a pixel; alpha is rounded to nearest.
      const uint32_t alpha = static_cast<uint32_t>((a + n / 2) / n);
      // A fully transparent box gets colour 0 instead of a division by zero.
      auto colour = [a](uint64_t sum) { return a == 0 ? 0u : static_cast<uint32_t>((sum + a / 2) / a); };
      out[static_cast<size_t>(y) * width + x] = alpha << 24 | colour(r) << 16 | colour(g) << 8 | colour(b);
    }
  }
  return out;
}

void SetNetWmIcon(Display* display, ::Window window, HICON icon) {
  const Atom property = XInternAtom(display, "_NET_WM_ICON", False);
  const std::optional<w32::display::IconLook> look =
      icon != nullptr ? w32::display::IconLookOf(icon) : std::nullopt;
  if (!look.has_value() || look->width <= 0 || look->height <= 0) {
    XDeleteProperty(display, window, property);
    return;
  }
  // Width, height, then the rows; format 32 data travels as longs in Xlib.
  const std::vector<uint32_t> pixels = ScaledIconPixels(*look, look->width, look->height);
  std::vector<unsigned long> data;
  data.reserve(pixels.size() + 2);
  data.push_back(static_cast<unsigned long>(look->width));
  data.push_back(static_cast<unsigned long>(look->height));
  for (uint32_t p : pixels) data.push_back(p);
  XChangeProperty(display, window, property, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
}

}  // namespace w32::presenter
