#include "presenter/x_window_icon.h"

#include <algorithm>

#include <X11/Xatom.h>

namespace w32::presenter {

std::vector<uint32_t> ScaledIconPixels(const w32::display::CursorLook& look, int width, int height) {
  width = std::max(width, 1), height = std::max(height, 1);
  std::vector<uint32_t> out(static_cast<size_t>(width) * height, look.argb);
  const bool picture = look.width > 0 && look.height > 0 &&
                       look.pixels.size() == static_cast<size_t>(look.width) * look.height;
  if (!picture) return out;
  for (int y = 0; y < height; ++y) {
    const int from = y * look.height / height;
    for (int x = 0; x < width; ++x) {
      out[static_cast<size_t>(y) * width + x] = look.pixels[static_cast<size_t>(from) * look.width + x * look.width / width];
    }
  }
  return out;
}

void SetNetWmIcon(Display* display, ::Window window, HICON icon) {
  const Atom property = XInternAtom(display, "_NET_WM_ICON", False);
  const std::optional<w32::display::CursorLook> look =
      icon != nullptr ? w32::display::CursorLookOf(icon) : std::nullopt;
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
