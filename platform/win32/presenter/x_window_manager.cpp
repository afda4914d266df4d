// The desktop's window manager (see x_window_manager.h).
#include "presenter/x_window_manager.h"

#include "presenter/x_input.h"

#include <w32sim/screen.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace w32::presenter {

using TopLevel = w32::display::ShownWindow;
using w32::display::ManagerChange;

XWindowManager::XWindowManager(Display* display, std::map<HWND, Shown>& shown) : display_(display), shown_(shown) {
  const char* names[kAtoms] = {"_MOTIF_WM_HINTS", "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_STATE",
                               "_NET_SUPPORTING_WM_CHECK", "_NET_ACTIVE_WINDOW", "_NET_WM_STATE",
                               "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_WINDOW_TYPE",
                               "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_USER_TIME", "_NET_WM_STATE_DEMANDS_ATTENTION",
                               "_NET_WORKAREA"};
  XInternAtoms(display_, const_cast<char**>(names), kAtoms, False, atoms_);
  char selection[32];
  std::snprintf(selection, sizeof selection, "WM_S%d", DefaultScreen(display_));
  selection_ = XInternAtom(display_, selection, False);
  Check();
  ReadWorkArea();
}

// The work area the desktop leaves its windows (the first desktop's), as
// SPI_GETWORKAREA gives it; the whole screen without one.
void XWindowManager::ReadWorkArea() {
  ::Atom type = None;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display_, DefaultRootWindow(display_), atoms_[kWorkArea], 0, 4, False, XA_CARDINAL, &type,
                         &format, &count, &left, &data) == Success &&
      data != nullptr && format == 32 && count == 4) {
    const long* v = reinterpret_cast<const long*>(data);
    const RECT area{static_cast<LONG>(v[0]), static_cast<LONG>(v[1]), static_cast<LONG>(v[0] + v[2]),
                    static_cast<LONG>(v[1] + v[3])};
    w32sim::SetWorkArea(&area);
  } else {
    w32sim::SetWorkArea(nullptr);
  }
  if (data != nullptr) XFree(data);
}

// Whether a manager runs on the screen (ICCCM's screen selection, or the EWMH check window).
void XWindowManager::Check() {
  bool running = XGetSelectionOwner(display_, selection_) != None;
  if (!running) {
    ::Atom type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, DefaultRootWindow(display_), atoms_[kSupportingCheck], 0, 1, False, XA_WINDOW,
                           &type, &format, &count, &left, &data) == Success &&
        data != nullptr) {
      running = count == 1;
    }
    if (data != nullptr) XFree(data);
  }
  running_ = running;
}

// The manager's ICCCM state of a window: 1 normal, 3 iconic, 0 withdrawn or none.
long XWindowManager::State(::Window x) {
  ::Atom type = None;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  long state = 0;
  if (XGetWindowProperty(display_, x, atoms_[kWmState], 0, 2, False, atoms_[kWmState], &type, &format, &count, &left,
                         &data) == Success &&
      data != nullptr && count >= 1 && format == 32) {
    state = reinterpret_cast<long*>(data)[0];
  }
  if (data != nullptr) XFree(data);
  return state;
}

Shown* XWindowManager::ShownOf(::Window x, HWND* handle) {
  for (auto& [h, shown] : shown_) {
    if (shown.x == x) {
      *handle = h;
      return &shown;
    }
  }
  return nullptr;
}

bool XWindowManager::Ours(::Window x) {
  HWND unused = nullptr;
  return x != None && ShownOf(x, &unused) != nullptr;
}

void XWindowManager::Tell(HWND top, ManagerChange change, POINT at, POINT from) {
  w32::display::DeliverManagerChange(top, change, at, from);
}

// Undecorated without a caption, at the program's place, of a fixed size.
void XWindowManager::Hint(const TopLevel& top, Shown& shown, int width, int height) {
  XSizeHints* size = XAllocSizeHints();
  if (size == nullptr) return;
  size->flags = USPosition | PPosition | PSize | PMinSize | PMaxSize;
  size->x = top.rect.left;
  size->y = top.rect.top;
  size->width = size->min_width = size->max_width = width;
  size->height = size->min_height = size->max_height = height;
  XSetWMNormalHints(display_, shown.x, size);
  XFree(size);
}

