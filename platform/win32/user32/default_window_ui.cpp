// The default procedure's share of the user interface: the window's icons
// (WM_SETICON keeps them, WM_GETICON and WM_QUERYDRAGICON give them back),
// the system's move loop and the non-client side of mouse input (a child
// transparent to the mouse passing it to its parent): a press on
// what the window calls its caption (HTCAPTION) drags the window with the
// mouse until the button comes up, each step offered as WM_MOVING (the window
// may change the rectangle) before the move (WM_MOVE); Esc puts it back.
// WM_SETCURSOR: a child asks its parent first; then the window under the
// mouse shows its class cursor in its client area, the arrow elsewhere.
// Owned pop-ups hide and show with their owner's minimise and restore
// (WM_SHOWWINDOW with SW_PARENTCLOSING and SW_PARENTOPENING). A right
// button's release, Shift+F10 and the menu key ask for a context menu
// (WM_CONTEXTMENU, -1 from the keyboard), which a child leaves to its parent.
#include <map>
#include <mutex>
#include <utility>

#include <winuser_keys.h>

#include "display/display.h"
#include "user32/ui_hooks.h"

namespace {

std::mutex& IconLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
// (window, ICON_BIG or ICON_SMALL) -> icon.
std::map<std::pair<HWND, WPARAM>, HICON>& Icons() {
  static auto* icons = new std::map<std::pair<HWND, WPARAM>, HICON>;
  return *icons;
}

HICON SetIconSlot(HWND window, WPARAM kind, HICON icon) {
  std::lock_guard<std::mutex> guard(IconLock());
  HICON& slot = Icons()[{window, kind == ICON_BIG ? ICON_BIG : ICON_SMALL}];
  HICON old = slot;
  slot = icon;
  return old;
}

HICON GetIconSlot(HWND window, WPARAM kind) {
  std::lock_guard<std::mutex> guard(IconLock());
  auto it = Icons().find({window, kind == ICON_BIG ? ICON_BIG : ICON_SMALL});
  return it != Icons().end() ? it->second : nullptr;
}

bool IsMouseMessage(UINT m) { return m >= WM_MOUSEFIRST && m <= WM_MOUSELAST; }

// The rectangle in the coordinates SetWindowPos takes (the parent's client area).
RECT PlacementRect(HWND window) {
  RECT r;
  GetWindowRect(window, &r);
  HWND parent = GetParent(window);
  if (parent != nullptr && (GetWindowLongA(window, GWL_STYLE) & WS_CHILD) != 0) {
    POINT origin{0, 0};
    ClientToScreen(parent, &origin);
    OffsetRect(&r, -origin.x, -origin.y);
  }
  return r;
}

void MoveTo(HWND window, const RECT& start, POINT from, POINT to) {
  RECT r = start;
  OffsetRect(&r, to.x - from.x, to.y - from.y);
  SendMessageA(window, WM_MOVING, 0, reinterpret_cast<LPARAM>(&r));
  SetWindowPos(window, nullptr, r.left, r.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void RunMoveLoop(HWND window, POINT from) {
  const RECT start = PlacementRect(window);
  SendMessageA(window, WM_ENTERSIZEMOVE, 0, 0);
  SetCapture(window);
  MSG msg;
  while (IsWindow(window) && GetCapture() == window) {
    const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got <= 0) {
      if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (msg.message == WM_MOUSEMOVE) {
      MoveTo(window, start, from, msg.pt);
    } else if (msg.message == WM_LBUTTONUP) {
      MoveTo(window, start, from, msg.pt);
      break;
    } else if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) {
      SetWindowPos(window, nullptr, start.left, start.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      break;
    } else if (!IsMouseMessage(msg.message) && msg.message != WM_KEYUP) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
  if (GetCapture() == window) ReleaseCapture();
  if (IsWindow(window)) SendMessageA(window, WM_EXITSIZEMOVE, 0, 0);
}

// WM_SETCURSOR's default: true when the cursor is settled (the caller stops).
bool SetCursorFor(HWND window, WPARAM wParam, LPARAM lParam) {
  if ((GetWindowLongA(window, GWL_STYLE) & WS_CHILD) != 0) {
    HWND parent = GetParent(window);
    if (parent != nullptr && SendMessageA(parent, WM_SETCURSOR, wParam, lParam) != 0) return true;
  }
  // Asked about a child: the parent's own procedure may take it, its default
  // leaves the child to pick (an edit box shows its own cursor in a dialog).
  if (reinterpret_cast<HWND>(wParam) != window) return false;
  const auto hit = static_cast<short>(LOWORD(lParam));
  if (hit == HTCLIENT) {
    HCURSOR cursor = reinterpret_cast<HCURSOR>(GetClassLongPtrA(window, GCLP_HCURSOR));
    if (cursor == nullptr) return false;  // the window sets its own
    SetCursor(cursor);
    return true;
  }
  if (hit == HTERROR) return false;
  SetCursor(LoadCursorA(nullptr, IDC_ARROW));
  return true;
}

// An owned pop-up told its owner is minimised or restored hides or shows
// itself; only the pop-ups the owner's minimise hid come back with it. The
// active one hidden hands the activation on as any window hidden does (to
// the owner going away, as its own minimise would leave it): a restore
// brings the owner back as the active window, not a pop-up that was.
void FollowOwner(HWND window, BOOL show, LPARAM status) {
  constexpr UINT kQuiet = SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE;
  if (status == SW_PARENTCLOSING && !show && IsWindowVisible(window)) {
    w32::user::SetHiddenWithOwner(window, true);
    SetWindowPos(window, nullptr, 0, 0, 0, 0, kQuiet | SWP_HIDEWINDOW);
    w32::user::PassActivationOn(window);
  } else if (status == SW_PARENTOPENING && show && w32::user::SetHiddenWithOwner(window, false)) {
    SetWindowPos(window, nullptr, 0, 0, 0, 0, kQuiet | SWP_SHOWWINDOW);
  }
}

// A desktop's window manager moved, minimised, restored, focused or took the
// focus from a top-level window: the window hears it as from Windows itself.
// Every kind is here, and no default: a new kind must be given its meaning.
void ManagerChanged(HWND window, w32::display::ManagerChange change, POINT at, POINT from) {
  using w32::display::ManagerChange;
  switch (change) {
    case ManagerChange::Minimized:
      SendMessageA(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
      break;
    case ManagerChange::Restored:
      SendMessageA(window, WM_SYSCOMMAND, SC_RESTORE, 0);
      break;
    case ManagerChange::Moved: {
      // Moved by the program since, the window stays where the program put it.
      RECT now;
      if (!GetWindowRect(window, &now) || now.left != from.x || now.top != from.y) break;
      SetWindowPos(window, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      break;
    }
    case ManagerChange::Activated: {
      // A focus given to a window the program has hidden since (a pop-up
      // gone with its owner's minimise) is over before it is taken; so is
      // one the program overrode since with a SetForegroundWindow of its own
      // or another program's (a second start bringing the main window up
      // as the manager's focus of its panel was on its way).
      if (!IsWindowVisible(window)) break;
      const uint32_t calls = w32::user::ForegroundCallCount();
      if (static_cast<short>(calls & 0xFFFF) != at.x || static_cast<short>(calls >> 16) != at.y) break;
      // A press in progress in another window of the thread (its control
      // holds the capture) came after the focus the manager gave: Windows
      // activates the pressed window at the press, and the older focus
      // would take the press back.
      const HWND capture = GetCapture();
      if (capture != nullptr && GetAncestor(capture, GA_ROOT) != window) break;
      w32::user::ActivateWindowShown(window);
      break;
    }
    case ManagerChange::Deactivated:
      w32::user::DropActivation(window);
      break;
  }
}

}  // namespace

namespace w32::user {

bool DefaultUiMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  *result = 0;
  switch (message) {
    case WM_SETICON:
      *result = reinterpret_cast<LRESULT>(SetIconSlot(window, wParam, reinterpret_cast<HICON>(lParam)));
      return true;
    case WM_GETICON:
      *result = reinterpret_cast<LRESULT>(GetIconSlot(window, wParam));
      return true;
    case WM_QUERYDRAGICON:
      *result = reinterpret_cast<LRESULT>(GetIconSlot(window, ICON_BIG));
      return true;
    case WM_NCDESTROY: {
      std::lock_guard<std::mutex> guard(IconLock());
      Icons().erase({window, ICON_BIG});
      Icons().erase({window, ICON_SMALL});
      return false;  // the window core's own clean-up follows
    }
    case WM_NCLBUTTONDOWN:
      if (wParam == HTCAPTION) SendMessageA(window, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, lParam);
      return true;
    case WM_SYSCOMMAND: {
      if ((wParam & 0xFFF0) != SC_MOVE) return false;
      // Anchored where the cursor was for the last input, not at lParam: a
      // skinned window posts its caption press with a client point.
      const DWORD at = GetMessagePos();
      RunMoveLoop(window, POINT{static_cast<short>(LOWORD(at)), static_cast<short>(HIWORD(at))});
      return true;
    }
    case kManagerMessage: {
      const ManagerNotice notice = UnpackManagerNotice(wParam, lParam);
      ManagerChanged(window, notice.change, notice.at, notice.from);
      if (notice.change == w32::display::ManagerChange::Minimized ||
          notice.change == w32::display::ManagerChange::Restored) {
        CountMinimiseNotice(window, true);
      }
      return true;
    }
    case WM_SETCURSOR:
      *result = SetCursorFor(window, wParam, lParam) ? TRUE : FALSE;
      return true;
    case WM_RBUTTONUP: {
      POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      ClientToScreen(window, &at);
      SendMessageA(window, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(window), MAKELPARAM(at.x, at.y));
      return true;
    }
    case WM_SYSKEYDOWN:
      if (wParam != VK_F10 || GetKeyState(VK_SHIFT) >= 0) return false;
      SendMessageA(window, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(window), -1);
      return true;
    case WM_KEYUP:
      if (wParam != VK_APPS) return false;
      SendMessageA(window, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(window), -1);
      return true;
    case WM_CONTEXTMENU:
      // A child with no menu of its own leaves it to its parent.
      if ((GetWindowLongA(window, GWL_STYLE) & WS_CHILD) != 0 && GetParent(window) != nullptr) {
        *result = SendMessageA(GetParent(window), WM_CONTEXTMENU, wParam, lParam);
      }
      return true;
    case WM_SHOWWINDOW:
      FollowOwner(window, static_cast<BOOL>(wParam), lParam);
      return true;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLORSCROLLBAR:
      return true;  // no brush: the control paints its own face
    case WM_GETDLGCODE:
    case WM_CAPTURECHANGED:
    case WM_MOUSELEAVE:
    case WM_ENTERSIZEMOVE:
    case WM_EXITSIZEMOVE:
    case WM_MOVING:
      return true;
    default:
      return false;
  }
}

void ConvertNonClientInput(MSG* msg) {
  if (!IsMouseMessage(msg->message) || msg->hwnd == nullptr) return;
  if (HWND capture = GetCapture()) {
    // Input queued before the capture was taken goes to the capture when it
    // is read, as the window for mouse input is chosen as it is read.
    if (msg->hwnd != capture && msg->message != WM_MOUSEWHEEL) {
      POINT at = msg->pt;
      ScreenToClient(capture, &at);
      msg->hwnd = capture;
      msg->lParam = MAKELPARAM(at.x, at.y);
    }
    return;
  }
  // A disabled window (or one inside a disabled window) takes no mouse input:
  // the owner of a modal dialog stays still while the dialog is up.
  for (HWND w = msg->hwnd; w != nullptr && (GetWindowLongA(w, GWL_STYLE) & WS_CHILD); w = GetParent(w)) {
    if (!IsWindowEnabled(w)) {
      msg->message = WM_NULL;
      return;
    }
  }
  if (!IsWindowEnabled(GetAncestor(msg->hwnd, GA_ROOT))) {
    msg->message = WM_NULL;
    return;
  }
  if (msg->message == WM_MOUSEWHEEL) return;
  LRESULT hit = SendMessageA(msg->hwnd, WM_NCHITTEST, 0, MAKELPARAM(msg->pt.x, msg->pt.y));
  // A child that is transparent to the mouse (a plain static) hands it to its parent.
  while (hit == HTTRANSPARENT && (GetWindowLongA(msg->hwnd, GWL_STYLE) & WS_CHILD) && GetParent(msg->hwnd) != nullptr) {
    HWND parent = GetParent(msg->hwnd);
    POINT at{static_cast<short>(LOWORD(msg->lParam)), static_cast<short>(HIWORD(msg->lParam))};
    MapWindowPoints(msg->hwnd, parent, &at, 1);
    msg->hwnd = parent;
    msg->lParam = MAKELPARAM(at.x, at.y);
    hit = SendMessageA(parent, WM_NCHITTEST, 0, MAKELPARAM(msg->pt.x, msg->pt.y));
  }
  // The window under the mouse picks the cursor before it sees the message.
  SendMessageA(msg->hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(msg->hwnd), MAKELPARAM(hit, msg->message));
  if (!IsWindow(msg->hwnd)) {
    msg->message = WM_NULL;
    return;
  }
  if (hit == HTCLIENT || hit == HTNOWHERE || hit == HTTRANSPARENT || hit == HTERROR) return;
  // WM_MOUSEMOVE..WM_MBUTTONDBLCLK map onto WM_NCMOUSEMOVE..WM_NCMBUTTONDBLCLK.
  msg->message = msg->message - WM_MOUSEMOVE + WM_NCMOUSEMOVE;
  msg->wParam = static_cast<WPARAM>(hit);
  msg->lParam = MAKELPARAM(msg->pt.x, msg->pt.y);
}

}  // namespace w32::user

namespace w32::display {

HICON WindowIcon(HWND top) {
  if (HICON big = GetIconSlot(top, ICON_BIG)) return big;
  if (HICON small = GetIconSlot(top, ICON_SMALL)) return small;
  if (HICON icon = reinterpret_cast<HICON>(GetClassLongPtrA(top, GCLP_HICON))) return icon;
  return reinterpret_cast<HICON>(GetClassLongPtrA(top, GCLP_HICONSM));
}

}  // namespace w32::display
