// The desktop's window manager (see x_window_manager.h).
#include "presenter/x_window_manager.h"

#include "presenter/x_input.h"
#include "presenter/x_properties.h"

#include <w32sim/screen.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace w32::presenter {

using TopLevel = w32::display::ShownWindow;
using w32::display::ManagerChange;

namespace {

// Places asked of the manager and not seen back that are kept: a manager
// that answers none of them costs no more than this.
constexpr size_t kMostAskedPlaces = 64;
// The most _NET_WM_STATE atoms read of a window (EWMH defines a dozen).
constexpr long kMostStates = 64;
// _NET_WM_STATE's actions.
constexpr long kStateRemove = 0;
constexpr long kStateAdd = 1;
// _MOTIF_WM_HINTS: five items, of which the flags say the decorations are given (none).
constexpr unsigned long kMotifDecorationsGiven = 2;
constexpr int kMotifItems = 5;

}  // namespace

XWindowManager::XWindowManager(Display* display, ShownWindows& shown, XKeyboard& keyboard)
    : display_(display), keyboard_(keyboard), shown_(shown) {
  const char* names[kAtoms] = {"_MOTIF_WM_HINTS", "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_STATE",
                               "_NET_SUPPORTING_WM_CHECK", "_NET_ACTIVE_WINDOW", "_NET_WM_STATE",
                               "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_WINDOW_TYPE",
                               "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_USER_TIME", "_NET_WM_STATE_DEMANDS_ATTENTION",
                               "_NET_WORKAREA", "_NET_RESTACK_WINDOW"};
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
  const std::vector<long> v = ReadProperty32(display_, DefaultRootWindow(display_), atoms_[kWorkArea], XA_CARDINAL, 4);
  if (v.size() == 4) {
    const RECT area{static_cast<LONG>(v[0]), static_cast<LONG>(v[1]), static_cast<LONG>(v[0] + v[2]),
                    static_cast<LONG>(v[1] + v[3])};
    w32sim::SetWorkArea(&area);
  } else {
    w32sim::SetWorkArea(nullptr);
  }
}

// Whether a manager runs on the screen (ICCCM's screen selection, or the EWMH check window).
void XWindowManager::Check() {
  running_ = XGetSelectionOwner(display_, selection_) != None ||
             ReadProperty32(display_, DefaultRootWindow(display_), atoms_[kSupportingCheck], XA_WINDOW, 1).size() == 1;
}

// The manager's ICCCM state of a window: 1 normal, 3 iconic, 0 withdrawn or none.
long XWindowManager::State(::Window x) {
  const std::vector<long> state = ReadProperty32(display_, x, atoms_[kWmState], atoms_[kWmState], 2);
  return state.empty() ? 0 : state[0];
}

void XWindowManager::Tell(HWND top, ManagerChange change, POINT at, POINT from) {
  w32::display::DeliverManagerChange(top, change, at, from);
}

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
    const unsigned long motif[kMotifItems] = {kMotifDecorationsGiven, 0, 0, 0, 0};  // decorations: none
    XChangeProperty(display_, shown.x, atoms_[kMotifHints], atoms_[kMotifHints], 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(motif), kMotifItems);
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
  shown.listed = top.listed;
  if (!top.listed) {
    const ::Atom states[2] = {atoms_[kSkipTaskbar], atoms_[kSkipPager]};
    XChangeProperty(display_, shown.x, atoms_[kNetState], XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(states), 2);
  }
}

