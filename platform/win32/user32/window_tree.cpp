// The window tree: parents (children in z-order) and owners, lookups by
// class and title across every process, enumeration, and who owns a window.
#include <strings.h>

#include <algorithm>

#include "display/display.h"
#include "user32/station_link.h"
#include "user32/window_station.h"

using namespace w32::user;

namespace {

// A null class or title matches anything. An atom is compared by number and a class name ignoring
// case, while the title must match exactly, case included. The window must have a class record.
bool TitleMatches(const Window& w, LPCSTR className, LPCSTR title) {
  if (className != nullptr) {
    if (IsAtomName(className)) {
      if (w.Class->Atom != static_cast<ATOM>(reinterpret_cast<uintptr_t>(className))) return false;
    } else if (strcasecmp(w.Class->Name.c_str(), className) != 0) {
      return false;
    }
  }
  return title == nullptr || w.Text == title;
}

// Returns null so callers can write `return (InvalidWindow(), value)` and set the error in the
// same statement.
Window* InvalidWindow() {
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return nullptr;
}

}  // namespace

// Looks among this program's windows first, then asks the station. A null handle is never a
// window, and the desktop is not reported as one here.
BOOL IsWindow(HWND window) {
  {
    std::lock_guard<std::mutex> guard(StationLock());
    if (FindWindowLocked(window) != nullptr) return TRUE;
  }
  return window != nullptr && RemoteWindowExists(ToHandle(window));
}

HWND GetDesktopWindow() { return ToHwnd(DesktopHandle()); }

BOOL IsChild(HWND parent, HWND window) {
  std::lock_guard<std::mutex> guard(StationLock());
  return IsChildLocked(ToHandle(parent), ToHandle(window));
}

// The error is cleared before a null result that means "no parent", so a caller can tell it from
// an unknown window. A pop-up with an owner reports that owner as its parent.
HWND GetParent(HWND window) {
  std::lock_guard<std::mutex> guard(StationLock());
  Window* w = FindWindowLocked(window);
  if (w == nullptr) return (InvalidWindow(), nullptr);
  SetLastError(ERROR_SUCCESS);
  if ((w->Style & WS_CHILD) != 0) return ToHwnd(w->Parent);
  if ((w->Style & WS_POPUP) != 0 && w->Owner != 0) return ToHwnd(w->Owner);
  return nullptr;
}

// Null means the desktop. A window cannot become its own parent or the child of one of its
// WS_CHILD descendants, which would make a cycle. The window goes to the top of its new parent's
// z-order, and the old parent's handle is returned.
HWND SetParent(HWND child, HWND newParent) {
  std::lock_guard<std::mutex> guard(StationLock());
  Window* w = FindWindowLocked(child);
  if (w == nullptr) return (InvalidWindow(), nullptr);
  const uint32_t target = newParent == nullptr ? DesktopHandle() : ToHandle(newParent);
  Window* parent = AnyWindowLocked(target);
  if (parent == nullptr || target == w->Handle || IsChildLocked(w->Handle, target)) return (InvalidWindow(), nullptr);
  if (Window* old = AnyWindowLocked(w->Parent)) std::erase(old->Children, w->Handle);
  const uint32_t previous = w->Parent;
  w->Parent = target;
  parent->Children.insert(parent->Children.begin(), w->Handle);
  w32::display::ScreenChanged();
  return ToHwnd(previous);
}

