// Pointer and key events from X placed in the input part of the target
// window's thread queue, as the raw input thread would place them (to the
// capture window while there is one, the tracked window told when the
// pointer left it); a second press soon after the first, close by, is a
// double click for a class that asks for them.
#include "presenter/x_input.h"

#include <chrono>
#include <cstdlib>

#include "user32/message_queue.h"
#include "user32/ui_hooks.h"
#include "user32/window_station.h"

// After the Windows headers: X's macros would change them.
#include <X11/X.h>
#include <X11/keysym.h>

namespace w32::presenter {
namespace {

using w32::user::Window;

struct LastPress {
  uint32_t window = 0;
  UINT message = 0;
  POINT at{};
  std::chrono::steady_clock::time_point when{};
};
LastPress g_last;  // the presenter thread's own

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

void Post(HWND top, UINT message, WPARAM wParam, bool mouse, POINT at) {
  std::shared_ptr<w32::user::ThreadQueue> queue;
  {
    std::lock_guard<std::mutex> guard(w32::user::StationLock());
    Window* t = w32::user::FindWindowLocked(top);
    if (t == nullptr) return;
    POINT local = at;
    Window* target = mouse ? Target(t, &local) : t;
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
    MSG m{w32::user::ToHwnd(target->Handle), kind, wParam,
          mouse ? MAKELPARAM(local.x, local.y) : static_cast<LPARAM>(kind == WM_KEYUP ? 0xC0000001u : 1u),
          GetTickCount(), mouse ? POINT{origin.x + local.x, origin.y + local.y} : origin};
    std::vector<MSG> before;
    if (mouse) m.hwnd = w32::user::RouteMouseInputLocked(target->ThreadId, m.hwnd, m.message, m.pt, &m.lParam, &before);
    for (MSG& b : before) {
      b.time = m.time;
      if (!w32::user::PostToQueueLocked(*queue, b, true)) return;
    }
    if (!w32::user::PostToQueueLocked(*queue, m, true)) return;
  }
  w32::user::WakeQueue(*queue);
}

}  // namespace

void DeliverPointer(HWND top, PointerEvent event, int button, int x, int y, unsigned int state) {
  WPARAM keys = 0;
  if (state & Button1Mask) keys |= MK_LBUTTON;
  if (state & Button3Mask) keys |= MK_RBUTTON;
  if (state & ShiftMask) keys |= MK_SHIFT;
  if (state & ControlMask) keys |= MK_CONTROL;
  UINT message = WM_MOUSEMOVE;
  if (event != PointerEvent::Move) {
    if (button != Button1 && button != Button3) return;
    const bool left = button == Button1;
    const WPARAM bit = left ? MK_LBUTTON : MK_RBUTTON;
    // X reports the buttons held before the event; Windows those after it.
    keys = event == PointerEvent::Press ? keys | bit : keys & ~bit;
    message = event == PointerEvent::Press ? (left ? WM_LBUTTONDOWN : WM_RBUTTONDOWN)
                                           : (left ? WM_LBUTTONUP : WM_RBUTTONUP);
  }
  Post(top, message, keys, true, POINT{x, y});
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

void DeliverKey(HWND top, bool down, UINT virtualKey) {
  if (virtualKey != 0) Post(top, down ? WM_KEYDOWN : WM_KEYUP, virtualKey, false, POINT{});
}

UINT VirtualKeyOf(unsigned long keysym) {
  if (keysym >= XK_a && keysym <= XK_z) return static_cast<UINT>('A' + (keysym - XK_a));
  if (keysym >= XK_A && keysym <= XK_Z) return static_cast<UINT>('A' + (keysym - XK_A));
  if (keysym >= XK_0 && keysym <= XK_9) return static_cast<UINT>('0' + (keysym - XK_0));
  switch (keysym) {
    case XK_Return:
    case XK_KP_Enter: return VK_RETURN;
    case XK_Escape: return VK_ESCAPE;
    case XK_space: return VK_SPACE;
    case XK_Tab: return VK_TAB;
    case XK_BackSpace: return VK_BACK;
    case XK_Delete: return VK_DELETE;
    case XK_Left: return VK_LEFT;
    case XK_Right: return VK_RIGHT;
    case XK_Up: return VK_UP;
    case XK_Down: return VK_DOWN;
    case XK_Shift_L:
    case XK_Shift_R: return VK_SHIFT;
    default: return 0;
  }
}

}  // namespace w32::presenter