void XWindowManager::Adopt(const TopLevel& top, Shown& shown, int width, int height) {
  shown.owned = top.owned;
  Hint(top, shown, width, height);
  if (!top.caption) {
    const unsigned long motif[5] = {2, 0, 0, 0, 0};  // the decorations field, none
    XChangeProperty(display_, shown.x, atoms_[kMotifHints], atoms_[kMotifHints], 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(motif), 5);
  }
  XWMHints* hints = XAllocWMHints();
  if (hints != nullptr) {
    hints->flags = InputHint | StateHint;
    hints->input = True;
    hints->initial_state = NormalState;
    XSetWMHints(display_, shown.x, hints);
    XFree(hints);
  }
  ::Atom protocols[2] = {atoms_[kTakeFocus], atoms_[kDeleteWindow]};
  XSetWMProtocols(display_, shown.x, protocols, 2);
  XClassHint* klass = XAllocClassHint();
  if (klass != nullptr) {
    klass->res_name = const_cast<char*>(program_invocation_short_name);
    klass->res_class = const_cast<char*>("Kestrel");
    XSetClassHint(display_, shown.x, klass);
    XFree(klass);
  }
  // Mapped, it takes no focus of itself: the keyboard goes where the
  // program's foreground window is (FollowForeground).
  const unsigned long never = 0;
  XChangeProperty(display_, shown.x, atoms_[kUserTime], XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&never), 1);
  // An owned window without WS_EX_APPWINDOW is its owner's entry on
  // Windows' task bar and in its Alt+Tab: of its owner's group, off the
  // task bar and the pager, and of the normal type, which managers that go
  // by those states leave out of their Alt+Tab (openbox keeps a dialog's
  // type in it whatever its states say). A window Windows lists is a normal
  // one too.
  XChangeProperty(display_, shown.x, atoms_[kWindowType], XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&atoms_[kTypeNormal]), 1);
  if (!top.listed) {
    const ::Atom states[2] = {atoms_[kSkipTaskbar], atoms_[kSkipPager]};
    XChangeProperty(display_, shown.x, atoms_[kNetState], XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(states), 2);
  }
}

bool XWindowManager::FollowOwner(Shown& shown, ::Window owner) {
  if (owner == shown.transientFor) return false;
  if (owner != 0) {
    XSetTransientForHint(display_, shown.x, owner);
    XWMHints* hints = XGetWMHints(display_, shown.x);
    if (hints != nullptr) {
      hints->flags |= WindowGroupHint;
      hints->window_group = owner;
      XSetWMHints(display_, shown.x, hints);
      XFree(hints);
    }
  } else {
    XDeleteProperty(display_, shown.x, XA_WM_TRANSIENT_FOR);
  }
  shown.transientFor = owner;
  return true;
}

void XWindowManager::Asked(Shown& shown, POINT at) {
  shown.asked.push_back(at);
  if (shown.asked.size() > 64) shown.asked.erase(shown.asked.begin());
}

void XWindowManager::Mapped(Shown& shown, POINT at) {
  shown.asked.clear();
  shown.given = at;
  shown.givenAsked = true;
}

void XWindowManager::Iconify(Shown& shown) {
  XIconifyWindow(display_, shown.x, DefaultScreen(display_));
  shown.iconic = true;
}

bool XWindowManager::FollowForeground(const std::vector<TopLevel>& tops) {
  ::Window wanted = 0;
  for (const TopLevel& top : tops) {
    if (top.foreground && top.managed && !top.minimized) wanted = shown_[top.handle].x;
  }
  if (wanted == foreground_) return true;
  // The program activating another window of its own ends the restore's hold.
  if (wanted != 0 && wanted != restoring_) restoring_ = 0;
  // Asked once the manager holds the window (its WM_STATE); its change
  // brings the next pass.
  if (wanted != 0 && running_ && State(wanted) != NormalState) return true;
  foreground_ = wanted;
  if (wanted == 0 || !running_) return false;
  Activate(wanted, 1);
  return false;
}