// The desktop is accepted only for GW_CHILD. Other commands on it return null without an error.
// Siblings come from the parent's list, topmost first, so GW_HWNDNEXT moves down the z-order.
HWND GetWindow(HWND window, UINT command) {
  std::lock_guard<std::mutex> guard(StationLock());
  Window* w = FindWindowLocked(window);
  if (w == nullptr && ToHandle(window) != DesktopHandle()) return (InvalidWindow(), nullptr);
  if (command == GW_CHILD) {
    Window* self = AnyWindowLocked(ToHandle(window));
    return self->Children.empty() ? nullptr : ToHwnd(self->Children.front());
  }
  if (w == nullptr) return nullptr;
  if (command == GW_OWNER) return ToHwnd(w->Owner);
  const std::vector<uint32_t>& siblings = AnyWindowLocked(w->Parent)->Children;
  auto at = std::find(siblings.begin(), siblings.end(), w->Handle);
  switch (command) {
    case GW_HWNDFIRST: return ToHwnd(siblings.front());
    case GW_HWNDLAST: return ToHwnd(siblings.back());
    case GW_HWNDNEXT: return at + 1 < siblings.end() ? ToHwnd(*(at + 1)) : nullptr;
    case GW_HWNDPREV: return at != siblings.begin() ? ToHwnd(*(at - 1)) : nullptr;
    default: break;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

// GA_PARENT returns the stored parent, which may be the desktop. GA_ROOT climbs WS_CHILD links
// until the parent is a root. GA_ROOTOWNER then follows owners as long as they are windows of this
// program.
HWND GetAncestor(HWND window, UINT flags) {
  std::lock_guard<std::mutex> guard(StationLock());
  Window* w = FindWindowLocked(window);
  if (w == nullptr) return (InvalidWindow(), nullptr);
  switch (flags) {
    case GA_PARENT: return ToHwnd(w->Parent);
    case GA_ROOT:
    case GA_ROOTOWNER: {
      while ((w->Style & WS_CHILD) != 0 && FindWindowLocked(w->Parent) != nullptr) w = FindWindowLocked(w->Parent);
      if (flags == GA_ROOTOWNER) {
        while (w->Owner != 0 && FindWindowLocked(w->Owner) != nullptr) w = FindWindowLocked(w->Owner);
      }
      return ToHwnd(w->Handle);
    }
    default: break;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

HWND GetTopWindow(HWND parent) { return GetWindow(parent == nullptr ? GetDesktopWindow() : parent, GW_CHILD); }

HWND FindWindowA(LPCSTR className, LPCSTR windowName) {
  return FindWindowExA(nullptr, nullptr, className, windowName);
}

static HWND FindLocal(HWND parent, HWND childAfter, LPCSTR className, LPCSTR windowName);

// Roots count as local here, because AnyWindowLocked knows them.
static bool IsLocal(HWND window) {
  std::lock_guard<std::mutex> guard(StationLock());
  return AnyWindowLocked(ToHandle(window)) != nullptr;
}

// If the parent belongs to another program, that program searches its own children. If the search
// starts after another program's top-level window, the station continues from there. Otherwise
// this program's windows are searched first. For a top-level search with no local match, the
// remaining programs follow.
HWND FindWindowExA(HWND parent, HWND childAfter, LPCSTR className, LPCSTR windowName) {
  uint32_t remote = 0;
  if (parent != nullptr && parent != HWND_MESSAGE && !IsLocal(parent)) {
    // Another program's window: that program looks among its children.
    if (!StationJoined() || !RemoteFindChild(ToHandle(parent), ToHandle(childAfter), className, windowName, &remote)) {
      return (InvalidWindow(), nullptr);
    }
    if (remote == 0) SetLastError(ERROR_FILE_NOT_FOUND);
    return ToHwnd(remote);
  }
  if (parent == nullptr && childAfter != nullptr && StationJoined() && !IsLocal(childAfter)) {
    // After another program's top-level window: the station's order goes on from there.
    if (RemoteFind(className, windowName, &remote, ToHandle(childAfter))) return ToHwnd(remote);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  HWND local = FindLocal(parent, childAfter, className, windowName);
  if (local != nullptr || parent != nullptr) return local;
  // The other programs' top-level windows come after this one's.
  if (RemoteFind(className, windowName, &remote)) return ToHwnd(remote);
  SetLastError(ERROR_FILE_NOT_FOUND);
  return nullptr;
}

// HWND_MESSAGE searches the message-only root. If childAfter is not among the children, nothing
// matches. Windows being destroyed are skipped.
static HWND FindLocal(HWND parent, HWND childAfter, LPCSTR className, LPCSTR windowName) {
  std::lock_guard<std::mutex> guard(StationLock());
  const uint32_t root = parent == nullptr             ? DesktopHandle()
                        : parent == HWND_MESSAGE      ? MessageRootHandle()
                                                      : ToHandle(parent);
  Window* container = AnyWindowLocked(root);
  if (container == nullptr) return (InvalidWindow(), nullptr);
  bool started = childAfter == nullptr;
  for (uint32_t handle : container->Children) {
    if (!started) {
      started = handle == ToHandle(childAfter);
      continue;
    }
    Window* w = FindWindowLocked(handle);
    if (w != nullptr && !w->Destroying && TitleMatches(*w, className, windowName)) return ToHwnd(handle);
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return nullptr;
}

// The handles are a copy, and the callback runs without the lock. Each handle is checked again, so
// a window destroyed during enumeration is skipped. A callback returning FALSE ends the walk, and
// the result is FALSE.
static BOOL Enumerate(std::vector<uint32_t> handles, WNDENUMPROC callback, LPARAM lParam) {
  if (callback == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  for (uint32_t handle : handles) {
    if (IsWindow(ToHwnd(handle)) && !callback(ToHwnd(handle), lParam)) return FALSE;
  }
  return TRUE;
}

// This program's top-level windows come first, in z-order.
BOOL EnumWindows(WNDENUMPROC callback, LPARAM lParam) {
  std::vector<uint32_t> handles;
  {
    std::lock_guard<std::mutex> guard(StationLock());
    handles = TopLevelWindowsLocked();
  }
  // Then the other programs' windows.
  const std::vector<uint32_t> remote = RemoteTopLevelWindows();
  handles.insert(handles.end(), remote.begin(), remote.end());
  return Enumerate(std::move(handles), callback, lParam);
}

// Depth-first with a stack. Children are pushed in reverse so the topmost is taken first. Example:
// root [A,B] with A holding [C] yields A, C, B.
BOOL EnumChildWindows(HWND parent, WNDENUMPROC callback, LPARAM lParam) {
  std::vector<uint32_t> handles;
  {
    std::lock_guard<std::mutex> guard(StationLock());
    Window* root = AnyWindowLocked(parent == nullptr ? DesktopHandle() : ToHandle(parent));
    if (root == nullptr) return (InvalidWindow(), FALSE);
    // Every descendant, each parent before its children.
    std::vector<uint32_t> pending(root->Children.rbegin(), root->Children.rend());
    while (!pending.empty()) {
      const uint32_t handle = pending.back();
      pending.pop_back();
      handles.push_back(handle);
      if (Window* w = FindWindowLocked(handle)) pending.insert(pending.end(), w->Children.rbegin(), w->Children.rend());
    }
  }
  return Enumerate(std::move(handles), callback, lParam);
}

// For another program's window, the station supplies both ids. An unknown handle returns 0 and
// sets the error.
DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId) {
  {
    std::lock_guard<std::mutex> guard(StationLock());
    if (Window* w = FindWindowLocked(window)) {
      if (processId != nullptr) *processId = w->ProcessId;
      return w->ThreadId;
    }
  }
  DWORD thread = 0;
  if (RemoteWindowInfo(ToHandle(window), &thread, processId)) return thread;
  return (InvalidWindow(), 0);
}

// An unknown window reads as disabled, and no error is set.
BOOL IsWindowEnabled(HWND window) {
  std::lock_guard<std::mutex> guard(StationLock());
  Window* w = FindWindowLocked(window);
  return w != nullptr && (w->Style & WS_DISABLED) == 0;
}

BOOL EnableWindow(HWND window, BOOL enable) {
  bool wasDisabled;
  {
    std::lock_guard<std::mutex> guard(StationLock());
    Window* w = FindWindowLocked(window);
    if (w == nullptr) return (InvalidWindow(), FALSE);
    wasDisabled = (w->Style & WS_DISABLED) != 0;
    if (enable) {
      w->Style &= ~static_cast<DWORD>(WS_DISABLED);
    } else {
      w->Style |= WS_DISABLED;
    }
  }
  // A disabled window cannot keep the keyboard. (A control inside it keeps
  // the focus, to be handed back when its dialog is active again, but takes
  // no key meanwhile.)
  if (!enable && !wasDisabled && GetFocus() == window) SetFocus(nullptr);
  // WM_ENABLE is sent only when the state actually flips. For example, wasDisabled true with
  // enable TRUE sends it with wParam 1. The result tells whether the window was disabled before.
  if (wasDisabled == (enable != FALSE)) SendMessageA(window, WM_ENABLE, enable != FALSE, 0);
  return wasDisabled ? TRUE : FALSE;
}
