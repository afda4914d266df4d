// What a window holds: its text (through WM_SETTEXT and WM_GETTEXT), window
// longs, extra bytes and user data, its procedure (subclassing replaces it),
// and the default handling of messages a procedure does not handle.
#include <hostlink/station_wire.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "display/display.h"
#include "user32/station_link.h"
#include "user32/ui_hooks.h"
#include "user32/window_station.h"
#include "w32internal/gdi32/regions.h"

using namespace w32::user;

namespace {

// A window's text is kept up to the station's bound on a title, so other
// programs see the text the window has.
std::string BoundedWindowText(const char* text) {
  // A null text becomes an empty string; otherwise strnlen stops at the terminator or at kMaxTitle
  // bytes, whichever comes first, so a longer title is cut to exactly that many bytes and the
  // buffer is never read past the bound.
  return text != nullptr ? std::string(text, strnlen(text, hostlink::station::kMaxTitle)) : std::string();
}

// Callers that return a number use it as (Invalid(), 0), which sets the handle error and yields
// zero in one expression.
Window* Invalid() {
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return nullptr;
}

// WindowThread gives 0 for another program's window, which never equals a real thread id, so such
// windows never count as this thread's.
bool OwnThread(HWND window) { return WindowThread(window) == GetCurrentThreadId(); }

// Reads or replaces a window long; `size` is 4 for the LONG calls.
LONG_PTR AccessLong(HWND window, int index, const LONG_PTR* replace, size_t size) {
  // styleOld keeps the style from before the change, so the STYLESTRUCT and the return value can
  // report it after the lock has been released.
  DWORD styleOld = 0;
  LONG_PTR old = 0;
  // Only a read of GWL_STYLE or GWL_EXSTYLE on a window with thread 0 is answered from the
  // station; writes and all other indexes go on to the local window table.
  if ((index == GWL_STYLE || index == GWL_EXSTYLE) && replace == nullptr && WindowThread(window) == 0) {
    // Another program's window: its styles as the station has them.
    DWORD style = 0, exStyle = 0;
    if (!RemoteWindowInfo(ToHandle(window), nullptr, nullptr, &style, nullptr, &exStyle)) return (Invalid(), 0);
    SetLastError(ERROR_SUCCESS);
    return static_cast<LONG_PTR>(index == GWL_STYLE ? style : exStyle);
  }
  bool exStyleChanged = false;
  {
    std::lock_guard<std::mutex> guard(StationLock());
    Window* w = FindWindowLocked(window);
    if (w == nullptr) return (Invalid(), 0);
    // A non-negative index addresses the class-sized extra bytes, checked in size_t: index 8 with
    // size 4 needs at least 12 extra bytes, so a 4-byte access at 10 into a 12-byte area fails
    // with ERROR_INVALID_INDEX.
    if (index >= 0) {
      if (static_cast<size_t>(index) + size > w->Extra.size()) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
      }
      // The LONG calls touch only 4 bytes: the old value is sign-extended through LONG, a
      // replacement keeps only its low 32 bits, and the neighbouring bytes are left as they were.
      if (size == sizeof(LONG)) {
        LONG value;
        std::memcpy(&value, w->Extra.data() + index, size);
        old = value;
        if (replace != nullptr) {
          value = static_cast<LONG>(*replace);
          std::memcpy(w->Extra.data() + index, &value, size);
        }
      } else {
        // memcpy lets a pointer-sized slot start at any byte offset without an unaligned read.
        std::memcpy(&old, w->Extra.data() + index, size);
        if (replace != nullptr) std::memcpy(w->Extra.data() + index, replace, size);
      }
      SetLastError(ERROR_SUCCESS);
      return old;
    }
    switch (index) {
      case GWLP_WNDPROC:
        // For a 4-byte call this break leads to ERROR_INVALID_INDEX below, so GetWindowLongA and
        // SetWindowLongA never read or cut the procedure pointer; GWLP_HINSTANCE and
        // GWLP_HWNDPARENT do the same.
        if (size != sizeof(LONG_PTR)) break;
        // Only the owning process may read or replace the procedure, because a WNDPROC is an
        // address in that process.
        if (w->ProcessId != CurrentProcess()) {
          SetLastError(ERROR_ACCESS_DENIED);
          return 0;
        }
        old = reinterpret_cast<LONG_PTR>(w->Proc);
        // The old procedure returned here is what a subclassing procedure passes to
        // CallWindowProcA to hand messages on.
        if (replace != nullptr) w->Proc = reinterpret_cast<WNDPROC>(*replace);
        SetLastError(ERROR_SUCCESS);
        return old;
      case GWLP_USERDATA:
        old = w->UserData;
        if (replace != nullptr) w->UserData = *replace;
        SetLastError(ERROR_SUCCESS);
        return old;
      case GWLP_ID:
        old = w->Id;
        if (replace != nullptr) w->Id = *replace;
        SetLastError(ERROR_SUCCESS);
        return old;
      case GWLP_HINSTANCE:
        if (size != sizeof(LONG_PTR)) break;
        old = reinterpret_cast<LONG_PTR>(w->Instance);
        if (replace != nullptr) w->Instance = reinterpret_cast<HINSTANCE>(*replace);
        SetLastError(ERROR_SUCCESS);
        return old;
      case GWLP_HWNDPARENT:
        if (size != sizeof(LONG_PTR)) break;
        // A read gives a child's parent or a top-level window's owner; for a child, a write is
        // ignored, but the old parent is still returned with success.
        old = (w->Style & WS_CHILD) != 0 ? w->Parent : w->Owner;
        // Sets the owner of a top-level window (never its parent).
        if (replace != nullptr && (w->Style & WS_CHILD) == 0) {
          // A replacement that names no known window clears the owner to 0 instead of storing an
          // unknown handle.
          w->Owner = FindWindowLocked(static_cast<uint32_t>(*replace)) != nullptr ? static_cast<uint32_t>(*replace) : 0;
        }
        SetLastError(ERROR_SUCCESS);
        return old;
      case GWL_EXSTYLE:
        old = w->ExStyle;
        if (replace != nullptr) {
          // Records whether the value really changed, so publishing and the screen update run only
          // then, and only after the lock is released.
          exStyleChanged = w->ExStyle != static_cast<DWORD>(*replace);
          w->ExStyle = static_cast<DWORD>(*replace);
        }
        break;
      case GWL_STYLE:
        old = w->Style;
        styleOld = w->Style;
        // A style read returns at once; a write breaks out and finishes outside the lock, so
        // WM_STYLECHANGING and WM_STYLECHANGED are sent without StationLock held.
        if (replace == nullptr) {
          SetLastError(ERROR_SUCCESS);
          return old;
        }
        break;
      default:
        break;
    }
    // Any other negative index, and the pointer-only indexes reached through a 4-byte call, fail
    // here.
    if (index != GWL_STYLE && index != GWL_EXSTYLE) {
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
    }
  }
  // Extended styles were already stored inside the lock, and no WM_STYLECHANGING or
  // WM_STYLECHANGED is sent for them.
  if (index == GWL_EXSTYLE) {
    if (exStyleChanged) {
      PublishWindow(window);  // other programs see the new styles
      w32::display::ScreenChanged();
    }
    SetLastError(ERROR_SUCCESS);
    return old;
  }
  // A style change is announced before and after.
  STYLESTRUCT change{styleOld, static_cast<DWORD>(*replace)};
  // The procedure may edit change.styleNew while handling WM_STYLECHANGING, so the value stored
  // next is taken from the struct, not from the caller.
  SendMessageA(window, WM_STYLECHANGING, static_cast<WPARAM>(GWL_STYLE), reinterpret_cast<LPARAM>(&change));
  {
    std::lock_guard<std::mutex> guard(StationLock());
    // Looked up again because the procedure may have destroyed the window during the send.
    Window* w = FindWindowLocked(window);
    if (w == nullptr) return (Invalid(), 0);
    w->Style = change.styleNew;
  }
  if (change.styleNew != styleOld) {
    PublishWindow(window);
    w32::display::ScreenChanged();
  }
  SendMessageA(window, WM_STYLECHANGED, static_cast<WPARAM>(GWL_STYLE), reinterpret_cast<LPARAM>(&change));
  SetLastError(ERROR_SUCCESS);
  // Returns the style from before the call, even when the procedure altered the new one.
  return static_cast<LONG_PTR>(styleOld);
}

}  // namespace

