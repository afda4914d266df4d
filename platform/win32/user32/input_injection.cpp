// Input for tests: mouse and key messages placed in the input part of the
// target window's thread queue, as the raw input thread would place them.
#include <w32sim/user.h>
#include <winuser_keys.h>

#include <algorithm>
#include <vector>

#include "user32/message_queue.h"
#include "user32/ui_hooks.h"
#include "user32/window_station.h"

using namespace w32::user;

namespace {

BOOL Inject(HWND window, const std::vector<MSG>& messages) {
  std::shared_ptr<ThreadQueue> queue;
  {
    std::lock_guard<std::mutex> guard(StationLock());
    Window* w = FindWindowLocked(window);
    if (w == nullptr || (queue = QueueOfLocked(w->ThreadId)) == nullptr) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    const POINT origin = ClientOriginLocked(*w);
    for (MSG m : messages) {
      m.time = GetTickCount();
      const bool mouse = m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST;
      m.pt = origin;
      std::vector<MSG> before;
      if (mouse) {
        m.pt = {origin.x + static_cast<short>(LOWORD(m.lParam)), origin.y + static_cast<short>(HIWORD(m.lParam))};
        m.hwnd = RouteMouseInputLocked(w->ThreadId, m.hwnd, m.message, m.pt, &m.lParam, &before);
      }
      for (MSG& b : before) {
        b.time = m.time;
        if (!PostToQueueLocked(*queue, b, false)) return FALSE;
      }
      if (!PostToQueueLocked(*queue, m, true)) return FALSE;
    }
  }
  WakeQueue(*queue);
  return TRUE;
}

}  // namespace

BOOL w32sim::InjectClick(HWND window, int x, int y, MouseButton button) {
  const LPARAM at = MAKELPARAM(x, y);
  const bool left = button == MouseButton::Left;
  return Inject(window, {MSG{window, left ? WM_LBUTTONDOWN : static_cast<UINT>(WM_RBUTTONDOWN),
                             static_cast<WPARAM>(left ? MK_LBUTTON : MK_RBUTTON), at, 0, {}},
                         MSG{window, left ? WM_LBUTTONUP : static_cast<UINT>(WM_RBUTTONUP), 0, at, 0, {}}});
}

BOOL w32sim::InjectDoubleClick(HWND window, int x, int y) {
  const LPARAM at = MAKELPARAM(x, y);
  return Inject(window, {MSG{window, WM_LBUTTONDOWN, MK_LBUTTON, at, 0, {}}, MSG{window, WM_LBUTTONUP, 0, at, 0, {}},
                         MSG{window, WM_LBUTTONDBLCLK, MK_LBUTTON, at, 0, {}}, MSG{window, WM_LBUTTONUP, 0, at, 0, {}}});
}

BOOL w32sim::InjectMouseMove(HWND window, int x, int y) {
  return Inject(window, {MSG{window, WM_MOUSEMOVE, 0, MAKELPARAM(x, y), 0, {}}});
}

BOOL w32sim::InjectDrag(HWND window, POINT from, POINT to, int steps) {
  if (!Inject(window, {MSG{window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(from.x, from.y), 0, {}}})) return FALSE;
  steps = steps < 1 ? 1 : steps;
  for (int i = 1; i <= steps; ++i) {
    const LONG x = from.x + (to.x - from.x) * i / steps, y = from.y + (to.y - from.y) * i / steps;
    if (!Inject(window, {MSG{window, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, y), 0, {}}})) return FALSE;
  }
  return Inject(window, {MSG{window, WM_LBUTTONUP, 0, MAKELPARAM(to.x, to.y), 0, {}}});
}

BOOL w32sim::InjectDragPath(HWND window, const std::vector<POINT>& path) {
  if (path.empty()) return FALSE;
  const POINT first = path.front(), last = path.back();
  if (!Inject(window, {MSG{window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(first.x, first.y), 0, {}}})) return FALSE;
  for (size_t i = 1; i < path.size(); ++i) {
    if (!Inject(window, {MSG{window, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(path[i].x, path[i].y), 0, {}}})) return FALSE;
  }
  return Inject(window, {MSG{window, WM_LBUTTONUP, 0, MAKELPARAM(last.x, last.y), 0, {}}});
}

BOOL w32sim::InjectMouseButton(HWND window, int x, int y, bool down, MouseButton button) {
  const bool left = button == MouseButton::Left;
  const UINT message = left ? (down ? WM_LBUTTONDOWN : WM_LBUTTONUP) : (down ? WM_RBUTTONDOWN : WM_RBUTTONUP);
  const WPARAM keys = down ? (left ? MK_LBUTTON : MK_RBUTTON) : 0;
  return Inject(window, {MSG{window, message, keys, MAKELPARAM(x, y), 0, {}}});
}

BOOL w32sim::InjectKey(HWND window, UINT virtualKey) {
  // Repeat count 1; the key-up carries the previous-state and transition bits.
  return Inject(window, {MSG{window, WM_KEYDOWN, virtualKey, 0x00000001, 0, {}},
                         MSG{window, WM_KEYUP, virtualKey, static_cast<LPARAM>(0xC0000001u), 0, {}}});
}

BOOL w32sim::InjectKeyWith(HWND window, const std::vector<UINT>& held, UINT virtualKey) {
  const bool system = virtualKey == VK_F10 || std::find(held.begin(), held.end(), VK_MENU) != held.end();
  const UINT down = system ? WM_SYSKEYDOWN : WM_KEYDOWN, up = system ? WM_SYSKEYUP : WM_KEYUP;
  constexpr LPARAM kDown = 0x00000001, kUp = static_cast<LPARAM>(0xC0000001u);
  std::vector<MSG> keys;
  auto modifier = [](UINT key, bool pressed) -> UINT {
    if (key == VK_MENU) return pressed ? WM_SYSKEYDOWN : WM_SYSKEYUP;
    return pressed ? WM_KEYDOWN : WM_KEYUP;
  };
  for (UINT h : held) keys.push_back(MSG{window, modifier(h, true), h, kDown, 0, {}});
  keys.push_back(MSG{window, down, virtualKey, kDown, 0, {}});
  keys.push_back(MSG{window, up, virtualKey, kUp, 0, {}});
  for (auto h = held.rbegin(); h != held.rend(); ++h) keys.push_back(MSG{window, modifier(*h, false), *h, kUp, 0, {}});
  return Inject(window, keys);
}
