// The update region and painting: InvalidateRect and ValidateRect keep the
// bounds of what needs painting, the queue turns it into WM_PAINT when it is
// otherwise empty, BeginPaint validates (erasing first when asked) and
// UpdateWindow paints at once. BeginPaint's DC draws into the window's
// surface, clipped to what needed painting.
#include "user32/message_queue.h"
#include "user32/paint_state.h"
#include "w32internal/gdi32/device_context.h"

using namespace w32::user;

namespace w32::user {

// The update becomes the whole client area in client coordinates: a Rect of (10,20)-(110,70) gives
// (0,0)-(100,50). An erase, once asked for, stays pending until validated.
void InvalidateWholeLocked(Window& window, bool erase) {
  window.UpdatePending = true;
  window.ErasePending = window.ErasePending || erase;
  window.Update = {0, 0, window.Rect.right - window.Rect.left, window.Rect.bottom - window.Rect.top};
}

void InvalidateTreeLocked(Window& window, std::vector<std::shared_ptr<ThreadQueue>>* wake) {
  InvalidateWholeLocked(window, true);
  // The queues are gathered so they can be woken once the lock is released; the same queue may
  // appear more than once.
  if (auto queue = QueueOfLocked(window.ThreadId)) wake->push_back(queue);
  for (uint32_t handle : window.Children) {
    Window* child = FindWindowLocked(handle);
    // Hidden children, and everything under them, are left alone.
    if (child != nullptr && (child->Style & WS_VISIBLE) != 0) InvalidateTreeLocked(*child, wake);
  }
}

}  // namespace w32::user

namespace {

void Invalidate(Window& w, const RECT* rect, bool erase) {
  const RECT client{0, 0, w.Rect.right - w.Rect.left, w.Rect.bottom - w.Rect.top};
  RECT add = rect != nullptr ? *rect : client;
  // The rectangle is clipped to the client area; a null rectangle means the whole client area.
  add = {std::max(add.left, client.left), std::max(add.top, client.top), std::min(add.right, client.right),
         std::min(add.bottom, client.bottom)};
  // A rectangle that falls wholly outside the client adds nothing and wakes nobody.
  if (add.left >= add.right || add.top >= add.bottom) return;
  // Only bounds are kept, so a pending (0,0,10,10) plus (20,20,30,30) becomes (0,0,30,30),
  // repainting more than was asked.
  if (w.UpdatePending) {
    add = {std::min(add.left, w.Update.left), std::min(add.top, w.Update.top), std::max(add.right, w.Update.right),
           std::max(add.bottom, w.Update.bottom)};
  }
  w.Update = add;
  w.UpdatePending = true;
  w.ErasePending = w.ErasePending || erase;
}

// A parent that does not clip its children paints over them: the visible
// children under the area repaint after it (parents paint first).
void InvalidateChildren(Window& w, RECT area, bool erase, std::vector<std::shared_ptr<ThreadQueue>>* wake) {
  if (w.Style & WS_CLIPCHILDREN) return;
  for (uint32_t handle : w.Children) {
    Window* child = FindWindowLocked(handle);
    if (child == nullptr || !(child->Style & WS_VISIBLE)) continue;
    const RECT r = child->Rect;
    // The area is in the parent's client coordinates, as child Rects are; it is moved into the
    // child's. An area of (0,0,100,100) over a child at (50,50,150,150) gives (0,0,50,50).
    RECT part{std::max(area.left, r.left) - r.left, std::max(area.top, r.top) - r.top,
              std::min(area.right, r.right) - r.left, std::min(area.bottom, r.bottom) - r.top};
    if (part.left >= part.right || part.top >= part.bottom) continue;
    Invalidate(*child, &part, erase);
    if (auto queue = QueueOfLocked(child->ThreadId)) wake->push_back(queue);
    // The recursion passes the part in the child's coordinates, and it stops at any child with
    // WS_CLIPCHILDREN.
    InvalidateChildren(*child, part, erase, wake);
  }
}

}  // namespace

BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase) {
  std::vector<std::shared_ptr<ThreadQueue>> wake;
  {
    std::lock_guard<std::mutex> guard(StationLock());
    std::vector<uint32_t> targets;
    if (window == nullptr) {
      // The list grows as it is walked, so every descendant of every top-level window is appended
      // and reached.
      targets = TopLevelWindowsLocked();  // every window of the screen
      for (size_t i = 0; i < targets.size(); ++i) {
        if (Window* w = FindWindowLocked(targets[i])) targets.insert(targets.end(), w->Children.begin(), w->Children.end());
      }
    } else {
      if (FindWindowLocked(window) == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
      }
      targets.push_back(ToHandle(window));
    }
    for (uint32_t handle : targets) {
      Window* w = FindWindowLocked(handle);
      // For a null window the rectangle is ignored and each window is invalidated whole.
      Invalidate(*w, window == nullptr ? nullptr : rect, erase != FALSE);
      if (auto queue = QueueOfLocked(w->ThreadId)) wake.push_back(queue);
    }
    // Children are added only for a single window, since the null case has already reached every
    // window.
    if (window != nullptr) {
      Window* w = FindWindowLocked(window);
      const RECT all{0, 0, w->Rect.right - w->Rect.left, w->Rect.bottom - w->Rect.top};
      InvalidateChildren(*w, rect != nullptr ? *rect : all, erase != FALSE, &wake);
    }
  }
  // The wakes happen after the lock is released; a queue gathered twice is simply woken twice.
  for (auto& queue : wake) WakeQueue(*queue);
  return TRUE;
}

