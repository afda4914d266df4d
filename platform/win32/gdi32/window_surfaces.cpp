// Top-level window surfaces, and where a window's DC draws in one: at the
// window's offset from its top-level ancestor, inside every ancestor, and
// around the visible children of a WS_CLIPCHILDREN window.
#include "w32internal/gdi32/window_surfaces.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "display/display.h"
#include "w32internal/gdi32/regions.h"

namespace w32::gdi {
namespace {

uint32_t ToHandle(HWND window) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window)); }

std::mutex& SurfaceLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::map<uint32_t, std::shared_ptr<Bitmap>>& Surfaces() {
  static auto* surfaces = new std::map<uint32_t, std::shared_ptr<Bitmap>>;
  return *surfaces;
}

std::shared_ptr<Bitmap> SurfaceFor(uint32_t top, int width, int height) {
  std::lock_guard<std::mutex> guard(SurfaceLock());
  auto& slot = Surfaces()[top];
  if (slot != nullptr && slot->width == width && slot->height == height) return slot;
  std::shared_ptr<Bitmap> fresh = NewBitmap(std::max(width, 1), std::max(height, 1), false);
  if (fresh == nullptr) return nullptr;
  fresh->onScreen = true;
  if (slot != nullptr) {  // keep what still fits, as a resized window shows it until repainted
    std::lock_guard<std::recursive_mutex> drawing(slot->drawing);
    const int w = std::min(width, slot->width), h = std::min(height, slot->height);
    for (int y = 0; y < h; ++y) std::memcpy(fresh->Row(y), slot->Row(y), static_cast<size_t>(w) * 4);
    fresh->generation = slot->generation.load() + 1;
  }
  slot = fresh;
  w32::display::ScreenChanged();
  return slot;
}

}  // namespace

bool ResolveWindowTarget(HWND window, WindowTarget* target) {
  w32::display::WindowPlace place;
  if (!w32::display::LocateWindow(window, &place)) return false;
  target->origin = place.origin;
  target->area = place.area;
  target->excluded = std::move(place.excluded);
  target->top = place.top;
  target->hidden = place.hidden;
  target->surface = SurfaceFor(ToHandle(place.top), place.width, place.height);
  w32::display::StartPresenterFromEnvironment();
  return target->surface != nullptr;
}

std::shared_ptr<Bitmap> ExistingWindowSurface(HWND top) {
  std::lock_guard<std::mutex> guard(SurfaceLock());
  auto it = Surfaces().find(ToHandle(top));
  return it == Surfaces().end() ? nullptr : it->second;
}

}  // namespace w32::gdi

void w32::gdi::ForgetWindow(HWND window) {
  DropWindowRegion(window);
  std::shared_ptr<Bitmap> dropped;
  std::lock_guard<std::mutex> guard(SurfaceLock());
  auto it = Surfaces().find(ToHandle(window));
  if (it == Surfaces().end()) return;
  dropped = std::move(it->second);
  Surfaces().erase(it);
  w32::display::ScreenChanged();
}

std::optional<uint64_t> w32::display::SurfaceGeneration(HWND top, int width, int height) {
  std::shared_ptr<w32::gdi::Bitmap> surface = w32::gdi::ExistingWindowSurface(top);
  if (surface == nullptr || surface->width != width || surface->height != height) return std::nullopt;
  return surface->generation.load();
}

bool w32::display::CopySurface(HWND top, int width, int height, void* pixels, uint64_t* generation) {
  std::shared_ptr<w32::gdi::Bitmap> surface = w32::gdi::ExistingWindowSurface(top);
  if (surface == nullptr || surface->width != width || surface->height != height) return false;
  *generation = surface->generation.load();
  std::lock_guard<std::recursive_mutex> drawing(surface->drawing);
  cairo_surface_flush(surface->surface);
  for (int y = 0; y < height; ++y) {
    std::memcpy(static_cast<char*>(pixels) + static_cast<size_t>(y) * width * 4, surface->Row(y),
                static_cast<size_t>(width) * 4);
  }
  return true;
}
