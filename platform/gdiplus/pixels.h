// An image's pixels: a cairo surface of premultiplied ARGB, which is what
// cairo draws from and into; colours go in and out unpremultiplied.
#pragma once
#include <cairo.h>
#include <gdiplus.h>

#include "w32internal/gdi32/bmp_file.h"

namespace Gdiplus::detail {

struct Pixels {
  Pixels(int width, int height, PixelFormat format);
  ~Pixels();
  Pixels(const Pixels&) = delete;
  Pixels& operator=(const Pixels&) = delete;
  bool ok() const { return cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS; }
  // 0xAARRGGBB, unpremultiplied.
  ARGB Get(int x, int y) const;
  void Set(int x, int y, ARGB color);
  void From(const w32::gdi::DecodedImage& image);
  static std::shared_ptr<Pixels> Of(Image* image) { return image == nullptr ? nullptr : image->pixels_; }

  int width;
  int height;
  PixelFormat format;
  cairo_surface_t* surface;
};

ARGB Premultiply(ARGB color);
ARGB Unpremultiply(uint32_t pixel);

}  // namespace Gdiplus::detail
