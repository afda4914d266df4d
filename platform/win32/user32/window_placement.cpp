// Position, size, z-order and visibility: SetWindowPos sends
// WM_WINDOWPOSCHANGING and WM_WINDOWPOSCHANGED (whose default handling sends
// WM_MOVE and WM_SIZE), ShowWindow sends WM_SHOWWINDOW first and minimizes,
// maximizes and restores, and activates a window it shows as its command
// says; a window that becomes visible needs painting.
#include "display/display.h"
#include "user32/cross_program_calls.h"
#include "user32/message_queue.h"
#include "user32/paint_state.h"
#include "user32/station_link.h"
#include "user32/ui_hooks.h"
#include "user32/window_station.h"

#include <algorithm>

using namespace w32::user;

namespace {

// The screen as the display has it (the presenter's X screen when one runs).
RECT ScreenRect() { return RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }
constexpr RECT kMinimized{-32000, -32000, -32000 + 160, -32000 + 28};

void Place(Window& window, HWND insertAfter) {
  Window* parent = AnyWindowLocked(window.Parent);
  if (parent == nullptr) return;
  std::vector<uint32_t>* list = &parent->Children;
  std::erase(*list, window.Handle);
  if (insertAfter == HWND_TOPMOST) window.ExStyle |= WS_EX_TOPMOST;
  if (insertAfter == HWND_NOTOPMOST) window.ExStyle &= ~static_cast<DWORD>(WS_EX_TOPMOST);
  if (insertAfter == HWND_BOTTOM) {
    list->push_back(window.Handle);
    return;
  }
  auto at = list->begin();
  if (insertAfter != HWND_TOP && insertAfter != HWND_TOPMOST && insertAfter != HWND_NOTOPMOST) {
    auto after = std::find(list->begin(), list->end(), ToHandle(insertAfter));
    at = after == list->end() ? list->begin() : after + 1;
  } else if ((window.ExStyle & WS_EX_TOPMOST) == 0) {
    // Below the topmost band.
    while (at != list->end()) {
      Window* w = FindWindowLocked(*at);
      if (w == nullptr || (w->ExStyle & WS_EX_TOPMOST) == 0) break;
      ++at;
    }
  }
  list->insert(at, window.Handle);
}

void KeepOwnedWith(Window& owner, std::vector<uint32_t>& list, int depth) {
  if (depth > 8) return;  // ownership chains are short; a cycle is no chain
  auto indexOf = [&](uint32_t handle) { return std::find(list.begin(), list.end(), handle) - list.begin(); };
  std::vector<uint32_t> above, below;
  for (uint32_t h : list) {
    Window* w = FindWindowLocked(h);
    if (w == nullptr || w->Owner != owner.Handle || h == owner.Handle) continue;
    if (w->BelowOwner) {
      below.push_back(h);
    } else if ((w->ExStyle & WS_EX_TOPMOST) == 0 || (owner.ExStyle & WS_EX_TOPMOST) != 0) {
      above.push_back(h);  // a topmost one owned by a plain window is above it already
    }
  }
  if (above.empty() && below.empty()) return;
  for (uint32_t h : above) std::erase(list, h);
  for (uint32_t h : below) std::erase(list, h);
  list.insert(list.begin() + indexOf(owner.Handle), above.begin(), above.end());
  list.insert(list.begin() + indexOf(owner.Handle) + 1, below.begin(), below.end());
  for (uint32_t h : above) {
    if (Window* w = FindWindowLocked(h)) KeepOwnedWith(*w, list, depth + 1);
  }
}

// Owned windows stay above their owner, as Windows keeps them: a window
// raised takes the windows it owns along right above it, except one its
// program put behind it on purpose, which stays right behind it.
void Reorder(Window& window, HWND insertAfter, bool ownerOrder) {
  Place(window, insertAfter);
  Window* parent = AnyWindowLocked(window.Parent);
  if (parent == nullptr || window.Parent != DesktopHandle()) return;
  std::vector<uint32_t>& list = parent->Children;
  auto indexOf = [&](uint32_t handle) { return std::find(list.begin(), list.end(), handle) - list.begin(); };
  if (window.Owner != 0) {
    const bool placed = insertAfter != HWND_TOP && insertAfter != HWND_TOPMOST && insertAfter != HWND_NOTOPMOST;
    window.BelowOwner = placed && indexOf(window.Handle) > indexOf(window.Owner);
  }
  if (ownerOrder) KeepOwnedWith(window, list, 0);
}

// The pop-ups `owner` owns (of its own thread, as Windows tells only those).
std::vector<HWND> OwnedPopups(HWND owner) {
  std::vector<HWND> owned;
  std::lock_guard<std::mutex> guard(StationLock());
  Window* o = FindWindowLocked(owner);
  if (o == nullptr) return owned;
  for (uint32_t top : TopLevelWindowsLocked()) {
    Window* w = FindWindowLocked(top);
    if (w != nullptr && w->Owner == o->Handle && w->ThreadId == o->ThreadId && (w->Style & WS_POPUP) != 0) {
      owned.push_back(ToHwnd(top));
    }
  }
  return owned;
}

// Before the owner is minimised its visible pop-ups are told to hide; after
// it is restored those hidden so are told to show (the default procedure
// does either).
void ClosingOwner(HWND owner) {
  for (HWND popup : OwnedPopups(owner)) {
    if (IsWindowVisible(popup)) SendMessageA(popup, WM_SHOWWINDOW, FALSE, SW_PARENTCLOSING);
  }
}

void OpeningOwner(HWND owner) {
  for (HWND popup : OwnedPopups(owner)) {
    bool hidden = false;
    {
      std::lock_guard<std::mutex> guard(StationLock());
      if (Window* w = FindWindowLocked(popup)) hidden = w->HiddenWithOwner;
    }
    if (hidden) SendMessageA(popup, WM_SHOWWINDOW, TRUE, SW_PARENTOPENING);
  }
}

// Whether ShowWindow's command activates a window it shows, as Windows
// documents each (SW_SHOWNA, SW_SHOWNOACTIVATE and SW_SHOWMINNOACTIVE do not).
// A window already shown that is minimised, restored or maximised leaves the
// activation to the desktop's window manager: the presenter asks it to
// focus a restored window, and its focus arrives as the activation, one
// request for the desktop to answer rather than two to race.
bool ActivatesWhenShown(int command) {
  switch (command) {
    case SW_SHOWNORMAL:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMAXIMIZED:
    case SW_SHOW:
    case SW_RESTORE:
    case SW_SHOWDEFAULT:
      return true;
    default:
      return false;
  }
}

// An owned window shown while its owner is hidden or minimised comes back
// with its owner and leaves the activation to it: asked for both at once, a
// desktop's window manager would leave its focus on whichever came last.
bool OwnerOffScreen(HWND window) {
  HWND owner = GetWindow(window, GW_OWNER);
  return owner != nullptr && (!IsWindowVisible(owner) || IsIconic(owner));
}

}  // namespace

