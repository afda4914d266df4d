// Pointer and key events from the screen placed in the input part of the
// target window's thread queue, as the raw input thread would place them. A
// mouse message keeps the top-level window and the point it came to, and is
// routed as the thread reads it (to the capture window while there is one,
// else to the window under the point then), as Windows hit-tests input when
// it is read; the tracked window is told when the pointer left it; keys go to
// the focus window the thread has as it reads them. A second press soon after the first, close by, is a
// double click for a class that asks for them.
#include <chrono>
#include <cstdlib>
#include <optional>
#include <winuser_keys.h>

#include "display/display.h"
#include "user32/keyboard_state.h"
#include "user32/message_queue.h"
#include "user32/ui_hooks.h"
#include "user32/window_station.h"

namespace w32::display {
namespace {

using w32::user::Window;

struct LastPress {
  uint32_t window = 0;
  UINT message = 0;
  POINT at{};
  std::chrono::steady_clock::time_point when{};
};
LastPress g_last;  // the presenter thread's own: it alone delivers input

// The deepest visible, enabled child of `top` under the point, and the point in its client area.
Window* Target(Window* top, POINT* point) {
  Window* w = top;
  for (bool deeper = true; deeper;) {
    deeper = false;
    for (uint32_t c : w->Children) {  // topmost first
      Window* child = w32::user::FindWindowLocked(c);
      if (child == nullptr || !(child->Style & WS_VISIBLE) || (child->Style & WS_DISABLED)) continue;
      if (point->x >= child->Rect.left && point->x < child->Rect.right && point->y >= child->Rect.top &&
          point->y < child->Rect.bottom) {
        point->x -= child->Rect.left;
        point->y -= child->Rect.top;
        w = child;
        deeper = true;
        break;
      }
    }
  }
  return w;
}

void PostMouse(HWND top, UINT message, WPARAM wParam, POINT at, std::optional<POINT> screen) {
  std::shared_ptr<w32::user::ThreadQueue> queue;
  {
    std::lock_guard<std::mutex> guard(w32::user::StationLock());
    Window* t = w32::user::FindWindowLocked(top);
    if (t == nullptr) return;
    POINT local = at;
    Window* target = Target(t, &local);
    queue = w32::user::QueueOfLocked(target->ThreadId);
    if (queue == nullptr) return;
    const POINT origin = w32::user::ClientOriginLocked(*target);
    UINT kind = message;
    if (message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN) {
      // Windows turns the second press into a double click for CS_DBLCLKS classes.
      const auto now = std::chrono::steady_clock::now();
      const bool again = g_last.window == target->Handle && g_last.message == message &&
                         now - g_last.when < std::chrono::milliseconds(500) && std::abs(g_last.at.x - at.x) <= 2 &&
                         std::abs(g_last.at.y - at.y) <= 2;
      if (again && (target->Class->Style & CS_DBLCLKS)) {
        kind = message == WM_LBUTTONDOWN ? WM_LBUTTONDBLCLK : WM_RBUTTONDBLCLK;
        g_last = {};
      } else {
        g_last = {target->Handle, message, at, now};
      }
    }
    w32::user::InputMessage m;
    static_cast<MSG&>(m) = MSG{w32::user::ToHwnd(target->Handle), kind, wParam, MAKELPARAM(local.x, local.y),
                               GetTickCount(), screen.value_or(POINT{origin.x + local.x, origin.y + local.y})};
    m.ScreenTop = t->Handle;
    m.AtTop = at;
    std::vector<MSG> before;
    m.hwnd = w32::user::RouteMouseInputLocked(target->ThreadId, m.hwnd, m.message, m.pt, &m.lParam, &before);
    for (MSG& b : before) {
      b.time = m.time;
      if (!w32::user::PostToQueueLocked(*queue, b, true)) return;
    }
    if (!w32::user::PostScreenMouseLocked(*queue, m)) return;
  }
  w32::user::WakeQueue(*queue);
}

}  // namespace

void DeliverMouse(HWND top, UINT message, WPARAM keys, POINT at, std::optional<POINT> screen) {
  PostMouse(top, message, keys, at, screen);
}

void DeliverLeave(HWND top, int screenX, int screenY) {
  std::shared_ptr<w32::user::ThreadQueue> queue;
  {
    std::lock_guard<std::mutex> guard(w32::user::StationLock());
    Window* t = w32::user::FindWindowLocked(top);
    if (t == nullptr || (queue = w32::user::QueueOfLocked(t->ThreadId)) == nullptr) return;
    // A move onto no window of ours: the tracked window hears it left.
    std::vector<MSG> leave;
    LPARAM ignored = 0;
    w32::user::RouteMouseInputLocked(t->ThreadId, nullptr, WM_MOUSEMOVE, POINT{screenX, screenY}, &ignored, &leave);
    if (leave.empty()) return;
    for (MSG& m : leave) {
      m.time = GetTickCount();
      if (!w32::user::PostToQueueLocked(*queue, m, true)) return;
    }
  }
  w32::user::WakeQueue(*queue);
}

void DeliverKey(HWND top, bool down, UINT virtualKey, UINT scanCode, bool extended, const KeyText& text) {
  if (virtualKey == 0) return;
  w32::user::NoteKeyArrived(virtualKey, down);
  // Alt held (without Ctrl, which makes AltGr) or F10: the system's keys;
  // Alt's own release too, unless Ctrl is held (AltGr's).
  const bool alt = w32::user::KeyDownNow(VK_MENU);
  const bool control = w32::user::KeyDownNow(VK_CONTROL);
  const bool system = (alt && !control) || virtualKey == VK_F10 || (virtualKey == VK_MENU && !down && !control);
  UINT flags = (scanCode & 0xFF) | (extended ? KF_EXTENDED : 0) | (alt ? KF_ALTDOWN : 0);
  if (!down) flags |= KF_REPEAT | KF_UP;
  const UINT message = system ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
  std::shared_ptr<w32::user::ThreadQueue> queue;
  {
    std::lock_guard<std::mutex> guard(w32::user::StationLock());
    Window* t = w32::user::FindWindowLocked(top);
    if (t == nullptr || (queue = w32::user::QueueOfLocked(t->ThreadId)) == nullptr) return;
    // The window that reads it is found when the thread reads it.
    const MSG m{top, message, virtualKey, static_cast<LPARAM>(MAKELONG(1, flags)), GetTickCount(),
                w32::user::ClientOriginLocked(*t)};
    if (!w32::user::PostScreenKeyLocked(*queue, m, down ? text : KeyText{})) return;
  }
  w32::user::WakeQueue(*queue);
}

void DeliverKeyboardState(HWND top, const std::vector<std::pair<UINT, bool>>& keys) {
  // The keys down now are the keyboard's at once; the thread's only where it
  // reads this point of its input, past the keys it has not read yet.
  w32::user::SetKeysDownNow(keys);
  DWORD thread = 0;
  {
    std::lock_guard<std::mutex> guard(w32::user::StationLock());
    Window* t = w32::user::FindWindowLocked(top);
    if (t == nullptr) return;
    thread = t->ThreadId;
    std::shared_ptr<w32::user::ThreadQueue> queue = w32::user::QueueOfLocked(thread);
    if (queue != nullptr &&
        w32::user::PostKeyboardStateLocked(*queue, std::make_shared<const w32::user::KeyboardKeys>(keys))) {
      return;
    }
  }
  w32::user::SetThreadKeys(thread, keys);
}

// Told on the window's own thread, where default_window_ui.cpp takes every
// kind of change in one place.
void DeliverManagerChange(HWND top, ManagerChange change, POINT at, POINT from) {
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  // A focus told carries the program's count of its foreground calls so far
  // in place of a point (see ManagerChanged).
  if (change == ManagerChange::Activated) {
    const uint32_t calls = w32::user::ForegroundCallCount();
    at = POINT{static_cast<short>(calls & 0xFFFF), static_cast<short>(calls >> 16)};
  }
  w32::user::PackManagerNotice({change, at, from}, &wParam, &lParam);
  const bool minimise = change == ManagerChange::Minimized || change == ManagerChange::Restored;
  if (minimise) w32::user::CountMinimiseNotice(top, false);
  // One the window can no longer be sent is never taken either.
  if (!PostMessageA(top, w32::user::kManagerMessage, wParam, lParam) && minimise) {
    w32::user::CountMinimiseNotice(top, true);
  }
}

}  // namespace w32::display