// A window listed or no more (its owner shown or hidden since) goes on or
// off the task bar and the pager: the manager is asked once it holds the
// window, its own states are changed before.
void XWindowManager::List(const TopLevel& top, Shown& shown) {
  shown.listed = top.listed;
  const long skip[2] = {static_cast<long>(atoms_[kSkipTaskbar]), static_cast<long>(atoms_[kSkipPager])};
  if (running_ && shown.mapped) {
    SendToRoot(display_, shown.x, atoms_[kNetState],
               {top.listed ? kStateRemove : kStateAdd, skip[0], skip[1], static_cast<long>(Source::Program)});
    return;
  }
  std::vector<long> states = ReadProperty32(display_, shown.x, atoms_[kNetState], XA_ATOM, kMostStates);
  states.erase(std::remove_if(states.begin(), states.end(),
                              [&](long s) { return s == skip[0] || s == skip[1]; }),
               states.end());
  if (!top.listed) states.insert(states.end(), skip, skip + 2);
  std::vector<::Atom> atoms(states.begin(), states.end());
  XChangeProperty(display_, shown.x, atoms_[kNetState], XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
}

bool XWindowManager::FollowOwner(const TopLevel& top, Shown& shown) {
  const bool relisted = top.listed != shown.listed;
  if (relisted) List(top, shown);
  const Shown* ownerShown = top.owner != nullptr ? shown_.Find(top.owner) : nullptr;
  const ::Window owner = ownerShown != nullptr ? ownerShown->x : 0;
  if (owner == shown.transientFor) return relisted;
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

bool XWindowManager::Unanswered(const TopLevel& top, Shown& shown) {
  if (shown.movedFrom.has_value()) {
    if (std::memcmp(&top.rect, &*shown.movedFrom, sizeof(RECT)) == 0) return true;
    shown.movedFrom.reset();
  }
  // Every minimise and restore told taken, however many came before the
  // program ran: a minimise it takes after the restore that undid it on the
  // screen is not asked of the manager again.
  return top.minimiseNoticed;
}

void XWindowManager::Placing(const TopLevel& top, Shown& shown, bool resized) {
  if (!shown.managed || !running_ || !shown.mapped) shown.screen = top.rect;  // no manager between
  if (!shown.managed) return;
  if (resized) Hint(top, shown, top.rect.right - top.rect.left, top.rect.bottom - top.rect.top);
  if (!shown.mapped) return;
  shown.asked.push_back(POINT{top.rect.left, top.rect.top});
  if (shown.asked.size() > kMostAskedPlaces) shown.asked.erase(shown.asked.begin());
}

void XWindowManager::Mapped(Shown& shown, POINT at, bool holdActivation) {
  shown.asked.clear();
  shown.given = at;
  shown.givenAsked = true;
  shown.focusUnasked = !holdActivation;
  // A restore of the program's own (from its tray), or a window shown in the
  // program's foreground, holds the activation for the window as the
  // manager's restore does: a manager that focuses the owned window shown
  // after it (jwm, fluxbox: the panel) is asked for the window again.
  if (holdActivation && running_ && shown.managed && shown.transientFor == 0) {
    Hold(shown.x);
  }
}

// The window restored, or shown in the program's foreground, holds the
// activation: the focus is settled for it anew.
void XWindowManager::Hold(::Window x) {
  restoring_ = x;
  ownedFocusedInHold_ = recordAsked_ = false;
  focused_ = 0;
  focusMoved_ = true;
}

void XWindowManager::PersonActed(::Window x, bool choosing) {
  if (choosing) {
    restoring_ = 0;
    leftWithFocus_ = false;
  }
  if (Shown* shown = shown_.OfX(x)) {
    if (shown->focusUnasked) focusMoved_ = true;
    shown->focusUnasked = false;
  }
}

bool XWindowManager::Iconify(Shown& shown) {
  if (!running_ || !shown.managed) return false;
  XIconifyWindow(display_, shown.x, DefaultScreen(display_));
  shown.iconic = true;
  if (restoring_ == shown.x) restoring_ = 0;  // the program's own minimise ends the hold
  return true;
}

bool XWindowManager::FollowForeground(const std::vector<TopLevel>& tops) {
  ::Window wanted = 0;
  uint64_t asks = foregroundAsks_, othersAsks = othersForegroundAsks_;
  for (const TopLevel& top : tops) {
    if (top.foreground && top.managed && !top.minimized) wanted = shown_[top.handle].x;
    asks = top.foregroundAsks;
    othersAsks = top.foregroundAsksFromOtherPrograms;
  }
  // Another program handing this one the foreground (a second start giving
  // way to the first copy) is the person's doing, as Windows lets a program
  // the person just started take the foreground: the manager is asked as
  // for a person's tool, which no focus-stealing rule of a manager holds back.
  if (othersAsks != othersForegroundAsks_) personsAsk_ = true;
  othersForegroundAsks_ = othersAsks;
  // The program asking for its foreground again (a disabled owner's
  // activation given to its dialog, a window brought to the front that was
  // already its foreground) asks the manager again too, even for the window
  // the manager has focused: the manager raises what it activates.
  if (asks != foregroundAsks_) {
    askedAgain_ = true;
    if (wanted == foreground_) foreground_ = 0;
  }
  foregroundAsks_ = asks;
  HoldForLeaving(wanted);
  if (wanted == foreground_) return true;
  // The program activating another window of its own ends the restore's hold.
  if (wanted != 0 && wanted != restoring_) restoring_ = 0;
  // The program following the manager's own focus asks nothing of it: asked
  // again, a manager that took a minimise meanwhile (fluxbox) restores it.
  if (wanted != 0 && wanted == focused_ && !askedAgain_) {
    foreground_ = wanted;
    return true;
  }
  // Asked once the manager holds the window (its WM_STATE); its change
  // brings the next pass.
  if (wanted != 0 && running_ && State(wanted) != NormalState) return true;
  foreground_ = wanted;
  const Source source = personsAsk_ ? Source::PersonsTool : Source::Program;
  askedAgain_ = personsAsk_ = false;
  if (wanted == 0 || !running_) return false;
  Activate(wanted, source);
  const Shown* shown = shown_.OfX(wanted);
  const ::Window owner = shown != nullptr ? shown->transientFor : 0;
  // The person's ask holds the activation for the window as a restore does:
  // a manager that then focuses the panel it shows beside it (jwm, shown
  // again from hidden) is asked for the window again. So does the program's
  // ask for the owner of the window it asked for last (a modal dialog's
  // end, which Windows answers by activating the owner): the manager that
  // then gives the focus back to what it focused before the dialog, of its
  // own accord (icewm, marco: the panel a click opened the dialog from), is
  // asked for the owner again.
  const bool backToOwner = source == Source::Program && wanted == askedOwner_;
  askedOwner_ = owner;
  if ((source == Source::PersonsTool || backToOwner) && shown != nullptr && owner == 0) Hold(wanted);
  return false;
}

void XWindowManager::Leaving(::Window x, const std::vector<w32::display::ShownWindow>& tops) {
  if (!running_) return;
  ::Window focus = None;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  if (focus != x && focused_ != x) return;
  // The program may activate the next window only after the hide (a
  // dialog's owner enabled once the dialog is gone): then that one holds.
  // Read between the hide and that activation, the owner on the screen
  // holds now, as Windows activates the owner of the window that leaves:
  // the hold begins before the manager hears of the leave and focuses what
  // it focused before the dialog (a panel, which the program would take for
  // its own choice once it enabled it again).
  leftWithFocus_ = true;
  const Shown* leaving = shown_.OfX(x);
  const ::Window owner = leaving != nullptr ? leaving->transientFor : 0;
  ::Window heir = 0;
  for (const w32::display::ShownWindow& top : tops) {
    if (!top.managed || top.minimized) continue;
    const ::Window at = shown_[top.handle].x;
    if (top.foreground) {
      heir = at;
      break;
    }
    if (at == owner) heir = at;
  }
  HoldForLeaving(heir);
}

// The window the program activates as its focused window leaves holds the
// activation, unless it is owned (its owner's business) or the one leaving.
void XWindowManager::HoldForLeaving(::Window x) {
  if (!leftWithFocus_ || x == 0) return;
  leftWithFocus_ = false;
  const Shown* shown = shown_.OfX(x);
  if (shown == nullptr || shown->transientFor != 0) return;
  Hold(x);
  foreground_ = 0;  // asked for again, as the hold has it
}

void XWindowManager::Activate(::Window x, Source source) {
  SendToRoot(display_, x, atoms_[kActiveWindow], {static_cast<long>(source), CurrentTime});
}

// The root's child that holds `x`: itself, or the manager's frame of it; 0 once it is gone.
::Window XWindowManager::FrameOf(::Window x) {
  for (;;) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, x, &root, &parent, &children, &count)) return 0;
    if (children != nullptr) XFree(children);
    if (parent == root) return x;
    x = parent;
  }
}