namespace w32::user {

bool SetHiddenWithOwner(HWND window, bool hidden) {
  std::lock_guard<std::mutex> guard(StationLock());
  Window* w = FindWindowLocked(window);
  if (w == nullptr) return false;
  const bool was = w->HiddenWithOwner;
  w->HiddenWithOwner = hidden;
  return was;
}

void CountMinimiseNotice(HWND window, bool taken) {
  {
    std::lock_guard<std::mutex> guard(StationLock());
    Window* w = FindWindowLocked(window);
    if (w == nullptr) return;
    ++(taken ? w->MinimiseNoticesTaken : w->MinimiseNoticesPosted);
  }
  // The screen waits for the last one taken, which may have changed nothing it shows.
  if (taken) w32::display::ScreenChanged();
}

}  // namespace w32::user

BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  // Another program's window (or none): its program runs the call.
  if (WindowThread(window) == 0) return RemoteSetWindowPos(window, insertAfter, x, y, cx, cy, flags);
  WINDOWPOS pos{window, insertAfter, x, y, cx, cy, flags & 0x07FF};
  {
    std::lock_guard<std::mutex> guard(StationLock());
    Window* w = FindWindowLocked(window);
    if (w == nullptr) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (flags & SWP_NOMOVE) pos.x = w->Rect.left, pos.y = w->Rect.top;
    if (flags & SWP_NOSIZE) pos.cx = w->Rect.right - w->Rect.left, pos.cy = w->Rect.bottom - w->Rect.top;
  }
  if ((pos.flags & SWP_NOSENDCHANGING) == 0) SendMessageA(window, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
  std::vector<std::shared_ptr<ThreadQueue>> exposed;
  bool topmostChanged = false;
  {
    std::lock_guard<std::mutex> guard(StationLock());
    Window* w = FindWindowLocked(window);
    if (w == nullptr) return FALSE;
    const RECT old = w->Rect;
    const DWORD oldExStyle = w->ExStyle;
    if ((pos.flags & SWP_NOMOVE) == 0) {
      const LONG width = w->Rect.right - w->Rect.left, height = w->Rect.bottom - w->Rect.top;
      w->Rect = {pos.x, pos.y, pos.x + width, pos.y + height};
    }
    if ((pos.flags & SWP_NOSIZE) == 0) {
      w->Rect.right = w->Rect.left + std::max(pos.cx, 0);
      w->Rect.bottom = w->Rect.top + std::max(pos.cy, 0);
    }
    if ((pos.flags & SWP_NOZORDER) == 0) Reorder(*w, pos.hwndInsertAfter, (pos.flags & SWP_NOOWNERZORDER) == 0);
    topmostChanged = ((oldExStyle ^ w->ExStyle) & WS_EX_TOPMOST) != 0;
    const bool wasVisible = (w->Style & WS_VISIBLE) != 0;
    if (pos.flags & SWP_SHOWWINDOW) w->Style |= WS_VISIBLE;
    if (pos.flags & SWP_HIDEWINDOW) w->Style &= ~static_cast<DWORD>(WS_VISIBLE);
    if (w->Rect.left == old.left && w->Rect.top == old.top) pos.flags |= SWP_NOCLIENTMOVE;
    if (w->Rect.right - w->Rect.left == old.right - old.left && w->Rect.bottom - w->Rect.top == old.bottom - old.top) {
      pos.flags |= SWP_NOCLIENTSIZE;
    }
    const bool sized = (pos.flags & SWP_NOCLIENTSIZE) == 0 && (pos.flags & SWP_NOREDRAW) == 0;
    if ((w->Style & WS_VISIBLE) != 0 && (!wasVisible || sized || (pos.flags & SWP_FRAMECHANGED) != 0)) {
      // Its children too: shown again after a hide or a minimise, none of them is on the screen.
      InvalidateTreeLocked(*w, &exposed);
    }
    pos.x = w->Rect.left;
    pos.y = w->Rect.top;
    pos.cx = w->Rect.right - w->Rect.left;
    pos.cy = w->Rect.bottom - w->Rect.top;
  }
  for (auto& queue : exposed) WakeQueue(*queue);
  // Others see it shown or hidden, and topmost or not.
  if ((pos.flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW)) != 0 || topmostChanged) PublishWindow(window);
  w32::display::ScreenChanged();
  SendMessageA(window, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
  return TRUE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) {
  return SetWindowPos(window, nullptr, x, y, width, height,
                      SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL ShowWindow(HWND window, int command) {
  bool wasVisible, minimized, maximized;
  {
    std::lock_guard<std::mutex> guard(StationLock());
    Window* w = FindWindowLocked(window);
    if (w == nullptr) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    wasVisible = (w->Style & WS_VISIBLE) != 0;
    minimized = (w->Style & WS_MINIMIZE) != 0;
    w->HiddenWithOwner = false;  // shown or hidden by the program now: the owner's restore leaves it
    maximized = (w->Style & WS_MAXIMIZE) != 0;
  }
  constexpr UINT kShow = SWP_SHOWWINDOW | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED;
  auto placeAs = [&](DWORD state, const RECT* target) {
    RECT r{};
    {
      std::lock_guard<std::mutex> guard(StationLock());
      Window* w = FindWindowLocked(window);
      if (w == nullptr) return;
      if ((w->Style & (WS_MINIMIZE | WS_MAXIMIZE)) == 0) w->RestoreRect = w->Rect;
      w->Style = (w->Style & ~static_cast<DWORD>(WS_MINIMIZE | WS_MAXIMIZE)) | state;
      r = target != nullptr ? *target : w->RestoreRect;
    }
    if (!wasVisible) SendMessageA(window, WM_SHOWWINDOW, TRUE, 0);
    SetWindowPos(window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, kShow);
  };
  switch (command) {
    case SW_HIDE:
      if (!wasVisible) return FALSE;
      SendMessageA(window, WM_SHOWWINDOW, FALSE, 0);
      SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE:
      if (!minimized) ClosingOwner(window);
      if (!minimized || !wasVisible) placeAs(WS_MINIMIZE, &kMinimized);
      break;
    case SW_MAXIMIZE:
      if (!maximized || !wasVisible) {
        const RECT screen = ScreenRect();
        placeAs(WS_MAXIMIZE, &screen);
      }
      if (minimized) OpeningOwner(window);
      break;
    case SW_RESTORE:
    case SW_SHOWNORMAL:
    case SW_SHOWNOACTIVATE:
    case SW_SHOWDEFAULT:
      if (minimized || maximized) {
        placeAs(0, nullptr);
        if (minimized) OpeningOwner(window);
        break;
      }
      [[fallthrough]];
    default:
      if (!wasVisible) {
        SendMessageA(window, WM_SHOWWINDOW, TRUE, 0);
        SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      }
      break;
  }
  // Shown, the window takes the activation, and with it the keyboard; the
  // active window hidden hands it to its owner (a modal dialog's end).
  const bool visible = (GetWindowLongA(window, GWL_STYLE) & WS_VISIBLE) != 0;
  if (!wasVisible && visible && ActivatesWhenShown(command) && !OwnerOffScreen(window)) {
    ActivateWindowShown(window);
  } else if (wasVisible && !visible) {
    PassActivationOn(window);
  }
  return wasVisible ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND window) {
  {
    std::lock_guard<std::mutex> guard(StationLock());
    if (Window* w = FindWindowLocked(window)) return IsVisibleLocked(*w);
  }
  DWORD style = 0;  // another program's top-level window
  return RemoteWindowInfo(ToHandle(window), nullptr, nullptr, &style) && (style & WS_VISIBLE) != 0;
}

// A style bit of a window here, or of another program's as the station has it.
static bool HasStyle(HWND window, DWORD bit) {
  {
    std::lock_guard<std::mutex> guard(StationLock());
    if (Window* w = FindWindowLocked(window)) return (w->Style & bit) != 0;
  }
  DWORD style = 0;
  return RemoteWindowInfo(ToHandle(window), nullptr, nullptr, &style) && (style & bit) != 0;
}

BOOL IsIconic(HWND window) { return HasStyle(window, WS_MINIMIZE) ? TRUE : FALSE; }

BOOL IsZoomed(HWND window) { return HasStyle(window, WS_MAXIMIZE) ? TRUE : FALSE; }

BOOL GetWindowRect(HWND window, LPRECT rect) {
  if (rect == nullptr) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(StationLock());
  if (ToHandle(window) == DesktopHandle()) {
    *rect = ScreenRect();
    return TRUE;
  }
  Window* w = FindWindowLocked(window);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  const POINT origin = ClientOriginLocked(*w);
  *rect = {origin.x, origin.y, origin.x + (w->Rect.right - w->Rect.left), origin.y + (w->Rect.bottom - w->Rect.top)};
  return TRUE;
}

BOOL GetClientRect(HWND window, LPRECT rect) {
  if (rect == nullptr) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(StationLock());
  if (ToHandle(window) == DesktopHandle()) {
    *rect = ScreenRect();
    return TRUE;
  }
  Window* w = FindWindowLocked(window);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Windows here have no frame: the client area is the whole window.
  *rect = {0, 0, w->Rect.right - w->Rect.left, w->Rect.bottom - w->Rect.top};
  return TRUE;
}

static BOOL MapPoint(HWND window, LPPOINT point, int sign) {
  if (point == nullptr) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(StationLock());
  Window* w = FindWindowLocked(window);
  if (w == nullptr) {
    if (ToHandle(window) == DesktopHandle()) return TRUE;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  const POINT origin = ClientOriginLocked(*w);
  point->x += sign * origin.x;
  point->y += sign * origin.y;
  return TRUE;
}

BOOL ClientToScreen(HWND window, LPPOINT point) { return MapPoint(window, point, 1); }
BOOL ScreenToClient(HWND window, LPPOINT point) { return MapPoint(window, point, -1); }
