// Device contexts: making and releasing them, selecting objects, the
// attributes text and shapes use, saved states, and the Canvas every drawing
// call draws through.
#include "w32internal/gdi32/device_context.h"

#include <utility>

#include "w32internal/gdi32/regions.h"
#include "w32internal/gdi32/window_surfaces.h"

namespace w32::gdi {
namespace {

// Each object is stored twice: as its handle, which GetCurrentObject and SelectObject return, and
// as the looked-up object that drawing uses.
void SelectDefaults(DcState& state) {
  state.penHandle = GetStockObject(BLACK_PEN);
  state.brushHandle = GetStockObject(WHITE_BRUSH);
  state.fontHandle = GetStockObject(SYSTEM_FONT);
  state.pen = LookupAs<Pen>(state.penHandle, Kind::Pen);
  state.brush = LookupAs<Brush>(state.brushHandle, Kind::Brush);
  state.font = LookupAs<Font>(state.fontHandle, Kind::Font);
}

// A single 1x1 bitmap is shared by every new memory DC. It is allocated once and never freed, so
// it outlives static destruction.
std::shared_ptr<Bitmap>& OneByOne() {
  static auto* bitmap = new std::shared_ptr<Bitmap>(NewBitmap(1, 1, false));
  return *bitmap;
}

}  // namespace

std::shared_ptr<Dc> LookupDc(HDC dc) { return LookupAs<Dc>(dc, Kind::Dc); }

// paintArea, when given, is in window coordinates. TargetOf later intersects the drawable area
// with it.
HDC CreateWindowDc(HWND window, const RECT* paintArea) {
  auto dc = std::make_shared<Dc>();
  dc->window = window;
  if (paintArea != nullptr) dc->paintArea = *paintArea;
  SelectDefaults(dc->state);
  return static_cast<HDC>(Insert(dc));
}

// On every path that returns true, area has been initialised and the caller must finalize it. On
// the false paths it is left untouched.
bool TargetOf(Dc& dc, std::shared_ptr<Bitmap>* bitmap, POINT* origin, pixman_region32_t* area) {
  if (dc.memory) {
    *bitmap = dc.state.bitmap;
    *origin = {0, 0};
    if (*bitmap == nullptr) return false;
    // A memory DC may draw anywhere on its selected bitmap, at origin 0,0.
    pixman_region32_init_rect(area, 0, 0, (*bitmap)->width, (*bitmap)->height);
    return true;
  }
  if (dc.window == nullptr) return false;  // the screen: nothing to draw on
  WindowTarget target;
  // When the window has no surface to draw on, the call fails with no area set.
  if (!ResolveWindowTarget(dc.window, &target)) return false;
  *bitmap = target.surface;
  *origin = target.origin;
  // A hidden child is not on the screen: what it draws (a hidden page's
  // control through GetDC) must not land on the windows shown in its place.
  if (target.hidden) {
    // The region is empty but the call still succeeds, so callers set up a Canvas that draws
    // nothing.
    pixman_region32_init(area);
    return true;
  }
  pixman_region32_init_rect(area, target.area.left, target.area.top, target.area.right - target.area.left,
                            target.area.bottom - target.area.top);
  // The rectangles in excluded are cut out of the area one by one.
  for (const RECT& r : target.excluded) {
    pixman_region32_t hole;
    pixman_region32_init_rect(&hole, r.left, r.top, r.right - r.left, r.bottom - r.top);
    pixman_region32_subtract(area, area, &hole);
    pixman_region32_fini(&hole);
  }
  pixman_region32_t shape;
  pixman_region32_init(&shape);
  if (WindowRegionOf(target.top, &shape)) {
    // The top-level window's region, placed at its corner in the surface.
    pixman_region32_intersect(area, area, &shape);
  }
  if (dc.window != target.top && WindowRegionOf(dc.window, &shape)) {  // a child's own region
    // A child's region is in the child's own coordinates, so it is moved to the child's origin in
    // the surface first.
    pixman_region32_translate(&shape, origin->x, origin->y);
    pixman_region32_intersect(area, area, &shape);
  }
  pixman_region32_fini(&shape);
  if (dc.paintArea) {
    const RECT& p = *dc.paintArea;
    // The paint area is likewise window-relative and is shifted by the origin.
    pixman_region32_intersect_rect(area, area, origin->x + p.left, origin->y + p.top, p.right - p.left,
                                   p.bottom - p.top);
  }
  return true;
}

// If the handle is invalid, the Canvas keeps an empty clip and no cairo context, and it sets
// ERROR_INVALID_HANDLE.
Canvas::Canvas(HDC handle) : dc_(LookupDc(handle)) {
  pixman_region32_init(&clip_);
  if (dc_ == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return;
  }
  POINT origin{};
  // TargetOf initialises the region itself, so clip_ is finalized first. On failure it is set up
  // again, so the destructor's fini stays balanced.
  pixman_region32_fini(&clip_);
  if (!TargetOf(*dc_, &target_, &origin, &clip_)) {
    pixman_region32_init(&clip_);
    target_ = nullptr;
    return;
  }
  const DcState& s = dc_->state;
  if (s.clipped && s.clip != nullptr) {
    pixman_region32_t own;
    pixman_region32_init(&own);
    // The DC's own clip is copied before translation, so the region stored in the DC keeps its
    // window coordinates.
    pixman_region32_copy(&own, &s.clip->region);
    pixman_region32_translate(&own, origin.x, origin.y);
    pixman_region32_intersect(&clip_, &clip_, &own);
    pixman_region32_fini(&own);
  }
  // Both the window's place in the surface and the viewport origin shift drawing coordinates. The
  // clip stays in surface coordinates because it is applied before the translate.
  offset_ = {origin.x + s.viewport.x, origin.y + s.viewport.y};
  // With nothing to draw on, no lock is taken and cr_ stays null. The destructor then only frees
  // the clip.
  if (!pixman_region32_not_empty(&clip_)) return;
  // The target's recursive lock is held for the Canvas's lifetime, so the same thread may nest
  // Canvases on one surface.
  drawing_ = std::unique_lock<std::recursive_mutex>(target_->drawing);
  cairo_surface_mark_dirty(target_->surface);  // the caller may have written the bits
  cr_ = cairo_create(target_->surface);
  int count = 0;
  const pixman_box32_t* boxes = pixman_region32_rectangles(&clip_, &count);
  // The clip is built as the union of the region's boxes, all given in surface coordinates.
  for (int i = 0; i < count; ++i) {
    cairo_rectangle(cr_, boxes[i].x1, boxes[i].y1, boxes[i].x2 - boxes[i].x1, boxes[i].y2 - boxes[i].y1);
  }
  cairo_clip(cr_);
  cairo_translate(cr_, offset_.x, offset_.y);
  cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
}

// The context is destroyed before the surface is flushed, and then Drawn is called on the target.
// The drawing lock is released afterwards, when the member is destroyed.
Canvas::~Canvas() {
  if (cr_ != nullptr) {
    cairo_destroy(cr_);
    cairo_surface_flush(target_->surface);
    target_->Drawn();
  }
  pixman_region32_fini(&clip_);
}

}  // namespace w32::gdi