// A manager keeps an owned window (its transient) above its owner, and
// stacks it there again with each raise of the owner, or leaves it where it
// was as it raises the owner (icewm, where another program's window may
// then come between them); the program has it right behind (the window
// shows its owner cut out of it either way). A manager that goes by its
// stack reads it as the program's: jwm's task bar button minimises only the
// active window on top of the windows of its layer, and otherwise only
// raises it again. The ask is one a manager either takes or leaves: none
// sinks the owner for it, so the owner activated stays on top. The screen's stack is looked at whenever
// it changed or which windows are to stand behind their owners did (an
// owner restored, a window shown again), however late those notices were
// read. A window found above its owner is asked behind it once for each
// stack it is found in: a manager that keeps it above is not asked again
// until the stack changes, or until it moves the owner itself (a raise that
// stacks the owned window above again, where a look after both finds the
// stack of the last ask).
bool XWindowManager::KeepBehindOwners(const std::vector<TopLevel>& tops) {
  if (!running_) return true;
  std::vector<std::pair<Shown*, Shown*>> pairs;  // an owned window and its owner
  std::vector<::Window> wanted;
  for (const TopLevel& top : tops) {
    if (!top.managed || !top.belowOwner || top.minimized) continue;
    Shown* shown = shown_.Find(top.handle);
    if (shown == nullptr || !shown->mapped || shown->iconic || shown->transientFor == 0) continue;
    Shown* owner = shown_.OfX(shown->transientFor);
    if (owner == nullptr || !owner->mapped || owner->iconic) continue;
    pairs.emplace_back(shown, owner);
    wanted.push_back(shown->x);
    wanted.push_back(owner->x);
  }
  if (!restacked_ && wanted == behindWanted_) return true;
  restacked_ = false;
  behindWanted_ = wanted;
  if (pairs.empty()) return true;
  std::vector<::Window> stack;  // bottom first
  {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return true;
    stack.assign(children, children + count);
    if (children != nullptr) XFree(children);
  }
  bool idle = true;
  for (auto& [shown, owner] : pairs) {
    shown->frame = FrameOf(shown->x);
    owner->frame = FrameOf(owner->x);
    const auto mine = std::find(stack.begin(), stack.end(), shown->frame);
    const auto its = std::find(stack.begin(), stack.end(), owner->frame);
    if (mine == stack.end() || its == stack.end()) continue;
    if (mine < its && !OtherOnScreenBetween(mine + 1, its)) {
      shown->behindAskedIn.clear();
      continue;
    }
    if (shown->behindAskedIn == stack) continue;
    shown->behindAskedIn = stack;
    // EWMH's restack as the program's own request, never ICCCM's: a manager
    // that keeps a transient above its owner (openbox, fluxbox) answers a
    // restack that says otherwise by sinking the owner with it, below every
    // other program's window; asked this way, it either takes it as asked
    // (fluxbox, as jwm and icewm do) or leaves the stack as it is (openbox
    // takes restacks from pagers only).
    SendToRoot(display_, shown->x, atoms_[kRestackWindow],
               {static_cast<long>(Source::Program), static_cast<long>(owner->x), Below});
    idle = false;
  }
  return idle;
}

