// The GDI object table: pens, brushes, fonts, bitmaps (each a cairo image
// surface over its own pixels), regions (pixman) and device contexts, behind
// handles of their own kind. Stock objects are made once and never deleted.
#pragma once
#include <cairo.h>
#include <pixman.h>
#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace w32::gdi {

enum class Kind { Pen, Brush, Font, Bitmap, Region, Dc };

struct GdiObject {
  explicit GdiObject(Kind kind) : kind(kind) {}
  virtual ~GdiObject() = default;
  GdiObject(const GdiObject&) = delete;
  GdiObject& operator=(const GdiObject&) = delete;
  const Kind kind;
  bool stock = false;
};

struct Pen : GdiObject {
  Pen() : GdiObject(Kind::Pen) {}
  int style = PS_SOLID;
  int width = 1;
  COLORREF color = 0;
};

struct Brush : GdiObject {
  Brush() : GdiObject(Kind::Brush) {}
  bool hollow = false;
  COLORREF color = 0;
};

struct Font : GdiObject {
  Font() : GdiObject(Kind::Font) {}
  LOGFONTA logFont{};
};

// 32-bit pixels, 0xAARRGGBB in memory order B, G, R, A as a DIB holds them.
// A bottom-up DIB keeps its rows as the caller sees them; cairo walks them
// top-down with a negative stride.
struct Bitmap : GdiObject {
  Bitmap(int width, int height, bool bottomUp);
  ~Bitmap() override;
  int width;
  int height;
  int stride;  // bytes per row, always width * 4
  bool bottomUp;
  bool dibSection = false;
  std::vector<uint32_t> pixels;
  cairo_surface_t* surface = nullptr;
  // Counts drawing into it, so a presenter knows when to show it again; the
  // lock is held while a drawing call writes it or a reader copies it out.
  std::atomic<uint64_t> generation{0};
  std::recursive_mutex drawing;
  // A window's surface: the screen shows it, so drawing wakes the presenter.
  bool onScreen = false;
  // Drawing changed it.
  void Drawn();
  // The pixel memory as the caller addresses it (bottom row first when bottom-up).
  void* Bits() { return pixels.data(); }
  uint32_t* Row(int y) { return pixels.data() + static_cast<size_t>(bottomUp ? height - 1 - y : y) * width; }
  uint32_t& At(int x, int y) { return Row(y)[x]; }
};

struct Region : GdiObject {
  Region();
  ~Region() override;
  pixman_region32_t region;
};

struct Dc;

// ---- The table (each call takes its lock) ----
HGDIOBJ Insert(std::shared_ptr<GdiObject> object);
std::shared_ptr<GdiObject> Lookup(HGDIOBJ handle);
template <typename T>
std::shared_ptr<T> LookupAs(HGDIOBJ handle, Kind kind) {
  std::shared_ptr<GdiObject> object = Lookup(handle);
  if (object == nullptr || object->kind != kind) return nullptr;
  return std::static_pointer_cast<T>(object);
}
// False when not in the table.
bool Remove(HGDIOBJ handle);
size_t LiveObjectCount();

std::shared_ptr<Bitmap> NewBitmap(int width, int height, bool bottomUp);
// A brush handle, stock object or system colour index + 1, as FillRect takes it.
std::shared_ptr<Brush> ResolveBrush(HBRUSH brush);

// Pixel conversions: COLORREF is 0x00BBGGRR, a surface pixel opaque 0xFFRRGGBB.
inline uint32_t PixelOf(COLORREF color) {
  return 0xFF000000u | ((color & 0xFF) << 16) | (color & 0xFF00) | ((color >> 16) & 0xFF);
}
inline COLORREF ColorOf(uint32_t pixel) {
  return ((pixel >> 16) & 0xFF) | (pixel & 0xFF00) | ((pixel & 0xFF) << 16);
}
inline void SetSource(cairo_t* cr, COLORREF color) {
  cairo_set_source_rgb(cr, GetRValue(color) / 255.0, GetGValue(color) / 255.0, GetBValue(color) / 255.0);
}

}  // namespace w32::gdi
