// Top-level window surfaces, and where a window's DC draws in one: at the
// window's offset from its top-level ancestor, inside every ancestor, and
// around the visible children of a WS_CLIPCHILDREN window.
#include "gdi32/window_surfaces.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "gdi32/regions.h"
#include "presenter/presenter.h"
#include "user32/window_station.h"

namespace w32::gdi {
namespace {

using w32::user::Window;

std::mutex& SurfaceLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::map<uint32_t, std::shared_ptr<Bitmap>>& Surfaces() {
  static auto* surfaces = new std::map<uint32_t, std::shared_ptr<Bitmap>>;
  return *surfaces;
}

RECT Intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  if (r.left >= r.right || r.top >= r.bottom) r = {};
  return r;
}

std::shared_ptr<Bitmap> SurfaceFor(uint32_t top, int width, int height) {
  std::lock_guard<std::mutex> guard(SurfaceLock());
  auto& slot = Surfaces()[top];
  if (slot != nullptr && slot->width == width && slot->height == height) return slot;
  std::shared_ptr<Bitmap> fresh = NewBitmap(std::max(width, 1), std::max(height, 1), false);
  if (fresh == nullptr) return nullptr;
  if (slot != nullptr) {  // keep what still fits, as a resized window shows it until repainted
    std::lock_guard<std::recursive_mutex> drawing(slot->drawing);
    const int w = std::min(width, slot->width), h = std::min(height, slot->height);
    for (int y = 0; y < h; ++y) std::memcpy(fresh->Row(y), slot->Row(y), static_cast<size_t>(w) * 4);
    fresh->generation = slot->generation.load() + 1;
  }
  slot = fresh;
  return slot;
}

}  // namespace

bool ResolveWindowTarget(HWND window, WindowTarget* target) {
  int width = 0, height = 0;
  uint32_t top = 0;
  {
    std::lock_guard<std::mutex> guard(w32::user::StationLock());
    Window* w = w32::user::FindWindowLocked(window);
    if (w == nullptr || w->MessageOnly) return false;
    Window* t = w;
    while (t->Parent != w32::user::DesktopHandle()) {
      t = w32::user::FindWindowLocked(t->Parent);
      if (t == nullptr || t->MessageOnly) return false;
    }
    top = t->Handle;
    width = t->Rect.right - t->Rect.left;
    height = t->Rect.bottom - t->Rect.top;
    const POINT topOrigin = w32::user::ClientOriginLocked(*t);
    const POINT origin = w32::user::ClientOriginLocked(*w);
    target->origin = {origin.x - topOrigin.x, origin.y - topOrigin.y};
    target->area = {target->origin.x, target->origin.y, target->origin.x + (w->Rect.right - w->Rect.left),
                    target->origin.y + (w->Rect.bottom - w->Rect.top)};
    for (Window* a = w; a != t;) {
      a = w32::user::FindWindowLocked(a->Parent);
      const POINT o = w32::user::ClientOriginLocked(*a);
      const RECT ancestor{o.x - topOrigin.x, o.y - topOrigin.y, o.x - topOrigin.x + (a->Rect.right - a->Rect.left),
                          o.y - topOrigin.y + (a->Rect.bottom - a->Rect.top)};
      target->area = Intersect(target->area, ancestor);
    }
    if (w->Style & WS_CLIPCHILDREN) {
      for (uint32_t c : w->Children) {
        Window* child = w32::user::FindWindowLocked(c);
        if (child == nullptr || !(child->Style & WS_VISIBLE)) continue;
        target->excluded.push_back({target->origin.x + child->Rect.left, target->origin.y + child->Rect.top,
                                    target->origin.x + child->Rect.right, target->origin.y + child->Rect.bottom});
      }
    }
  }
  target->top = w32::user::ToHwnd(top);
  target->surface = SurfaceFor(top, width, height);
  w32::presenter::StartFromEnvironment();
  return target->surface != nullptr;
}

std::shared_ptr<Bitmap> ExistingWindowSurface(HWND top) {
  std::lock_guard<std::mutex> guard(SurfaceLock());
  auto it = Surfaces().find(w32::user::ToHandle(top));
  return it == Surfaces().end() ? nullptr : it->second;
}

}  // namespace w32::gdi

void w32::gdi::ForgetWindow(HWND window) {
  DropWindowRegion(window);
  std::shared_ptr<Bitmap> dropped;
  std::lock_guard<std::mutex> guard(SurfaceLock());
  auto it = Surfaces().find(w32::user::ToHandle(window));
  if (it == Surfaces().end()) return;
  dropped = std::move(it->second);
  Surfaces().erase(it);
}