// Whether a window on the screen that holds none of ours stands in the
// stack between `from` and `to` (root children, bottom first): another
// program's window between an owned window and its owner.
bool XWindowManager::OtherOnScreenBetween(std::vector<::Window>::const_iterator from,
                                          std::vector<::Window>::const_iterator to) {
  for (auto it = from; it < to; ++it) {
    if (!Viewable(*it)) continue;
    const bool ours = std::any_of(shown_.begin(), shown_.end(), [&](const auto& entry) {
      const Shown& s = entry.second;
      return s.x != 0 && (s.x == *it || s.frame == *it || FrameOf(s.x) == *it);
    });
    if (!ours) return true;
  }
  return false;
}

// A window of the root's moved in the stack or came onto the screen: where
// it holds an owner of ours, the manager raised the owner, and the windows
// it owns may be asked behind it again.
void XWindowManager::Restacked(::Window frame) {
  restacked_ = true;
  for (auto& [handle, owner] : shown_) {
    if (owner.frame != frame || frame == 0) continue;
    for (auto& [h, shown] : shown_) {
      if (shown.transientFor == owner.x) shown.behindAskedIn.clear();
    }
  }
}

// The manager placed a window: a place we asked for comes back as
// asked (it and what was asked before it are done); any other is the
// manager's own, which the program hears as a move. A manager may tell a
// window where it is more than once, and late: while newer places wait for
// it, the place it last gave as asked is no move of its own.
void XWindowManager::Configured(::Window x) {
  HWND handle = nullptr;
  Shown* shown = shown_.OfX(x, &handle);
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

// An owner the manager holds now (its WM_STATE normal) is named again as
// the owner of each window transient for it: a manager reads a transient's
// owner when the hint changes, and one that did not hold the owner yet (an
// owned window shown first, its owner mapped in the same pass) takes it for
// no owner at all (openbox), and then neither raises it with its owner nor
// keeps it above.
void XWindowManager::OwnerManaged(::Window owner) {
  if (!shown_.Ours(owner) || State(owner) != NormalState) return;
  for (auto& [handle, shown] : shown_) {
    if (shown.transientFor == owner) XSetTransientForHint(display_, shown.x, owner);
  }
}

// The manager minimised or restored a window (its WM_STATE).
void XWindowManager::StateChanged(::Window x) {
  HWND handle = nullptr;
  Shown* shown = shown_.OfX(x, &handle);
  // An owned window goes with its owner's minimise, hidden by Windows as
  // the manager makes an icon of the owner: it is not minimised itself.
  if (shown == nullptr || !shown->managed || !running_ || shown->transientFor != 0) return;
  const long state = State(x);
  // Minimised and restored by the manager before the program read either
  // change (a person's tool activating the icon at once, a busy program):
  // the program's window is as it was, and the restore holds the
  // activation for it as any restore does.
  const bool minimiseUndone = state == NormalState && !shown->iconic && shown->unmappedByManager;
  shown->unmappedByManager = false;
  if (minimiseUndone) {
    Hold(x);
    foreground_ = 0;
    return;
  }
  if (state == IconicState && !shown->iconic) {
    shown->iconic = true;
    if (focused_ == x) focused_ = 0;
    if (restoring_ == x) restoring_ = 0;
    Tell(handle, ManagerChange::Minimized);
  } else if (state == NormalState && shown->iconic) {
    shown->iconic = false;
    // Windows activates the window restored: the manager is asked for it
    // once the program has it in the foreground again, even where it was before.
    Hold(x);
    foreground_ = 0;
    Tell(handle, ManagerChange::Restored);
  }
}

// A manager that shows a window without focusing it (one the program
// showed without activating, such as a panel beside its main window) may
// mark it as asking for attention, and a task bar then shows a button for
// it. Windows flashes only what its program flashes: the mark is taken off.
void XWindowManager::NoAttentionAsked(::Window x) {
  const std::vector<long> states = ReadProperty32(display_, x, atoms_[kNetState], XA_ATOM, kMostStates);
  const long demands = static_cast<long>(atoms_[kDemandsAttention]);
  if (std::find(states.begin(), states.end(), demands) == states.end()) return;
  SendToRoot(display_, x, atoms_[kNetState], {kStateRemove, demands, 0, static_cast<long>(Source::Program)});
}

// The focus coming to a window of ours, in any mode (a grab's end too: the
// manager's Alt+Tab keeps the keys it took), brings the program's key state
// up to the keyboard's, from the KeymapNotify the server sends right after
// the FocusIn: the keys as they were at that point of the event stream. (The
// keys down now, XQueryKeymap, could be ahead of key events still queued,
// and undo a Shift the next typed key needs.) A grab's start and end move no
// focus; a focus change during a grab (the manager's switch of windows) does.
void XWindowManager::Focused(const XFocusChangeEvent& e) {
  HWND handle = nullptr;
  Shown* shown = shown_.OfX(e.window, &handle);
  if (shown == nullptr || !shown->managed) return;
  if (e.type == FocusIn) keymapFor_ = handle;
  if (!running_ || e.mode == NotifyGrab || e.mode == NotifyUngrab || e.detail == NotifyInferior ||
      e.detail == NotifyPointer) {
    return;
  }
  // Taken once every notice received so far is read (Settle), from where
  // the focus is then: one read late may already be over.
  focusMoved_ = true;
  if (e.type == FocusIn) {
    focusedAgain_ = e.window;
    if (restoring_ != 0 && shown->transientFor == restoring_) ownedFocusedInHold_ = true;
    return;
  }
  // A focus that comes back after leaving is the manager's activation of it.
  shown->focusUnasked = false;
  // Focus that went to another window of ours is that window's activation.
  ::Window focus = None;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  if (!shown_.Ours(focus)) {
    focused_ = 0;
    Tell(handle, ManagerChange::Deactivated);
  }
}

// Whether the X window is on the screen, as the server has it now.
bool XWindowManager::Viewable(::Window x) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display_, x, &attributes) && attributes.map_state == IsViewable;
}

