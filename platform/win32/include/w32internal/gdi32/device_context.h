// Device contexts: memory DCs drawing into their selected bitmap, window DCs
// drawing into their top-level window's surface, and the screen DC, which
// answers questions but draws nowhere. A Canvas is one drawing call's cairo
// context on the DC's target, clipped and placed.
#pragma once
#include <optional>

#include "w32internal/gdi32/gdi_objects.h"

namespace w32::gdi {

struct DcState {
  HGDIOBJ penHandle = nullptr, brushHandle = nullptr, fontHandle = nullptr, bitmapHandle = nullptr;
  std::shared_ptr<Pen> pen;
  std::shared_ptr<Brush> brush;
  std::shared_ptr<Font> font;
  std::shared_ptr<Bitmap> bitmap;  // memory DCs
  COLORREF textColor = RGB(0, 0, 0);
  COLORREF bkColor = RGB(255, 255, 255);
  int bkMode = OPAQUE;
  POINT current{};
  POINT viewport{};
  bool clipped = false;
  std::shared_ptr<Region> clip;  // device coordinates, when clipped
};

struct Dc : GdiObject {
  Dc() : GdiObject(Kind::Dc) {}
  bool memory = false;
  HWND window = nullptr;  // window DCs
  bool wholeWindow = false;
  std::optional<RECT> paintArea;  // a paint DC draws only where the update was
  DcState state;
  std::vector<DcState> saved;
};

std::shared_ptr<Dc> LookupDc(HDC dc);
HDC CreateWindowDc(HWND window, const RECT* paintArea);

// One drawing call on a DC. `ok()` is false when the DC is bad (the call
// fails); a DC with nothing to draw on (the screen) gives an empty canvas.
class Canvas {
 public:
  explicit Canvas(HDC dc);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  bool ok() const { return dc_ != nullptr; }
  // Null when there is nothing to draw on or everything is clipped away.
  cairo_t* cr() const { return cr_; }
  Dc& dc() { return *dc_; }
  Bitmap* target() const { return target_.get(); }
  // Logical to surface coordinates, and the clip in surface coordinates.
  POINT offset() const { return offset_; }
  const pixman_region32_t* clip() const { return &clip_; }

 private:
  std::shared_ptr<Dc> dc_;
  std::shared_ptr<Bitmap> target_;
  std::unique_lock<std::recursive_mutex> drawing_;
  cairo_t* cr_ = nullptr;
  POINT offset_{};
  pixman_region32_t clip_;
};

// The whole drawable area of a DC in surface coordinates, before its own clip.
bool TargetOf(Dc& dc, std::shared_ptr<Bitmap>* bitmap, POINT* origin, pixman_region32_t* area);

}  // namespace w32::gdi