// The text goes through WM_SETTEXT so the window procedure can see or replace it; DefWindowProcA
// is what stores it.
BOOL SetWindowTextA(HWND window, LPCSTR text) {
  if (!CheckWindow(window)) return FALSE;
  return SendMessageA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) != 0;
}

// Another program's window: its title as the station has it.
static bool RemoteTitle(HWND window, std::string* title) {
  // Only windows that IsWindow accepts and that have thread 0 are read from the station's copy of
  // the title.
  if (IsWindow(window) && WindowThread(window) == 0) return RemoteWindowInfo(ToHandle(window), nullptr, nullptr, nullptr, title);
  return false;
}

// Another program's child window (the station holds only top-level ones): asked itself.
static bool AskRemoteChild(HWND window, UINT message, WPARAM wParam, LPARAM lParam, int* answer) {
  // Windows of thread 0 that RemoteTitle could not answer are sent the message with an INFINITE
  // wait; without a station, or when the send fails, the caller falls back to its local path.
  LRESULT result = 0;
  if (window == nullptr || !StationJoined() || WindowThread(window) != 0 ||
      !RemoteSend(ToHandle(window), message, wParam, lParam, INFINITE, &result)) {
    return false;
  }
  *answer = static_cast<int>(result);
  return true;
}

int GetWindowTextA(HWND window, LPSTR text, int maxCount) {
  // A null buffer or a size of 0 or less returns 0 before any lookup, which also keeps maxCount -
  // 1 at 0 or more below.
  if (text == nullptr || maxCount <= 0) return 0;
  std::string remote;
  if (RemoteTitle(window, &remote)) {
    // At most maxCount - 1 bytes are copied and the result is always terminated: with maxCount 5
    // and the title "Calculator", "Calc" is copied and 4 is returned.
    const size_t n = std::min(remote.size(), static_cast<size_t>(maxCount - 1));
    std::memcpy(text, remote.data(), n);
    text[n] = '\0';
    return static_cast<int>(n);
  }
  if (int n; AskRemoteChild(window, WM_GETTEXT, static_cast<WPARAM>(maxCount), reinterpret_cast<LPARAM>(text), &n)) {
    return n;
  }
  if (!CheckWindow(window)) return 0;
  // A window of this thread is asked through its procedure, which may supply its own text.
  if (OwnThread(window)) {
    return static_cast<int>(SendMessageA(window, WM_GETTEXT, static_cast<WPARAM>(maxCount), reinterpret_cast<LPARAM>(text)));
  }
  // Another thread's window: its stored text, without waiting for that thread.
  std::lock_guard<std::mutex> guard(StationLock());
  Window* w = FindWindowLocked(window);
  if (w == nullptr) return (Invalid(), 0);
  // The same bound as the remote case: a maxCount of 1 yields an empty string and 0.
  const size_t n = std::min(w->Text.size(), static_cast<size_t>(maxCount - 1));
  std::memcpy(text, w->Text.data(), n);
  text[n] = '\0';
  return static_cast<int>(n);
}