void XWindowManager::Activate(::Window x, long source) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = x;
  e.xclient.message_type = atoms_[kActiveWindow];
  e.xclient.format = 32;
  e.xclient.data.l[0] = source;
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

// The manager placed a window: a place we asked for comes back as
// asked (it and what was asked before it are done); any other is the
// manager's own, which the program hears as a move. A manager may tell a
// window where it is more than once, and late: while newer places wait for
// it, the place it last gave as asked is no move of its own.
void XWindowManager::Configured(::Window x) {
  HWND handle = nullptr;
  Shown* shown = ShownOf(x, &handle);
  if (shown == nullptr || !shown->managed || !shown->mapped || shown->iconic) return;
  // Where an unmapped window is (one the manager is making an icon of) is no place of the program's.
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display_, x, &attributes) || attributes.map_state != IsViewable) return;
  int rootX = 0, rootY = 0;
  ::Window child = None;
  if (!XTranslateCoordinates(display_, x, DefaultRootWindow(display_), 0, 0, &rootX, &rootY, &child)) return;
  shown->screen = {rootX, rootY, rootX + attributes.width, rootY + attributes.height};
  auto asked = std::find_if(shown->asked.begin(), shown->asked.end(),
                            [&](const POINT& p) { return p.x == rootX && p.y == rootY; });
  if (asked != shown->asked.end()) {
    shown->asked.erase(shown->asked.begin(), asked + 1);
    shown->given = POINT{rootX, rootY};
    shown->givenAsked = true;
    return;
  }
  if (!shown->asked.empty() && shown->givenAsked && shown->given.x == rootX && shown->given.y == rootY) return;
  // Not one we asked for: the manager's own (a move, or a place it kept
  // the window from, such as above the screen's top). Places still asked
  // of it may yet come back.
  if (rootX == shown->rect.left && rootY == shown->rect.top) return;
  if (!shown->movedFrom.has_value()) shown->movedFrom = shown->rect;
  const POINT from{shown->rect.left, shown->rect.top};
  const int width = shown->rect.right - shown->rect.left, height = shown->rect.bottom - shown->rect.top;
  shown->rect = {rootX, rootY, rootX + width, rootY + height};
  // A place of its own it keeps giving (the screen's edge it holds the
  // window to) is told again for each place the program asks.
  shown->given = POINT{rootX, rootY};
  shown->givenAsked = false;
  Tell(handle, ManagerChange::Moved, POINT{rootX, rootY}, from);
}

// The manager minimised or restored a window (its WM_STATE).
void XWindowManager::StateChanged(::Window x) {
  HWND handle = nullptr;
  Shown* shown = ShownOf(x, &handle);
  // An owned window goes with its owner's minimise, hidden by Windows as
  // the manager makes an icon of the owner: it is not minimised itself.
  if (shown == nullptr || !shown->managed || !running_ || shown->transientFor != 0) return;
  const long state = State(x);
  if (state == IconicState && !shown->iconic) {
    shown->iconic = true;
    shown->minimizedTold = true;
    if (restoring_ == x) restoring_ = 0;
    Tell(handle, ManagerChange::Minimized);
  } else if (state == NormalState && shown->iconic) {
    shown->iconic = false;
    shown->minimizedTold = false;
    // Windows activates the window restored: the manager is asked for it
    // once the program has it in the foreground again, even where it was before.
    restoring_ = x;
    foreground_ = 0;
    Tell(handle, ManagerChange::Restored);
  }
}