// The activation as the server has it once the program has read every
// notice received so far, whatever order they came in and however late:
// the window with the keyboard is the program's active one, unless it is
// one the program would never activate there. One rule for each such case:
// - while a restore holds the activation for the window restored (until a
//   person acts or the program activates another), a focus the manager
//   gave what the window owns (the owned window shown again after it; jwm,
//   at times fluxbox), or a focus left nowhere (the root's, as an owned
//   window the program hid late had it), is given back to the window
//   restored;
// - while it holds, the manager's record of its active window naming what
//   the window owns, which never had the focus in the hold (jwm), while the
//   keyboard is with the window restored, is mended by asking once more;
// - an owned window whose owner is off the screen, minimised or being made
//   an icon of (the manager handing its focus on; the owner's notices may
//   not be read yet) takes no activation: on Windows it goes with its owner;
// - an owned window shown without the program's activation (fluxbox and
//   openbox focus the panel shown before or beside the main window) is not
//   activated by the manager's focus until the focus has left it or a
//   person clicked or typed in it; the program activates the owner next.
bool XWindowManager::Settle() {
  if (!running_ || !focusMoved_) return true;
  focusMoved_ = false;
  const ::Window again = focusedAgain_;
  focusedAgain_ = 0;
  ::Window focus = None;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  HWND handle = nullptr;
  Shown* shown = shown_.OfX(focus, &handle);
  const bool nowhere = focus == None || focus == PointerRoot || focus == DefaultRootWindow(display_);
  // Asked only of a window the manager has on the screen: one it has not
  // restored yet (the program's own restore on its way), or minimised again
  // (asked, it would restore it), is not.
  if (restoring_ != 0 && focus != restoring_ &&
      (nowhere || (shown != nullptr && shown->transientFor == restoring_)) && Viewable(restoring_) &&
      State(restoring_) == NormalState) {
    if (!nowhere) ownedFocusedInHold_ = true;
    Activate(restoring_, Source::PersonsTool);
    XSetInputFocus(display_, restoring_, RevertToParent, CurrentTime);
    return false;
  }
  // The keyboard with the window restored while the manager's own record of
  // its active window names a window the restored one owns that never had
  // the focus in this hold (jwm, the panel shown right after the restore):
  // the manager is asked for the window once, or its task bar and the next
  // click go by the panel. An owned window that had the focus was handed
  // back above, and that ask may still be on its way.
  if (restoring_ != 0 && focus == restoring_ && !ownedFocusedInHold_ && !recordAsked_) {
    const std::vector<long> record =
        ReadProperty32(display_, DefaultRootWindow(display_), atoms_[kActiveWindow], XA_WINDOW, 1);
    const Shown* named = record.empty() ? nullptr : shown_.OfX(static_cast<::Window>(record[0]));
    if (named != nullptr && named->transientFor == restoring_) {
      recordAsked_ = true;
      Activate(restoring_, Source::PersonsTool);
    }
  }
  if (shown == nullptr || !shown->managed) return true;  // a focus elsewhere is told as it goes (FocusOut)
  const bool unasked = shown->focusUnasked;
  if (shown->owned) {
    const Shown* owner = shown_.OfX(shown->transientFor);
    if (owner != nullptr && owner->managed &&
        (!owner->mapped || owner->iconic || owner->unmappedByManager || !Viewable(owner->x) ||
         State(owner->x) == IconicState)) {
      return true;
    }
    if (unasked) return true;
  }
  if (focus == focused_ && focus != again) return true;
  focused_ = focus;
  Tell(handle, ManagerChange::Activated);
  return true;
}