int GetWindowTextLengthA(HWND window) {
  std::string remote;
  if (RemoteTitle(window, &remote)) return static_cast<int>(remote.size());
  if (int n; AskRemoteChild(window, WM_GETTEXTLENGTH, 0, 0, &n)) return n;
  if (!CheckWindow(window)) return 0;
  if (OwnThread(window)) return static_cast<int>(SendMessageA(window, WM_GETTEXTLENGTH, 0, 0));
  std::lock_guard<std::mutex> guard(StationLock());
  Window* w = FindWindowLocked(window);
  return w != nullptr ? static_cast<int>(w->Text.size()) : 0;
}

// Passing no replacement makes AccessLong only read; the size chooses between the pointer-wide and
// the 4-byte rules.
LONG_PTR GetWindowLongPtrA(HWND window, int index) { return AccessLong(window, index, nullptr, sizeof(LONG_PTR)); }

LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value) {
  return AccessLong(window, index, &value, sizeof(LONG_PTR));
}

LONG GetWindowLongA(HWND window, int index) {
  return static_cast<LONG>(AccessLong(window, index, nullptr, sizeof(LONG)));
}

LONG SetWindowLongA(HWND window, int index, LONG value) {
  // Widened so AccessLong takes one pointer type; it stores only the low 32 bits again for a
  // 4-byte call.
  const LONG_PTR wide = value;
  return static_cast<LONG>(AccessLong(window, index, &wide, sizeof(LONG)));
}

LRESULT CallWindowProcA(WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // A null procedure yields 0 without any call.
  return proc != nullptr ? proc(window, message, wParam, lParam) : 0;
}