using namespace w32::gdi;

HDC CreateCompatibleDC(HDC dc) {
  // A null dc is accepted. A non-null dc is only checked for validity; the new DC does not depend
  // on it.
  if (dc != nullptr && LookupDc(dc) == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto memory = std::make_shared<Dc>();
  memory->memory = true;
  SelectDefaults(memory->state);
  // bitmapHandle stays null here. SelectObject and GetCurrentObject rely on that to recognise the
  // shared starting bitmap.
  memory->state.bitmap = OneByOne();
  return static_cast<HDC>(Insert(memory));
}

BOOL DeleteDC(HDC dc) {
  if (LookupDc(dc) == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The handle's validity was checked first, so an unknown handle sets ERROR_INVALID_HANDLE.
  return Remove(dc) ? TRUE : FALSE;
}

// Returns the handle of the object of the same kind that was selected before. For a region, it
// returns SelectClipRgn's result cast to a handle.
HGDIOBJ SelectObject(HDC handle, HGDIOBJ object) {
  std::shared_ptr<Dc> dc = LookupDc(handle);
  std::shared_ptr<GdiObject> item = Lookup(object);
  if (dc == nullptr || item == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  DcState& s = dc->state;
  HGDIOBJ previous = nullptr;
  switch (item->kind) {
    case Kind::Pen:
      previous = s.penHandle;
      s.penHandle = object;
      s.pen = std::static_pointer_cast<Pen>(item);
      return previous;
    case Kind::Brush:
      previous = s.brushHandle;
      s.brushHandle = object;
      s.brush = std::static_pointer_cast<Brush>(item);
      return previous;
    case Kind::Font:
      previous = s.fontHandle;
      s.fontHandle = object;
      s.font = std::static_pointer_cast<Font>(item);
      return previous;
    case Kind::Bitmap:
      // A window DC refuses bitmaps by returning null, and it sets no error code.
      if (!dc->memory) return nullptr;  // only memory DCs take bitmaps
      previous = s.bitmapHandle;
      s.bitmapHandle = object;
      s.bitmap = std::static_pointer_cast<Bitmap>(item);
      // The 1x1 bitmap a memory DC starts with has no handle of its own.
      return previous != nullptr ? previous : object;
    case Kind::Region: {
      const int result = SelectClipRgn(handle, static_cast<HRGN>(object));
      return reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(result));
    }
    // A DC handle cannot be selected, so it falls through to the error below.
    case Kind::Dc: break;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

HGDIOBJ GetCurrentObject(HDC handle, UINT type) {
  std::shared_ptr<Dc> dc = LookupDc(handle);
  if (dc == nullptr) return nullptr;
  switch (type) {
    case OBJ_PEN: return dc->state.penHandle;
    case OBJ_BRUSH: return dc->state.brushHandle;
    case OBJ_FONT: return dc->state.fontHandle;
    // This is null for a memory DC that still holds its starting 1x1 bitmap.
    case OBJ_BITMAP: return dc->state.bitmapHandle;
    default: return nullptr;
  }
}

int SaveDC(HDC handle) {
  std::shared_ptr<Dc> dc = LookupDc(handle);
  if (dc == nullptr) return 0;
  // The copy shares the pen, brush, font and bitmap objects. Only the clip is duplicated.
  DcState copy = dc->state;
  if (copy.clip != nullptr) {  // the saved clip must not follow later changes
    auto region = std::make_shared<Region>();
    pixman_region32_copy(&region->region, &copy.clip->region);
    copy.clip = region;
  }
  dc->saved.push_back(copy);
  // The return value is the 1-based level of the new entry, for use with RestoreDC.
  return static_cast<int>(dc->saved.size());
}

BOOL RestoreDC(HDC handle, int saved) {
  std::shared_ptr<Dc> dc = LookupDc(handle);
  if (dc == nullptr) return FALSE;
  const int depth = static_cast<int>(dc->saved.size());
  // With 3 saved states, -1 picks level 3 and -2 picks level 2. A positive value is the level
  // itself.
  const int level = saved < 0 ? depth + 1 + saved : saved;  // -1: the last one saved
  if (level < 1 || level > depth) return FALSE;
  dc->state = dc->saved[level - 1];
  // The chosen state and every state saved after it are dropped. For example, restoring level 2 of
  // 3 leaves one saved state.
  dc->saved.resize(level - 1);
  return TRUE;
}

namespace {

// On an invalid handle it sets ERROR_INVALID_HANDLE and returns failure. Otherwise it returns what
// f returns for the DC's state.
template <typename T, typename F>
T WithDc(HDC handle, T failure, F f) {
  std::shared_ptr<Dc> dc = LookupDc(handle);
  if (dc == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return failure;
  }
  return f(dc->state);
}

}  // namespace

COLORREF SetTextColor(HDC dc, COLORREF color) {
  // Only the low 24 bits are stored, so 0x01FF0000 becomes 0xFF0000. The previous color is
  // returned.
  return WithDc(dc, CLR_INVALID, [&](DcState& s) { return std::exchange(s.textColor, color & 0xFFFFFF); });
}
COLORREF GetTextColor(HDC dc) { return WithDc(dc, CLR_INVALID, [](DcState& s) { return s.textColor; }); }
COLORREF SetBkColor(HDC dc, COLORREF color) {
  return WithDc(dc, CLR_INVALID, [&](DcState& s) { return std::exchange(s.bkColor, color & 0xFFFFFF); });
}
COLORREF GetBkColor(HDC dc) { return WithDc(dc, CLR_INVALID, [](DcState& s) { return s.bkColor; }); }
int SetBkMode(HDC dc, int mode) {
  // Any mode other than the two accepted ones returns 0 without looking up the handle or setting
  // an error.
  if (mode != TRANSPARENT && mode != OPAQUE) return 0;
  return WithDc(dc, 0, [&](DcState& s) { return std::exchange(s.bkMode, mode); });
}
int GetBkMode(HDC dc) { return WithDc(dc, 0, [](DcState& s) { return s.bkMode; }); }

// This works only while DC_BRUSH is selected. The DC gets a fresh brush object of the new color,
// and the handle stays the stock one, which is why later GetCurrentObject calls still see
// DC_BRUSH.
COLORREF SetDCBrushColor(HDC dc, COLORREF color) {
  return WithDc(dc, CLR_INVALID, [&](DcState& s) {
    if (s.brushHandle != GetStockObject(DC_BRUSH)) return CLR_INVALID;
    auto brush = std::make_shared<Brush>();
    brush->color = color & 0xFFFFFF;
    const COLORREF old = s.brush->color;
    s.brush = brush;  // the stock object itself stays as it was
    return old;
  });
}

// This works like SetDCBrushColor, but for the DC_PEN stock pen.
COLORREF SetDCPenColor(HDC dc, COLORREF color) {
  return WithDc(dc, CLR_INVALID, [&](DcState& s) {
    if (s.penHandle != GetStockObject(DC_PEN)) return CLR_INVALID;
    auto pen = std::make_shared<Pen>();
    pen->color = color & 0xFFFFFF;
    const COLORREF old = s.pen->color;
    s.pen = pen;
    return old;
  });
}

BOOL SetViewportOrgEx(HDC dc, int x, int y, LPPOINT previous) {
  return WithDc(dc, FALSE, [&](DcState& s) {
    if (previous != nullptr) *previous = s.viewport;
    // Canvas adds this origin to every drawing offset it sets up afterwards. Canvases that already
    // exist are not affected.
    s.viewport = {x, y};
    return TRUE;
  });
}

BOOL GetViewportOrgEx(HDC dc, LPPOINT origin) {
  if (origin == nullptr) return FALSE;
  return WithDc(dc, FALSE, [&](DcState& s) {
    *origin = s.viewport;
    return TRUE;
  });
}

// Always succeeds without doing anything; each Canvas flushes its surface when it is destroyed.
BOOL GdiFlush() { return TRUE; }
