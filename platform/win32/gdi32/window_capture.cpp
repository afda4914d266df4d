// Screenshots of windows for tests and tools: a window's pixels cut from its
// top-level surface, written as PNG (cairo's writer), and PNG files read back.
#include <w32sim/screen.h>

#include <cstring>

#include "w32internal/gdi32/gdi_objects.h"
#include "w32internal/gdi32/window_surfaces.h"

using namespace w32::gdi;

bool w32sim::CaptureWindow(HWND window, WindowImage* image) {
  if (image == nullptr) return false;
  WindowTarget target;
  if (!ResolveWindowTarget(window, &target)) return false;
  const RECT& a = target.area;
  image->width = std::max<LONG>(0, a.right - a.left);
  image->height = std::max<LONG>(0, a.bottom - a.top);
  image->pixels.assign(static_cast<size_t>(image->width) * image->height, 0);
  Bitmap& surface = *target.surface;
  std::lock_guard<std::recursive_mutex> drawing(surface.drawing);
  cairo_surface_flush(surface.surface);
  for (int y = 0; y < image->height; ++y) {
    std::memcpy(image->pixels.data() + static_cast<size_t>(y) * image->width, surface.Row(a.top + y) + a.left,
                static_cast<size_t>(image->width) * 4);
  }
  return true;
}

bool w32sim::SaveWindowPng(HWND window, const std::string& path) {
  WindowImage image;
  if (!CaptureWindow(window, &image) || image.width == 0 || image.height == 0) return false;
  cairo_surface_t* surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(image.pixels.data()),
                                                                 CAIRO_FORMAT_ARGB32, image.width, image.height,
                                                                 image.width * 4);
  const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

bool w32sim::LoadPng(const std::string& path, WindowImage* image) {
  cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
  const bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
  if (ok) {
    cairo_surface_t* argb = surface;
    image->width = cairo_image_surface_get_width(surface);
    image->height = cairo_image_surface_get_height(surface);
    image->pixels.assign(static_cast<size_t>(image->width) * image->height, 0);
    const bool opaque = cairo_image_surface_get_format(argb) == CAIRO_FORMAT_RGB24;
    const int stride = cairo_image_surface_get_stride(argb);
    const unsigned char* data = cairo_image_surface_get_data(argb);
    for (int y = 0; y < image->height; ++y) {
      for (int x = 0; x < image->width; ++x) {
        uint32_t p;
        std::memcpy(&p, data + static_cast<size_t>(y) * stride + x * 4, 4);
        image->pixels[static_cast<size_t>(y) * image->width + x] = opaque ? (p | 0xFF000000u) : p;
      }
    }
  }
  cairo_surface_destroy(surface);
  return ok;
}

size_t w32sim::LiveGdiObjectCount() { return LiveObjectCount(); }