LRESULT CALLBACK DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // DefaultUiMessage gets the first chance; the switch runs only for messages it declines.
  if (LRESULT result; DefaultUiMessage(window, message, wParam, lParam, &result)) return result;
  switch (message) {
    case WM_NCCREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
      // A name given as an atom is not text, so it leaves the window text unchanged; creation goes
      // on either way.
      if (create != nullptr && create->lpszName != nullptr && !IsAtomName(create->lpszName)) {
        std::lock_guard<std::mutex> guard(StationLock());
        if (Window* w = FindWindowLocked(window)) w->Text = BoundedWindowText(create->lpszName);
      }
      // TRUE lets creation continue; CreateWindowExA frees the window when WM_NCCREATE yields 0.
      return TRUE;
    }
    case WM_SETTEXT: {
      {
        std::lock_guard<std::mutex> guard(StationLock());
        Window* w = FindWindowLocked(window);
        if (w == nullptr) return FALSE;
        // A null lParam stores an empty text.
        w->Text = BoundedWindowText(reinterpret_cast<LPCSTR>(lParam));
      }
      // Publishing and the screen update happen after the lock is released.
      PublishWindow(window);  // other programs find it by its new title
      w32::display::ScreenChanged();
      return TRUE;
    }
    case WM_GETTEXT: {
      // A wParam of 0 leaves no room even for the terminator, so nothing is written.
      if (wParam == 0 || lParam == 0) return 0;
      std::lock_guard<std::mutex> guard(StationLock());
      Window* w = FindWindowLocked(window);
      if (w == nullptr) return 0;
      const size_t n = std::min(w->Text.size(), static_cast<size_t>(wParam - 1));
      std::memcpy(reinterpret_cast<char*>(lParam), w->Text.data(), n);
      reinterpret_cast<char*>(lParam)[n] = '\0';
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: {
      std::lock_guard<std::mutex> guard(StationLock());
      Window* w = FindWindowLocked(window);
      return w != nullptr ? static_cast<LRESULT>(w->Text.size()) : 0;
    }
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits of an SC_ command are used internally by the system, so they are masked
      // off before comparing.
      if ((wParam & 0xFFF0) == SC_CLOSE) SendMessageA(window, WM_CLOSE, 0, 0);
      if ((wParam & 0xFFF0) == SC_MINIMIZE) ShowWindow(window, SW_MINIMIZE);
      if ((wParam & 0xFFF0) == SC_RESTORE) ShowWindow(window, SW_RESTORE);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      // Pairs BeginPaint and EndPaint without drawing anything, as a procedure that paints nothing
      // must.
      BeginPaint(window, &paint);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_ERASEBKGND: {
      HBRUSH background = nullptr;
      {
        std::lock_guard<std::mutex> guard(StationLock());
        Window* w = FindWindowLocked(window);
        if (w != nullptr) background = w->Class->Background;
      }
      // A class without a background brush returns 0, meaning the background was not erased.
      if (background == nullptr) return 0;
      RECT client;
      GetClientRect(window, &client);
      // wParam carries the device context to fill with the brush.
      FillRect(reinterpret_cast<HDC>(wParam), &client, background);
      return 1;
    }
    case WM_WINDOWPOSCHANGED: {
      const auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
      if (pos == nullptr) return 0;
      DWORD style = 0;
      {
        std::lock_guard<std::mutex> guard(StationLock());
        if (Window* w = FindWindowLocked(window)) style = w->Style;
      }
      // WM_MOVE is sent only if the client area moved, and WM_SIZE only if it was resized; the
      // WM_SIZE kind comes from the style read under the lock.
      if ((pos->flags & SWP_NOCLIENTMOVE) == 0) SendMessageA(window, WM_MOVE, 0, MAKELPARAM(pos->x, pos->y));
      if ((pos->flags & SWP_NOCLIENTSIZE) == 0) {
        const WPARAM kind = (style & WS_MINIMIZE) ? SIZE_MINIMIZED : (style & WS_MAXIMIZE) ? SIZE_MAXIMIZED : SIZE_RESTORED;
        // A minimized window reports a size of 0 instead of its rectangle.
        SendMessageA(window, WM_SIZE, kind, kind == SIZE_MINIMIZED ? 0 : MAKELPARAM(pos->cx, pos->cy));
      }
      return 0;
    }
    case WM_NCHITTEST: {
      RECT rect;
      if (!GetWindowRect(window, &rect)) return HTNOWHERE;
      // Screen coordinates are signed 16-bit values; casting through short keeps negatives, so a
      // low word of 0xFFF6 becomes -10.
      const int x = static_cast<short>(LOWORD(lParam)), y = static_cast<short>(HIWORD(lParam));
      const bool inside = x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
      // The region is tested in window-relative coordinates: the point (150,120) in a window at
      // (100,100) tests (50,20); any point inside counts as client area.
      return inside && w32::gdi::WindowRegionContains(window, x - rect.left, y - rect.top) ? HTCLIENT : HTNOWHERE;
    }
    case WM_NCACTIVATE:
    case WM_QUERYENDSESSION:
    case WM_DEVICECHANGE:
      // TRUE lets the activation change, the end of the session, or the device change go ahead.
      return TRUE;
    default:
      return 0;
  }
}
