// user32's side of the display interface: where a window draws, which
// windows the screen shows, and a cursor's look.
#include <ksim/unicode.h>

#include <algorithm>

#include "base/ansi_text.h"
#include "display/display.h"
#include "user32/resources.h"
#include "user32/ui_hooks.h"
#include "user32/window_station.h"

namespace w32::display {
namespace {

using w32::user::Window;

// Returns the overlap of two rectangles, or an all-zero RECT when they do not overlap. For
// example, {0,0,10,10} and {20,0,30,10} give left 20 and right 10, so the result is {}.
RECT Intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  if (r.left >= r.right || r.top >= r.bottom) r = {};
  return r;
}

}  // namespace

namespace {

// Under the station lock, fills place for the window's top-level ancestor, with rectangles in that
// ancestor's client coordinates. Returns false for an unknown or message-only window, or when any
// link up the chain is missing or message-only.
bool Locate(HWND window, WindowPlace* place) {
  std::lock_guard<std::mutex> guard(w32::user::StationLock());
  Window* w = w32::user::FindWindowLocked(window);
  if (w == nullptr || w->MessageOnly) return false;
  Window* t = w;
  // Climbs until it reaches a window whose parent is the desktop; that window is the top-level
  // ancestor.
  while (t->Parent != w32::user::DesktopHandle()) {
    t = w32::user::FindWindowLocked(t->Parent);
    if (t == nullptr || t->MessageOnly) return false;
  }
  place->top = w32::user::ToHwnd(t->Handle);
  place->width = t->Rect.right - t->Rect.left;
  place->height = t->Rect.bottom - t->Rect.top;
  const POINT topOrigin = w32::user::ClientOriginLocked(*t);
  const POINT origin = w32::user::ClientOriginLocked(*w);
  // The origin is relative to the top's client origin. For example, a top client at (100,50) and
  // w's at (130,70) give (30,20).
  place->origin = {origin.x - topOrigin.x, origin.y - topOrigin.y};
  place->area = {place->origin.x, place->origin.y, place->origin.x + (w->Rect.right - w->Rect.left),
                 place->origin.y + (w->Rect.bottom - w->Rect.top)};
  place->hidden = false;
  // Hidden if w or any ancestor below the top lacks WS_VISIBLE; the top's own visibility is not
  // checked here.
  for (Window* a = w; a != t; a = w32::user::FindWindowLocked(a->Parent)) {
    place->hidden = place->hidden || !(a->Style & WS_VISIBLE);
  }
  // Clips the area by each ancestor up to and including the top, each sized from its Rect and
  // placed at its client origin.
  for (Window* a = w; a != t;) {
    a = w32::user::FindWindowLocked(a->Parent);
    const POINT o = w32::user::ClientOriginLocked(*a);
    const RECT ancestor{o.x - topOrigin.x, o.y - topOrigin.y, o.x - topOrigin.x + (a->Rect.right - a->Rect.left),
                        o.y - topOrigin.y + (a->Rect.bottom - a->Rect.top)};
    place->area = Intersect(place->area, ancestor);
  }
  place->excluded.clear();
  // With WS_CLIPCHILDREN, each visible child's Rect, taken relative to w's origin, is listed as a
  // region not to draw.
  if (w->Style & WS_CLIPCHILDREN) {
    for (uint32_t c : w->Children) {
      Window* child = w32::user::FindWindowLocked(c);
      if (child == nullptr || !(child->Style & WS_VISIBLE)) continue;
      place->excluded.push_back({place->origin.x + child->Rect.left, place->origin.y + child->Rect.top,
                                 place->origin.x + child->Rect.right, place->origin.y + child->Rect.bottom});
    }
  }
  return true;
}

}  // namespace

// gdi32 finds windows through the display interface (the platform's link
// keeps this in every program).
extern "C" const bool kestrel_user32_window_locator = SetWindowLocator(&Locate);

// Lists this process's visible top-level windows that have a non-empty size. The foreground window
// and ask counts are read before the station lock is taken.
std::vector<ShownWindow> ShownTopLevelWindows() {
  std::vector<ShownWindow> shown;
  const HWND foreground = GetForegroundWindow();
  const w32::user::ForegroundAskCounts asks = w32::user::ForegroundAsks();
  std::lock_guard<std::mutex> guard(w32::user::StationLock());
  auto showable = [](const Window* w) {
    if (w == nullptr || w->MessageOnly || w->ProcessId != w32::user::CurrentProcess() || !w32::user::IsVisibleLocked(*w)) {
      return false;
    }
    // A minimized window is judged by its restore rectangle.
    const RECT& r = (w->Style & WS_MINIMIZE) ? w->RestoreRect : w->Rect;
    return r.right > r.left && r.bottom > r.top;
  };
  for (uint32_t handle : w32::user::TopLevelWindowsLocked()) {
    Window* w = w32::user::FindWindowLocked(handle);
    if (!showable(w)) continue;
    // A window whose class holds input is a pop-up and is never managed.
    const bool popup = w->Class != nullptr && w->Class->HoldsInput;
    // The window's text is in the program's ANSI code page; the screen reads UTF-8.
    ShownWindow s{w32::user::ToHwnd(handle), w->Rect, ksim::Utf16ToUtf8(w32::detail::AnsiToWide(w->Text)), popup};
    s.managed = !popup && (w->ExStyle & WS_EX_TOOLWINDOW) == 0;
    s.caption = (w->Style & WS_CAPTION) == WS_CAPTION;
    Window* owner = w->Owner != 0 ? w32::user::FindWindowLocked(w->Owner) : nullptr;
    // Owned only when the owner handle still names a window.
    s.owned = owner != nullptr;
    // Windows' list walks to the root owner and back down to its last active
    // pop-up: a window whose owner is not on the screen is listed itself.
    s.listed = !showable(owner) || (w->ExStyle & WS_EX_APPWINDOW) != 0;
    // The owner is reported only when it is itself shown.
    if (showable(owner)) s.owner = w32::user::ToHwnd(w->Owner);
    s.belowOwner = w->BelowOwner;
    s.minimized = (w->Style & WS_MINIMIZE) != 0;
    // True while a minimise notice posted to the window has not been taken.
    s.minimiseNoticed = w->MinimiseNoticesTaken != w->MinimiseNoticesPosted;
    // A minimized window reports its restore rectangle.
    if (s.minimized) s.rect = w->RestoreRect;
    s.foreground = s.handle == foreground;
    s.foregroundAsks = asks.All;
    s.foregroundAsksFromOtherPrograms = asks.FromOtherPrograms;
    shown.push_back(std::move(s));
  }
  return shown;
}

// Returns nullopt for a handle that names no icon.
std::optional<IconLook> IconLookOf(HICON icon) {
  const std::optional<w32::user::IconImage> image = w32::user::IconOf(icon);
  if (!image.has_value()) return std::nullopt;
  return IconLook{image->Width, image->Height, image->Argb, image->HotSpot, image->SystemId, image->Pixels};
}

}  // namespace w32::display
