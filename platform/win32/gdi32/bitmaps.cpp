// Bitmaps: compatible bitmaps and DIB sections (32 bits, bottom-up when the
// height is positive, rows of width * 4 bytes), and the pixel transfers
// between DCs: BitBlt with the raster operations callers use, StretchBlt,
// PatBlt, GetPixel and SetPixel.
#include <algorithm>
#include <cstring>

#include "w32internal/gdi32/device_context.h"

using namespace w32::gdi;

namespace {

// Where a DC's pixels are, for reading: its bitmap and its offset in it.
struct Source {
  std::shared_ptr<Bitmap> bitmap;
  POINT offset{};
};

bool SourceOf(HDC handle, Source* source) {
  std::shared_ptr<Dc> dc = LookupDc(handle);
  if (dc == nullptr) return false;
  pixman_region32_t area;
  POINT origin{};
  if (!TargetOf(*dc, &source->bitmap, &origin, &area)) return false;
  pixman_region32_fini(&area);
  source->offset = {origin.x + dc->state.viewport.x, origin.y + dc->state.viewport.y};
  return true;
}

uint32_t Apply(DWORD rop, uint32_t dest, uint32_t source) {
  switch (rop) {
    case SRCAND: return 0xFF000000u | (dest & source);
    case SRCPAINT: return 0xFF000000u | (dest | source);
    case SRCINVERT: return 0xFF000000u | ((dest ^ source) & 0xFFFFFF);
    default: return source;
  }
}

// Each pixel of the clipped destination rectangle from `pick(x, y)` (surface coordinates).
template <typename Pick>
void ForEachPixel(Canvas& canvas, int x, int y, int width, int height, Pick pick) {
  Bitmap& target = *canvas.target();
  const POINT o = canvas.offset();
  // Past the largest surface nothing is drawn: clamped, the sums cannot overflow.
  auto clamp = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, -0x8000000, 0x8000000)); };
  const int left = clamp(int64_t{x} + o.x), top = clamp(int64_t{y} + o.y);
  const int right = clamp(int64_t{left} + width), bottom = clamp(int64_t{top} + height);
  pixman_region32_t area;
  pixman_region32_init_rect(&area, left, top, static_cast<unsigned>(std::max(0, right - left)),
                            static_cast<unsigned>(std::max(0, bottom - top)));
  pixman_region32_intersect(&area, &area, const_cast<pixman_region32_t*>(canvas.clip()));
  cairo_surface_flush(target.surface);
  int count = 0;
  const pixman_box32_t* boxes = pixman_region32_rectangles(&area, &count);
  for (int i = 0; i < count; ++i) {
    for (int py = boxes[i].y1; py < boxes[i].y2; ++py) {
      for (int px = boxes[i].x1; px < boxes[i].x2; ++px) pick(px, py, target.At(px, py));
    }
  }
  cairo_surface_mark_dirty(target.surface);
  pixman_region32_fini(&area);
}

}  // namespace

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
  if (dc != nullptr && LookupDc(dc) == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  std::shared_ptr<Bitmap> bitmap = NewBitmap(width, height, false);
  if (bitmap == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return static_cast<HBITMAP>(Insert(bitmap));
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitCount, const void* bits) {
  if (planes != 1 || bitCount != 32) {  // the only depth the stand-in keeps
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::shared_ptr<Bitmap> bitmap = NewBitmap(width, height, false);
  if (bitmap == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (bits != nullptr) std::memcpy(bitmap->Bits(), bits, bitmap->pixels.size() * 4);
  return static_cast<HBITMAP>(Insert(bitmap));
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD) {
  if (bits != nullptr) *bits = nullptr;
  if (info == nullptr || usage != DIB_RGB_COLORS || section != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biPlanes != 1 || h.biBitCount != 32 || h.biCompression != BI_RGB ||
      h.biHeight == 0 || h.biHeight == INT32_MIN) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::shared_ptr<Bitmap> bitmap = NewBitmap(h.biWidth, h.biHeight > 0 ? h.biHeight : -h.biHeight, h.biHeight > 0);
  if (bitmap == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  bitmap->dibSection = true;
  if (bits != nullptr) *bits = bitmap->Bits();
  return static_cast<HBITMAP>(Insert(bitmap));
}

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, DWORD rop) {
  if (rop == BLACKNESS || rop == WHITENESS || rop == PATCOPY) return PatBlt(dest, x, y, width, height, rop);
  if (rop != SRCCOPY && rop != SRCAND && rop != SRCPAINT && rop != SRCINVERT) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Source from;
  if (!SourceOf(source, &from)) {
    if (LookupDc(source) == nullptr) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    return TRUE;  // the screen gives nothing to copy
  }
  Canvas canvas(dest);
  if (!canvas.ok()) return FALSE;
  if (canvas.cr() == nullptr || width <= 0 || height <= 0) return TRUE;
  Bitmap& src = *from.bitmap;
  cairo_surface_flush(src.surface);
  // A copy first when both sides are the same pixels (an overlapping scroll).
  std::vector<uint32_t> copy;
  const bool same = &src == canvas.target();
  if (same) copy = src.pixels;
  const POINT o = canvas.offset();
  const int64_t dx = int64_t{sourceX} + from.offset.x - (int64_t{x} + o.x);
  const int64_t dy = int64_t{sourceY} + from.offset.y - (int64_t{y} + o.y);
  ForEachPixel(canvas, x, y, width, height, [&](int px, int py, uint32_t& pixel) {
    const int64_t sx64 = px + dx, sy64 = py + dy;
    if (sx64 < 0 || sy64 < 0 || sx64 >= src.width || sy64 >= src.height) return;  // outside the source: left as it was
    const int sx = static_cast<int>(sx64), sy = static_cast<int>(sy64);
    const uint32_t value = same ? copy[static_cast<size_t>(src.bottomUp ? src.height - 1 - sy : sy) * src.width + sx]
                                : src.At(sx, sy);
    pixel = Apply(rop, pixel, value);
  });
  canvas.target()->Drawn();
  return TRUE;
}

BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, int sourceWidth,
                int sourceHeight, DWORD rop) {
  if (width == sourceWidth && height == sourceHeight) {
    return BitBlt(dest, x, y, width, height, source, sourceX, sourceY, rop);
  }
  if (rop != SRCCOPY || sourceWidth == 0 || sourceHeight == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Source from;
  if (!SourceOf(source, &from)) return LookupDc(source) != nullptr;
  Canvas canvas(dest);
  if (!canvas.ok()) return FALSE;
  cairo_t* cr = canvas.cr();
  if (cr == nullptr) return TRUE;
  cairo_surface_flush(from.bitmap->surface);
  cairo_save(cr);
  cairo_rectangle(cr, x, y, width, height);
  cairo_clip(cr);
  cairo_translate(cr, x, y);
  cairo_scale(cr, static_cast<double>(width) / sourceWidth, static_cast<double>(height) / sourceHeight);
  cairo_set_source_surface(cr, from.bitmap->surface, -(sourceX + from.offset.x), -(sourceY + from.offset.y));
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
  return TRUE;
}

BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop) {
  Canvas canvas(dc);
  if (!canvas.ok()) return FALSE;
  cairo_t* cr = canvas.cr();
  if (cr == nullptr) return TRUE;
  COLORREF color;
  switch (rop) {
    case BLACKNESS: color = RGB(0, 0, 0); break;
    case WHITENESS: color = RGB(255, 255, 255); break;
    case PATCOPY: {
      const auto& brush = canvas.dc().state.brush;
      if (brush == nullptr || brush->hollow) return TRUE;
      color = brush->color;
      break;
    }
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
  }
  cairo_rectangle(cr, x, y, width, height);
  SetSource(cr, color);
  cairo_fill(cr);
  return TRUE;
}

COLORREF GetPixel(HDC dc, int x, int y) {
  Source from;
  if (!SourceOf(dc, &from)) return CLR_INVALID;
  const int64_t sx = int64_t{x} + from.offset.x, sy = int64_t{y} + from.offset.y;
  Bitmap& b = *from.bitmap;
  if (sx < 0 || sy < 0 || sx >= b.width || sy >= b.height) return CLR_INVALID;
  cairo_surface_flush(b.surface);
  return ColorOf(b.At(static_cast<int>(sx), static_cast<int>(sy)));
}

COLORREF SetPixel(HDC dc, int x, int y, COLORREF color) {
  Canvas canvas(dc);
  if (!canvas.ok() || canvas.cr() == nullptr) return CLR_INVALID;
  COLORREF set = CLR_INVALID;
  ForEachPixel(canvas, x, y, 1, 1, [&](int, int, uint32_t& pixel) {
    pixel = PixelOf(color);
    set = color & 0xFFFFFF;
  });
  return set;
}