bool XWindowManager::Handle(const XEvent& e) {
  // Looked at by KeepBehindOwners; the event is still handled as any other.
  if (e.type == ConfigureNotify && e.xconfigure.event == DefaultRootWindow(display_)) Restacked(e.xconfigure.window);
  if (e.type == MapNotify && e.xmap.event == DefaultRootWindow(display_)) Restacked(e.xmap.window);
  // A window coming onto the screen or leaving it may make the focus one to
  // settle (a restored window shown after the manager focused what it owns;
  // the focus left at the root as the window that had it went).
  if (e.type == MapNotify || e.type == UnmapNotify || e.type == DestroyNotify) focusMoved_ = true;
  switch (e.type) {
    case ConfigureNotify:
      if (!shown_.Ours(e.xconfigure.window)) return false;
      Configured(e.xconfigure.window);
      return true;
    case PropertyNotify:
      if (e.xproperty.window == DefaultRootWindow(display_)) {
        if (e.xproperty.atom == atoms_[kWorkArea]) {
          ReadWorkArea();
          return true;
        }
        if (e.xproperty.atom == atoms_[kActiveWindow]) {
          focusMoved_ = true;  // the manager's record of its active window, settled with the focus
          return true;
        }
        if (e.xproperty.atom != atoms_[kSupportingCheck]) return false;
        Check();
        return true;
      }
      if (e.xproperty.atom == atoms_[kWmState]) {
        if (e.xproperty.window == restoring_) focusMoved_ = true;  // the hold waits for the window's normal state
        OwnerManaged(e.xproperty.window);
        StateChanged(e.xproperty.window);
        return true;
      }
      if (e.xproperty.atom == atoms_[kNetState] && shown_.Ours(e.xproperty.window)) {
        NoAttentionAsked(e.xproperty.window);
        return true;
      }
      return false;
    case UnmapNotify: {
      // Only the manager unmaps a window the program has on the screen: the
      // program hides a window by destroying its X window, and unmaps one
      // itself only where no manager runs.
      Shown* shown = shown_.OfX(e.xunmap.window);
      if (e.xunmap.event != e.xunmap.window || shown == nullptr || !shown->managed || !shown->mapped ||
          shown->iconic || shown->transientFor != 0 || !running_) {
        return false;
      }
      shown->unmappedByManager = true;
      return true;
    }
    case FocusIn:
    case FocusOut:
      Focused(e.xfocus);
      return true;
    case KeymapNotify:
      if (keymapFor_ != nullptr) keyboard_.DeliverState(keymapFor_, e.xkeymap.key_vector);
      keymapFor_ = nullptr;
      return true;
    case ClientMessage: {
      HWND handle = nullptr;
      if (e.xclient.message_type != atoms_[kProtocols] || shown_.OfX(e.xclient.window, &handle) == nullptr) return false;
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
