// Region objects on pixman regions (bands of rectangles), the DC's clip, and
// the regions of windows (owned by the window once set).
#include "w32internal/gdi32/regions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

#include "display/display.h"
#include "w32internal/gdi32/device_context.h"

namespace w32::gdi {
namespace {

// Window regions are keyed by the low 32 bits of the window handle.
uint32_t ToHandle(HWND window) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window)); }

// The lock and map are made once and never freed, so they stay usable while statics are torn down.
std::mutex& WindowRegionLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::map<uint32_t, std::shared_ptr<Region>>& WindowRegions() {
  static auto* regions = new std::map<uint32_t, std::shared_ptr<Region>>;
  return *regions;
}

std::shared_ptr<Region> RegionOf(HRGN handle) { return LookupAs<Region>(handle, Kind::Region); }

// Zero boxes give NULLREGION, one SIMPLEREGION, more COMPLEXREGION.
int Complexity(const pixman_region32_t* region) {
  const int count = pixman_region32_n_rects(const_cast<pixman_region32_t*>(region));
  return count == 0 ? NULLREGION : count == 1 ? SIMPLEREGION : COMPLEXREGION;
}

// GDI's coordinate space is 27 bits wide; anything past it is clamped, so
// widths and offsets never overflow.
constexpr int kCoordinateLimit = 1 << 27;
// Values outside the range become its nearest end: 200000000 becomes 134217728.
int Clamp(int64_t value) {
  return static_cast<int>(std::clamp<int64_t>(value, -kCoordinateLimit, kCoordinateLimit));
}

// The region must already be initialised, since it is finalised before being set. After clamping,
// right - left is at most 2^28, which fits the unsigned width. An inverted (10,5,2,8) becomes x 2
// to 10, y 5 to 8.
void SetRect(pixman_region32_t* region, int left, int top, int right, int bottom) {
  left = Clamp(left), top = Clamp(top), right = Clamp(right), bottom = Clamp(bottom);
  pixman_region32_fini(region);
  // An inverted rectangle is the same rectangle; an empty one an empty region.
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  pixman_region32_init_rect(region, left, top, static_cast<unsigned>(right - left), static_cast<unsigned>(bottom - top));
}

}  // namespace

// out must be an initialised pixman region; it gets a copy taken under the lock, usable after the
// lock is released. With no region set, false is returned and out is left as it was.
bool WindowRegionOf(HWND window, pixman_region32_t* out) {
  std::lock_guard<std::mutex> guard(WindowRegionLock());
  auto it = WindowRegions().find(ToHandle(window));
  if (it == WindowRegions().end()) return false;
  pixman_region32_copy(out, &it->second->region);
  return true;
}

// A window with no region counts as containing every point.
bool WindowRegionContains(HWND window, int x, int y) {
  std::lock_guard<std::mutex> guard(WindowRegionLock());
  auto it = WindowRegions().find(ToHandle(window));
  return it == WindowRegions().end() || pixman_region32_contains_point(&it->second->region, x, y, nullptr);
}

void DropWindowRegion(HWND window) {
  // Declared before the guard, so the region is freed only after the lock is released.
  std::shared_ptr<Region> dropped;
  std::lock_guard<std::mutex> guard(WindowRegionLock());
  auto it = WindowRegions().find(ToHandle(window));
  if (it == WindowRegions().end()) return;
  dropped = std::move(it->second);
  WindowRegions().erase(it);
}

}  // namespace w32::gdi

using namespace w32::gdi;

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  auto region = std::make_shared<Region>();
  w32::gdi::SetRect(&region->region, left, top, right, bottom);
  return static_cast<HRGN>(Insert(region));
}

HRGN CreateRectRgnIndirect(const RECT* rect) {
  if (rect == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom);
}

// Clamping to plus or minus 0x8000 keeps the row loop below to at most 65536 rows; an inverted box
// is swapped as in SetRect.
HRGN CreateEllipticRgn(int left, int top, int right, int bottom) {
  // Kept to a size whose rows can be walked.
  left = std::clamp(left, -0x8000, 0x8000), right = std::clamp(right, -0x8000, 0x8000);
  top = std::clamp(top, -0x8000, 0x8000), bottom = std::clamp(bottom, -0x8000, 0x8000);
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  auto region = std::make_shared<Region>();
  const double cx = (left + right) / 2.0, cy = (top + bottom) / 2.0;
  const double rx = (right - left) / 2.0, ry = (bottom - top) / 2.0;
  // One band per row: the span of the ellipse at the row's middle.
  for (int y = top; y < bottom && rx > 0 && ry > 0; ++y) {
    const double dy = (y + 0.5 - cy) / ry;
    if (dy * dy >= 1) continue;
    const double half = rx * std::sqrt(1 - dy * dy);
    const int x1 = static_cast<int>(std::lround(cx - half)), x2 = static_cast<int>(std::lround(cx + half));
    if (x2 > x1) pixman_region32_union_rect(&region->region, &region->region, x1, y, x2 - x1, 1);
  }
  return static_cast<HRGN>(Insert(region));
}