namespace w32::user {

MSG RouteScreenMouseLocked(DWORD thread, const InputMessage& queued) {
  MSG m = queued;
  Window* top = FindWindowLocked(queued.ScreenTop);
  if (top == nullptr) return m;
  POINT local = queued.AtTop;
  Window* target = w32::display::Target(top, &local);
  if (target->ThreadId != thread) return m;  // a child of another thread's: where it was given
  m.hwnd = ToHwnd(target->Handle);
  m.lParam = MAKELPARAM(local.x, local.y);
  if (HWND capture = CaptureOfThreadLocked(thread); capture != nullptr && capture != m.hwnd) {
    if (Window* c = FindWindowLocked(capture)) {
      const POINT inside = ClientOriginLocked(*c);
      m.hwnd = capture;
      m.lParam = MAKELPARAM(m.pt.x - inside.x, m.pt.y - inside.y);
      target = c;
    }
  }
  // A double click only for a class that asks for them.
  if (!(target->Class->Style & CS_DBLCLKS)) {
    if (m.message == WM_LBUTTONDBLCLK) m.message = WM_LBUTTONDOWN;
    if (m.message == WM_RBUTTONDBLCLK) m.message = WM_RBUTTONDOWN;
  }
  return m;
}

bool RouteScreenKeyLocked(DWORD thread, MSG* message) {
  // The thread's focus window reads the keys, else its active window, else
  // the window shown where they came; a window that is disabled, or inside
  // one (an owner under its modal dialog), takes none.
  HWND target = KeyboardTargetLocked(thread);
  if (target == nullptr) target = message->hwnd;
  for (Window* w = FindWindowLocked(target); w != nullptr; w = (w->Style & WS_CHILD) ? FindWindowLocked(w->Parent) : nullptr) {
    if (w->Style & WS_DISABLED) return false;
  }
  if (FindWindowLocked(target) == nullptr) return false;
  message->hwnd = target;
  return true;
}

}  // namespace w32::user
