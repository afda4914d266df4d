// Creating and destroying windows, with the messages in the order Windows
// sends them: WM_GETMINMAXINFO, WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE,
// WM_SIZE, WM_MOVE, WM_PARENTNOTIFY, then showing; on destruction owned
// windows first, WM_DESTROY parent to children, WM_NCDESTROY children to parent.
#include "display/display.h"
#include "user32/device_notifications.h"
#include "user32/message_queue.h"
#include "user32/station_link.h"
#include "user32/ui_hooks.h"
#include "user32/window_station.h"
#include "w32internal/gdi32/window_surfaces.h"

using namespace w32::user;

namespace {

// The default top-level placement for CW_USEDEFAULT: 640 by 480 at (100,100).
constexpr RECT kDefaultRect{100, 100, 740, 580};

// WM_DESTROY reaches the window before its children, recursively, so a parent's handler still
// finds its children; the child list is copied under the lock so no lock is held during delivery.
void SendDestroy(HWND window) {
  Deliver(window, WM_DESTROY, 0, 0);
  std::vector<uint32_t> children;
  {
    std::lock_guard<std::mutex> guard(StationLock());
    if (Window* w = FindWindowLocked(window)) children = w->Children;
  }
  for (uint32_t child : children) SendDestroy(ToHwnd(child));
}

// Children are freed first, depth first, and then the window itself gets WM_NCDESTROY and is
// removed, so no child stays in the table after its parent is gone.
void SendNcDestroyAndFree(HWND window) {
  std::vector<uint32_t> children;
  {
    std::lock_guard<std::mutex> guard(StationLock());
    if (Window* w = FindWindowLocked(window)) children = w->Children;
  }
  for (uint32_t child : children) SendNcDestroyAndFree(ToHwnd(child));
  Deliver(window, WM_NCDESTROY, 0, 0);
  ForgetWindowInput(window);
  std::unique_ptr<Window> gone;
  {
    std::lock_guard<std::mutex> guard(StationLock());
    // A handler may already have freed the window; when removal finds nothing, the rest is
    // skipped.
    gone = RemoveWindowLocked(ToHandle(window));
    if (gone == nullptr) return;
    // Keeps the class's count of windows matched with the increment in CreateWindowExA.
    --gone->Class->Windows;
    if (auto queue = QueueOfLocked(gone->ThreadId)) PurgeWindowLocked(*queue, gone->Handle);
  }
  // Only windows under the desktop are withdrawn from the station.
  if (gone->Parent == DesktopHandle()) WithdrawWindow(gone->Handle);
  w32::gdi::ForgetWindow(window);  // its surface and region
}

}  // namespace

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  CurrentQueue();
  ListenToPnpNotices();
  auto window = std::make_unique<Window>();
  const bool child = (style & WS_CHILD) != 0;
  {
    std::lock_guard<std::mutex> guard(StationLock());
    window->Class = FindClassLocked(className, CurrentProcess());
    if (window->Class == nullptr) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    // A message-only window hangs under the message root and gets the child-style default
    // placement of 0.
    if (parent == HWND_MESSAGE) {
      window->MessageOnly = true;
      window->Parent = MessageRootHandle();
    } else if (child) {
      if (parent == nullptr) {
        SetLastError(ERROR_TLW_WITH_WSCHILD);
        return nullptr;
      }
      // The desktop is accepted as a parent even though it is not found in the window table.
      if (FindWindowLocked(parent) == nullptr && ToHandle(parent) != DesktopHandle()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
      }
      window->Parent = ToHandle(parent);
    } else {
      window->Parent = DesktopHandle();
      if (parent != nullptr) {
        // A top-level window's owner is always a top-level window.
        Window* owner = FindWindowLocked(parent);
        if (owner == nullptr) {
          SetLastError(ERROR_INVALID_WINDOW_HANDLE);
          return nullptr;
        }
        // An owner given as a child is walked up to its top-level ancestor; the walk stops where a
        // parent is not in the table, such as the desktop.
        while ((owner->Style & WS_CHILD) != 0 && FindWindowLocked(owner->Parent) != nullptr) {
          owner = FindWindowLocked(owner->Parent);
        }
        window->Owner = owner->Handle;
      }
    }
    if (!child && !window->MessageOnly) {
      // Because of the comma, y is replaced only when x is CW_USEDEFAULT, and height only when
      // width is.
      if (x == CW_USEDEFAULT) x = kDefaultRect.left, y = kDefaultRect.top;
      if (width == CW_USEDEFAULT) {
        width = kDefaultRect.right - kDefaultRect.left;
        height = kDefaultRect.bottom - kDefaultRect.top;
      }
    } else {
      if (x == CW_USEDEFAULT) x = 0, y = 0;
      if (width == CW_USEDEFAULT) width = 0, height = 0;
    }
    window->ThreadId = GetCurrentThreadId();
    window->ProcessId = CurrentProcess();
    // WS_VISIBLE is held back and applied by ShowWindow at the end, after the creation messages.
    window->Style = style & ~static_cast<DWORD>(WS_VISIBLE);
    window->ExStyle = exStyle;
    // Negative sizes are clamped: a width of -5 gives right equal to left.
    window->Rect = {x, y, x + std::max(width, 0), y + std::max(height, 0)};
    window->RestoreRect = window->Rect;
    window->Proc = window->Class->Proc;
    window->Instance = instance;
    // For a child, the menu argument is the control id; top-level windows get 0.
    window->Id = child ? reinterpret_cast<LONG_PTR>(menu) : 0;
    window->Extra.assign(static_cast<size_t>(window->Class->WindowExtra), 0);
    ++window->Class->Windows;
  }
  const bool messageOnly = window->MessageOnly;
  const LONG_PTR id = window->Id;
  // Copied because the window itself is moved into the table below, after which it is no longer
  // reachable through this pointer.
  const std::shared_ptr<WindowClass> windowClass = window->Class;  // the window is handed over below
  HWND hwnd;
  {
    std::lock_guard<std::mutex> guard(StationLock());
    const uint32_t handle = InsertWindowLocked(std::move(window));
    // A handle of 0 means the insert failed, so the class count taken above is given back.
    if (handle == 0) {
      --windowClass->Windows;
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    hwnd = ToHwnd(handle);
  }

  CREATESTRUCTA create{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style), windowName,
                       className, exStyle};
  // Hooks see the window before it receives any message.
  CallCreateHooks(hwnd, &create);
  if (!child && !messageOnly) {
    const LONG cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
    MINMAXINFO limits{{0, 0}, {cx, cy}, {0, 0}, {112, 27}, {cx, cy}};
    Deliver(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  }
  // A hook or a handler may destroy the window during any send; each IsWindow check ends creation
  // with null if it has.
  if (!IsWindow(hwnd)) return nullptr;
  // A WM_NCCREATE refusal frees the window at once without WM_DESTROY.
  if (!Deliver(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create))) {
    SendNcDestroyAndFree(hwnd);
    return nullptr;
  }
  RECT client{x, y, x + width, y + height};
  Deliver(hwnd, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&client));
  // A result of -1 from WM_CREATE destroys the window and fails creation.
  if (Deliver(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
    return nullptr;
  }
  if (!IsWindow(hwnd)) return nullptr;
  RECT rect;
  {
    std::lock_guard<std::mutex> guard(StationLock());
    rect = FindWindowLocked(hwnd)->Rect;
  }
  // Size and position come from the stored rectangle, which handlers may have changed during
  // creation.
  Deliver(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(rect.right - rect.left, rect.bottom - rect.top));
  Deliver(hwnd, WM_MOVE, 0, MAKELPARAM(rect.left, rect.top));
  if (child && (exStyle & WS_EX_NOPARENTNOTIFY) == 0 && IsWindow(parent)) {
    // The low word of wParam carries WM_CREATE and the high word carries the child's id, cut to 16
    // bits.
    SendMessageA(parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, static_cast<WORD>(id)), reinterpret_cast<LPARAM>(hwnd));
  }
  if (!IsWindow(hwnd)) return nullptr;
  if ((style & WS_VISIBLE) != 0) ShowWindow(hwnd, SW_SHOW);
  if (!IsWindow(hwnd)) return nullptr;
  // The window is published only once creation and showing have finished.
  PublishWindow(hwnd);
  return hwnd;
}