// The count is multiplied in 64 bits, so a huge nCount cannot wrap below the size; three
// rectangles need the header plus 48 bytes.
HRGN ExtCreateRegion(const XFORM* transform, DWORD size, const RGNDATA* data) {
  // Only the untransformed form; every count is checked against the size given.
  if (transform != nullptr || data == nullptr || size < sizeof(RGNDATAHEADER) ||
      data->rdh.dwSize != sizeof(RGNDATAHEADER) || data->rdh.iType != RDH_RECTANGLES ||
      static_cast<uint64_t>(data->rdh.nCount) * sizeof(RECT) > size - sizeof(RGNDATAHEADER)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto region = std::make_shared<Region>();
  const auto* bytes = reinterpret_cast<const unsigned char*>(data) + sizeof(RGNDATAHEADER);
  for (DWORD i = 0; i < data->rdh.nCount; ++i) {
    RECT r;
    // Copied with memcpy because the rectangles after the header may not be aligned for RECT.
    std::memcpy(&r, bytes + i * sizeof(RECT), sizeof(RECT));
    r = {Clamp(r.left), Clamp(r.top), Clamp(r.right), Clamp(r.bottom)};
    // Unlike SetRect, an inverted or empty rectangle here is skipped rather than swapped.
    if (r.left >= r.right || r.top >= r.bottom) continue;
    pixman_region32_union_rect(&region->region, &region->region, r.left, r.top, static_cast<unsigned>(r.right - r.left),
                               static_cast<unsigned>(r.bottom - r.top));
  }
  return static_cast<HRGN>(Insert(region));
}

int CombineRgn(HRGN dest, HRGN source1, HRGN source2, int mode) {
  auto d = RegionOf(dest), a = RegionOf(source1);
  // For RGN_COPY the second source is never looked up and may be any value.
  auto b = mode == RGN_COPY ? a : RegionOf(source2);
  if (d == nullptr || a == nullptr || b == nullptr || mode < RGN_AND || mode > RGN_COPY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return ERROR;
  }
  // The result is built in a temporary and copied last, so dest may be the same region as either
  // source.
  pixman_region32_t result;
  pixman_region32_init(&result);
  switch (mode) {
    case RGN_AND: pixman_region32_intersect(&result, &a->region, &b->region); break;
    case RGN_OR: pixman_region32_union(&result, &a->region, &b->region); break;
    case RGN_DIFF: pixman_region32_subtract(&result, &a->region, &b->region); break;
    case RGN_COPY: pixman_region32_copy(&result, &a->region); break;
    // XOR is the union with the intersection taken out.
    case RGN_XOR: {
      pixman_region32_t both;
      pixman_region32_init(&both);
      pixman_region32_intersect(&both, &a->region, &b->region);
      pixman_region32_union(&result, &a->region, &b->region);
      pixman_region32_subtract(&result, &result, &both);
      pixman_region32_fini(&both);
      break;
    }
  }
  pixman_region32_copy(&d->region, &result);
  pixman_region32_fini(&result);
  return Complexity(&d->region);
}

BOOL PtInRegion(HRGN handle, int x, int y) {
  auto region = RegionOf(handle);
  return region != nullptr && pixman_region32_contains_point(&region->region, x, y, nullptr);
}

BOOL RectInRegion(HRGN handle, const RECT* rect) {
  auto region = RegionOf(handle);
  if (region == nullptr || rect == nullptr) return FALSE;
  pixman_box32_t box{rect->left, rect->top, rect->right, rect->bottom};
  // A partial overlap counts; only a rectangle wholly outside the region gives FALSE.
  return pixman_region32_contains_rectangle(&region->region, &box) != PIXMAN_REGION_OUT;
}

BOOL EqualRgn(HRGN region1, HRGN region2) {
  auto a = RegionOf(region1), b = RegionOf(region2);
  return a != nullptr && b != nullptr && pixman_region32_equal(&a->region, &b->region);
}

int GetRgnBox(HRGN handle, LPRECT rect) {
  auto region = RegionOf(handle);
  if (region == nullptr || rect == nullptr) return ERROR;
  const pixman_box32_t* box = pixman_region32_extents(&region->region);
  *rect = pixman_region32_not_empty(&region->region) ? RECT{box->x1, box->y1, box->x2, box->y2} : RECT{};
  return Complexity(&region->region);
}

int OffsetRgn(HRGN handle, int x, int y) {
  auto region = RegionOf(handle);
  if (region == nullptr) return ERROR;
  // Each offset is clamped to plus or minus 2^27 before translating.
  pixman_region32_translate(&region->region, Clamp(x), Clamp(y));
  return Complexity(&region->region);
}

BOOL SetRectRgn(HRGN handle, int left, int top, int right, int bottom) {
  auto region = RegionOf(handle);
  if (region == nullptr) return FALSE;
  w32::gdi::SetRect(&region->region, left, top, right, bottom);
  return TRUE;
}

DWORD GetRegionData(HRGN handle, DWORD size, LPRGNDATA data) {
  auto region = RegionOf(handle);
  if (region == nullptr) return 0;
  int count = 0;
  const pixman_box32_t* boxes = pixman_region32_rectangles(&region->region, &count);
  // Three rectangles need 32 header bytes plus 3 x 16, so 80; a null buffer gets this size, and a
  // smaller size gets 0 with nothing written.
  const DWORD needed = static_cast<DWORD>(sizeof(RGNDATAHEADER) + count * sizeof(RECT));
  if (data == nullptr) return needed;
  if (size < needed) return 0;
  RECT bound{};
  // The bound comes from GetRgnBox, which gives zeros for an empty region.
  GetRgnBox(handle, &bound);
  data->rdh = {sizeof(RGNDATAHEADER), RDH_RECTANGLES, static_cast<DWORD>(count),
               static_cast<DWORD>(count * sizeof(RECT)), bound};
  auto* out = reinterpret_cast<unsigned char*>(data) + sizeof(RGNDATAHEADER);
  for (int i = 0; i < count; ++i) {
    const RECT r{boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2};
    std::memcpy(out + i * sizeof(RECT), &r, sizeof(RECT));
  }
  return size;
}

// ---- The DC's clip ----

int SelectClipRgn(HDC handle, HRGN region) {
  std::shared_ptr<Dc> dc = LookupDc(handle);
  if (dc == nullptr) return ERROR;
  // A null region removes the clip and reports SIMPLEREGION.
  if (region == nullptr) {
    dc->state.clipped = false;
    dc->state.clip = nullptr;
    return SIMPLEREGION;
  }
  auto source = RegionOf(region);
  if (source == nullptr) return ERROR;
  // The DC keeps its own copy, so later changes to the caller's region, or deleting it, leave the
  // clip unchanged.
  auto copy = std::make_shared<Region>();
  pixman_region32_copy(&copy->region, &source->region);
  dc->state.clip = copy;
  dc->state.clipped = true;
  return Complexity(&copy->region);
}

namespace {

// The DC's clip as a region of its own (the whole surface when it has none).
std::shared_ptr<Region> OwnClip(Dc& dc) {
  // An unclipped DC gets a square 2^28 wide centred on the origin, so intersecting or subtracting
  // from it acts on the whole coordinate space.
  if (!dc.state.clipped) {
    auto all = std::make_shared<Region>();
    pixman_region32_fini(&all->region);
    pixman_region32_init_rect(&all->region, -kCoordinateLimit, -kCoordinateLimit, 2u * kCoordinateLimit,
                              2u * kCoordinateLimit);
    dc.state.clip = all;
    dc.state.clipped = true;
  } else {
    auto copy = std::make_shared<Region>();  // a saved state may share the old one
    pixman_region32_copy(&copy->region, &dc.state.clip->region);
    dc.state.clip = copy;
  }
  return dc.state.clip;
}

}  // namespace

int IntersectClipRect(HDC handle, int left, int top, int right, int bottom) {
  std::shared_ptr<Dc> dc = LookupDc(handle);
  // An inverted rectangle is an error; equal edges are allowed and leave an empty clip, reported
  // as NULLREGION.
  if (dc == nullptr || right < left || bottom < top) return ERROR;
  auto clip = OwnClip(*dc);
  // Logical coordinates are shifted by the viewport origin in 64 bits and then clamped: viewport
  // (10,20) and rect (0,0,5,5) give (10,20,15,25).
  const POINT v = dc->state.viewport;
  pixman_region32_t box;
  pixman_region32_init(&box);
  w32::gdi::SetRect(&box, Clamp(int64_t{left} + v.x), Clamp(int64_t{top} + v.y), Clamp(int64_t{right} + v.x),
                    Clamp(int64_t{bottom} + v.y));
  pixman_region32_intersect(&clip->region, &clip->region, &box);
  pixman_region32_fini(&box);
  return Complexity(&clip->region);
}

int ExcludeClipRect(HDC handle, int left, int top, int right, int bottom) {
  std::shared_ptr<Dc> dc = LookupDc(handle);
  if (dc == nullptr || right < left || bottom < top) return ERROR;
  auto clip = OwnClip(*dc);
  const POINT v = dc->state.viewport;
  pixman_region32_t hole;
  pixman_region32_init(&hole);
  w32::gdi::SetRect(&hole, Clamp(int64_t{left} + v.x), Clamp(int64_t{top} + v.y), Clamp(int64_t{right} + v.x),
                    Clamp(int64_t{bottom} + v.y));
  // Subtracting the box punches a hole, so the clip may become complex.
  pixman_region32_subtract(&clip->region, &clip->region, &hole);
  pixman_region32_fini(&hole);
  return Complexity(&clip->region);
}

int GetClipBox(HDC handle, LPRECT rect) {
  if (rect == nullptr) return ERROR;
  Canvas canvas(handle);
  if (!canvas.ok()) return ERROR;
  // The canvas clip is in device terms; subtracting the canvas offset reports it in logical
  // coordinates.
  const pixman_box32_t* box = pixman_region32_extents(const_cast<pixman_region32_t*>(canvas.clip()));
  const POINT o = canvas.offset();
  if (!pixman_region32_not_empty(const_cast<pixman_region32_t*>(canvas.clip()))) {
    *rect = {};
    return NULLREGION;
  }
  *rect = {box->x1 - o.x, box->y1 - o.y, box->x2 - o.x, box->y2 - o.y};
  return Complexity(canvas.clip());
}

// ---- Regions of windows ----

bool w32::gdi::GiveWindowRegion(HWND window, HRGN region) {
  std::shared_ptr<Region> shape;
  if (region != nullptr) {
    // The handle is checked before anything changes, so a bad handle leaves the window's region as
    // it was. A null region removes the window's region.
    shape = RegionOf(region);
    if (shape == nullptr) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    Remove(region);  // the window owns it now: the caller's handle is spent
  }
  // old lives outside the locked block, so the replaced region is released after the lock is gone.
  std::shared_ptr<Region> old;
  {
    std::lock_guard<std::mutex> guard(WindowRegionLock());
    auto& regions = WindowRegions();
    const uint32_t key = ToHandle(window);
    auto it = regions.find(key);
    if (it != regions.end()) old = std::move(it->second);
    if (shape != nullptr) {
      regions[key] = shape;
    } else if (it != regions.end()) {
      regions.erase(it);
    }
  }
  // The display is told on every success, including removal of a region that was never set.
  w32::display::ScreenChanged();
  return true;
}

int GetWindowRgn(HWND window, HRGN region) {
  auto dest = RegionOf(region);
  if (dest == nullptr) return ERROR;
  pixman_region32_t copy;
  pixman_region32_init(&copy);
  // With no window region the result is ERROR and dest is left untouched.
  const bool has = WindowRegionOf(window, &copy);
  if (has) pixman_region32_copy(&dest->region, &copy);
  pixman_region32_fini(&copy);
  return has ? Complexity(&dest->region) : ERROR;
}

bool w32::display::WindowRegionRects(HWND window, std::vector<RECT>* rects) {
  pixman_region32_t region;
  pixman_region32_init(&region);
  const bool has = w32::gdi::WindowRegionOf(window, &region);
  // rects is cleared even when the window has no region; the return value tells that case apart
  // from a set but empty region.
  rects->clear();
  int count = 0;
  const pixman_box32_t* boxes = pixman_region32_rectangles(&region, &count);
  for (int i = 0; i < count; ++i) rects->push_back({boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2});
  pixman_region32_fini(&region);
  return has;
}