BOOL ValidateRect(HWND window, const RECT* rect) {
  std::lock_guard<std::mutex> guard(StationLock());
  Window* w = FindWindowLocked(window);
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Only a rectangle that covers the whole update area validates it: the
  // bounds cannot express a hole.
  if (rect == nullptr || (rect->left <= w->Update.left && rect->top <= w->Update.top &&
                          rect->right >= w->Update.right && rect->bottom >= w->Update.bottom)) {
    w->UpdatePending = false;
    w->ErasePending = false;
  }
  return TRUE;
}

BOOL GetUpdateRect(HWND window, LPRECT rect, BOOL erase) {
  bool sendErase = false;
  BOOL pending;
  {
    std::lock_guard<std::mutex> guard(StationLock());
    Window* w = FindWindowLocked(window);
    if (w == nullptr) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    pending = w->UpdatePending;
    if (rect != nullptr) *rect = pending ? w->Update : RECT{};
    // The erase is sent only when asked for and pending, and it is cleared first so it is sent
    // once.
    if (erase && w->ErasePending) {
      w->ErasePending = false;
      sendErase = true;
    }
  }
  // WM_ERASEBKGND goes out after the lock is released, since the procedure may call back into
  // USER.
  if (sendErase) {
    HDC dc = GetDC(window);
    Deliver(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    ReleaseDC(window, dc);
  }
  return pending;
}

BOOL UpdateWindow(HWND window) {
  bool paint;
  {
    std::lock_guard<std::mutex> guard(StationLock());
    Window* w = FindWindowLocked(window);
    if (w == nullptr) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // A hidden window, or one with nothing pending, gets no WM_PAINT.
    paint = w->UpdatePending && IsVisibleLocked(*w);
  }
  // SendMessageA calls the procedure directly on the window's own thread and otherwise waits on
  // the window's thread.
  if (paint) SendMessageA(window, WM_PAINT, 0, 0);
  return TRUE;
}

BOOL RedrawWindow(HWND window, const RECT* update, PVOID, UINT flags) {
  // A null window means the desktop window.
  if (window == nullptr) window = GetDesktopWindow();
  if ((flags & RDW_INVALIDATE) != 0 && !InvalidateRect(window, update, (flags & RDW_ERASE) != 0)) return FALSE;
  if ((flags & RDW_VALIDATE) != 0 && !ValidateRect(window, update)) return FALSE;
  if ((flags & RDW_UPDATENOW) != 0) UpdateWindow(window);
  // Children after their parent, so what they draw lands over its painting.
  if ((flags & RDW_ALLCHILDREN) != 0) {
    for (HWND child = GetWindow(window, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
      // Each child is redone whole with the same flags, since its update rectangle is passed as
      // null.
      RedrawWindow(child, nullptr, nullptr, flags);
    }
  }
  return TRUE;
}

HDC BeginPaint(HWND window, LPPAINTSTRUCT paint) {
  if (paint == nullptr) {
    SetLastError(ERROR_NOACCESS);
    return nullptr;
  }
  bool erase;
  RECT area;
  {
    std::lock_guard<std::mutex> guard(StationLock());
    Window* w = FindWindowLocked(window);
    if (w == nullptr) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    erase = w->ErasePending;
    // The area is read and cleared under the lock, so a second BeginPaint before new invalidation
    // gets an empty area.
    area = w->UpdatePending ? w->Update : RECT{};
    w->UpdatePending = false;
    w->ErasePending = false;
  }
  *paint = PAINTSTRUCT{};
  // The DC is clipped to the area that needed painting.
  paint->hdc = w32::gdi::CreateWindowDc(window, &area);
  paint->rcPaint = area;
  // fErase tells the window to erase itself when WM_ERASEBKGND did not.
  paint->fErase = erase ? (Deliver(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(paint->hdc), 0) == 0) : FALSE;
  return paint->hdc;
}

BOOL EndPaint(HWND window, const PAINTSTRUCT* paint) {
  // The DC BeginPaint made is released here; EndPaint with a null PAINTSTRUCT still returns TRUE.
  if (paint != nullptr) ReleaseDC(window, paint->hdc);
  return TRUE;
}