// A manager that shows a window without focusing it (one the program
// showed without activating, such as a panel beside its main window) may
// mark it as asking for attention, and a task bar then shows a button for
// it. Windows flashes only what its program flashes: the mark is taken off.
void XWindowManager::NoAttentionAsked(::Window x) {
  ::Atom type = None;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  bool asked = false;
  if (XGetWindowProperty(display_, x, atoms_[kNetState], 0, 64, False, XA_ATOM, &type, &format, &count, &left,
                         &data) == Success &&
      data != nullptr && format == 32) {
    const auto* states = reinterpret_cast<const ::Atom*>(data);
    asked = std::find(states, states + count, atoms_[kDemandsAttention]) != states + count;
  }
  if (data != nullptr) XFree(data);
  if (!asked) return;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = x;
  e.xclient.message_type = atoms_[kNetState];
  e.xclient.format = 32;
  e.xclient.data.l[0] = 0;  // remove
  e.xclient.data.l[1] = static_cast<long>(atoms_[kDemandsAttention]);
  e.xclient.data.l[3] = 1;  // asked by the program itself
  XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

// The focus coming to a window of ours, in any mode (a grab's end too: the
// manager's Alt+Tab keeps the keys it took), brings the program's key state
// up to the keyboard's. A grab's start and end move no focus; a focus change
// during a grab (the manager's switch of windows) does.
void XWindowManager::Focused(const XFocusChangeEvent& e) {
  HWND handle = nullptr;
  Shown* shown = ShownOf(e.window, &handle);
  if (shown == nullptr || !shown->managed) return;
  if (e.type == FocusIn) DeliverKeyboardState(handle, display_);
  if (!running_ || e.mode == NotifyGrab || e.mode == NotifyUngrab || e.detail == NotifyInferior ||
      e.detail == NotifyPointer) {
    return;
  }
  if (e.type == FocusIn) {
    if (restoring_ != 0 && e.window != restoring_ && shown->transientFor == restoring_) {
      // A manager that focuses what a restore brought back last, or the
      // owned window the program shows again after it (jwm, at times
      // fluxbox), is asked for the window restored instead, until a person
      // or the program itself activates another.
      Activate(restoring_, 2);
      XSetInputFocus(display_, restoring_, RevertToParent, CurrentTime);
      return;
    }
    Tell(handle, ManagerChange::Activated);
    return;
  }
  // Focus that went to another window of ours is that window's activation.
  ::Window focus = None;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  if (!Ours(focus)) Tell(handle, ManagerChange::Deactivated);
}

bool XWindowManager::Handle(const XEvent& e) {
  switch (e.type) {
    case ConfigureNotify:
      if (!Ours(e.xconfigure.window)) return false;
      Configured(e.xconfigure.window);
      return true;
    case PropertyNotify:
      if (e.xproperty.window == DefaultRootWindow(display_)) {
        if (e.xproperty.atom == atoms_[kWorkArea]) {
          ReadWorkArea();
          return true;
        }
        if (e.xproperty.atom != atoms_[kSupportingCheck]) return false;
        Check();
        return true;
      }
      if (e.xproperty.atom == atoms_[kWmState]) {
        StateChanged(e.xproperty.window);
        return true;
      }
      if (e.xproperty.atom == atoms_[kNetState] && Ours(e.xproperty.window)) {
        NoAttentionAsked(e.xproperty.window);
        return true;
      }
      return false;
    case FocusIn:
    case FocusOut:
      Focused(e.xfocus);
      return true;
    case ClientMessage: {
      HWND handle = nullptr;
      if (e.xclient.message_type != atoms_[kProtocols] || ShownOf(e.xclient.window, &handle) == nullptr) return false;
      const ::Atom protocol = static_cast<::Atom>(e.xclient.data.l[0]);
      if (protocol == atoms_[kTakeFocus]) {
        XSetInputFocus(display_, e.xclient.window, RevertToParent, static_cast<Time>(e.xclient.data.l[1]));
      } else if (protocol == atoms_[kDeleteWindow]) {
        PostMessageA(handle, WM_SYSCOMMAND, SC_CLOSE, 0);
      }
      return true;
    }
    default:
      return false;
  }
}

}  // namespace w32::presenter