BOOL DestroyWindow(HWND window) {
  std::vector<uint32_t> owned;
  bool child = false, visible = false, notifyParent = false;
  HWND parent = nullptr;
  LONG_PTR id = 0;
  {
    std::lock_guard<std::mutex> guard(StationLock());
    Window* w = FindWindowLocked(window);
    if (w == nullptr) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // Only the creating thread may destroy a window.
    if (w->ThreadId != GetCurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // A nested call made during destruction returns TRUE without running the destruction again.
    if (w->Destroying) return TRUE;
    w->Destroying = true;
    // Owned top-level windows of the same thread are collected so they can be destroyed before
    // this one; owned windows of other threads stay.
    for (uint32_t top : TopLevelWindowsLocked()) {
      Window* t = FindWindowLocked(top);
      if (t != nullptr && t->Owner == w->Handle && t->ThreadId == w->ThreadId) owned.push_back(top);
    }
    child = (w->Style & WS_CHILD) != 0;
    visible = (w->Style & WS_VISIBLE) != 0;
    notifyParent = child && (w->ExStyle & WS_EX_NOPARENTNOTIFY) == 0;
    parent = ToHwnd(w->Parent);
    id = w->Id;
  }
  for (uint32_t o : owned) DestroyWindow(ToHwnd(o));
  if (notifyParent) {
    SendMessageA(parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_DESTROY, static_cast<WORD>(id)), reinterpret_cast<LPARAM>(window));
  }
  if (visible) {
    // A visible window is hidden before any destroy message is sent.
    SetWindowPos(window, nullptr, 0, 0, 0, 0,
                 SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  PassActivationOn(window);  // an active window going, hidden or not, leaves it as a hidden one does
  SendDestroy(window);
  SendNcDestroyAndFree(window);
  w32::display::ScreenChanged();
  return TRUE;
}
