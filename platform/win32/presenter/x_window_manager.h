// The desktop's window manager, as the presenter deals with it (ICCCM and
// EWMH): whether one runs; how a window of the program becomes one of its
// windows (managed, undecorated without a caption, transient for its owner,
// off the task bar and the window list when owned, its icon); the places the program asks of it
// and their echoes; the work area it leaves the program's windows; and what it does of its own accord (a move, a minimise
// and a restore, the focus given or taken), told to the window as Windows
// would tell it. Here "manager" is always the desktop's window manager; the
// tray's is the notification area's (x_notification_area.h). Used on the
// presenter thread.
#pragma once
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "display/display.h"
#include "presenter/x_shown.h"

// After the Windows headers: Xlib's macros (Status, None, Bool) would change them.
#include <X11/Xlib.h>

namespace w32::presenter {

class XWindowManager {
 public:
  // `shown` is the presenter's table of its windows, read and kept here.
  XWindowManager(Display* display, std::map<HWND, Shown>& shown);
  XWindowManager(const XWindowManager&) = delete;
  XWindowManager& operator=(const XWindowManager&) = delete;

  // Whether a manager runs on the screen.
  bool Running() const { return running_; }

  // A new X window of a managed top-level window: the manager's hints, the
  // protocols it answers, its type and states.
  void Adopt(const w32::display::ShownWindow& top, Shown& shown, int width, int height);
  // The size and place hints, again when the window's size changes.
  void Hint(const w32::display::ShownWindow& top, Shown& shown, int width, int height);
  // An owned window is the manager's transient of its owner (0: none);
  // true when that changed.
  bool FollowOwner(Shown& shown, ::Window owner);
  // The program moved a mapped managed window: its echo is awaited.
  void Asked(Shown& shown, POINT at);
  // The window is mapped at the program's place.
  void Mapped(Shown& shown, POINT at);
  // The manager keeps the window as an icon.
  void Iconify(Shown& shown);
  // With a manager, the window the program brings to the foreground gets the
  // manager's focus (the keyboard follows it); true when unchanged.
  bool FollowForeground(const std::vector<w32::display::ShownWindow>& tops);

  // A person's click or key on a window of ours: what the manager does of
  // its own accord after that is the person's wish.
  void PersonActed() { restoring_ = 0; }

  // Takes an event that is the manager's business (a managed window placed,
  // its state or focus changed, a protocol message, the manager coming or
  // going); false for any other.
  bool Handle(const XEvent& e);

 private:
  enum Atom {
    kMotifHints, kProtocols, kTakeFocus, kDeleteWindow, kWmState, kSupportingCheck, kActiveWindow, kNetState,
    kSkipTaskbar, kSkipPager, kWindowType, kTypeNormal, kUserTime, kDemandsAttention, kWorkArea, kAtoms
  };

  void Check();
  void ReadWorkArea();
  long State(::Window x);
  Shown* ShownOf(::Window x, HWND* handle);
  bool Ours(::Window x);
  void Configured(::Window x);
  void StateChanged(::Window x);
  void NoAttentionAsked(::Window x);
  void Focused(const XFocusChangeEvent& e);
  void Tell(HWND top, w32::display::ManagerChange change, POINT at = {}, POINT from = {});
  // Asks the manager to activate the window (`source` EWMH's: 1 the program, 2 a person's tool).
  void Activate(::Window x, long source);

  Display* display_;
  std::map<HWND, Shown>& shown_;
  ::Atom atoms_[kAtoms] = {};
  ::Atom selection_ = None;  // the screen's WM_S<n>
  bool running_ = false;
  ::Window foreground_ = 0;  // the foreground window, last given the manager's focus
  // The window the manager restored, until a person acts or the program
  // activates another: its owned windows come back without taking the
  // activation from it.
  ::Window restoring_ = 0;
};

}  // namespace w32::presenter
