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

#include <cstdint>
#include <vector>

#include "display/display.h"
#include "presenter/x_keyboard.h"
#include "presenter/x_shown.h"

// After the Windows headers: Xlib's macros (Status, None, Bool) would change them.
#include <X11/Xlib.h>

namespace w32::presenter {

class XWindowManager {
 public:
  // `shown` is the presenter's table of its windows, read and kept here;
  // `keyboard` takes the keys down as a window gets the focus.
  XWindowManager(Display* display, ShownWindows& shown, XKeyboard& keyboard);
  XWindowManager(const XWindowManager&) = delete;
  XWindowManager& operator=(const XWindowManager&) = delete;

  // Whether a manager runs on the screen.
  bool Running() const { return running_; }

  // A new X window of a managed top-level window: the manager's hints, the
  // protocols it answers, its type and states.
  void Adopt(const w32::display::ShownWindow& top, Shown& shown, int width, int height);
  // An owned window is the manager's transient of its owner, when the
  // owner is shown, and off its task bar while it is the owner's entry;
  // true when that changed.
  bool FollowOwner(const w32::display::ShownWindow& top, Shown& shown);
  // Whether what the manager did to the window (a move, a minimise or a
  // restore) waits for the program to take it: until then the window stays
  // on the screen as the manager left it.
  bool Unanswered(const w32::display::ShownWindow& top, Shown& shown);
  // The program places the window at top.rect (its X window is moved there
  // next): the size hints follow a new size first, and the place comes back
  // from the manager of a mapped managed window; with no manager between,
  // the X window is where the program puts it.
  void Placing(const w32::display::ShownWindow& top, Shown& shown, bool resized);
  // The window is mapped at the program's place; `holdActivation`: restored
  // after the program's minimise, or shown in the program's foreground.
  void Mapped(Shown& shown, POINT at, bool holdActivation);
  // The manager keeps the program's minimised window as an icon; false
  // where no manager holds it (the presenter takes it off the screen).
  bool Iconify(Shown& shown);
  // With a manager, the window the program brings to the foreground gets the
  // manager's focus (the keyboard follows it); true when unchanged.
  bool FollowForeground(const std::vector<w32::display::ShownWindow>& tops);
  // The program takes window `x` off the screen (hidden or destroyed): had
  // it the keyboard (a dialog ended), the focus the manager then hands on
  // of its own accord (to the window it focused before the dialog: the
  // panel the dialog was opened from) is not the program's activation. The
  // program's foreground in `tops`, the window Windows activated, holds it;
  // read before the program activated one, the owner of the window leaving.
  void Leaving(::Window x, const std::vector<w32::display::ShownWindow>& tops);

  // Once the notices received so far are read: the program's activation
  // follows where the server has the focus now; true when nothing was asked
  // of the manager.
  bool Settle();

  // An owned window its program put behind its owner is asked of the
  // manager right behind it again, each time the manager has stacked it
  // above (raising an owner raises what it owns) or left another program's
  // window between them (raising the owner alone); true when nothing was asked.
  bool KeepBehindOwners(const std::vector<w32::display::ShownWindow>& tops);

  // A person's click or key on window `x` of ours: a focus the manager
  // gives the window after it is its activation. A click, or a key the
  // manager's own switching starts with (`choosing`: Alt, Super, Meta, or
  // one typed with them held), is the person's choice of a window, and
  // ends a hold; typing in the window the program activated is not, and
  // the manager's focus given of its own accord to what it owns is still
  // handed back.
  void PersonActed(::Window x, bool choosing = true);

  // Takes an event that is the manager's business (a managed window placed,
  // its state or focus changed, a protocol message, the manager coming or
  // going); false for any other.
  bool Handle(const XEvent& e);

 private:
  enum Atom {
    kMotifHints, kProtocols, kTakeFocus, kDeleteWindow, kWmState, kSupportingCheck, kActiveWindow, kNetState,
    kSkipTaskbar, kSkipPager, kWindowType, kTypeNormal, kUserTime, kDemandsAttention, kWorkArea, kRestackWindow,
    kAtoms
  };

  // Who asks the manager to activate a window (EWMH's source indication).
  enum class Source : long { Program = 1, PersonsTool = 2 };

  void Check();
  void ReadWorkArea();
  long State(::Window x);
  // The size and place hints: the program's place, and its size as the
  // only one (a window of the program changes its size itself).
  void Hint(const w32::display::ShownWindow& top, Shown& shown, int width, int height);
  void List(const w32::display::ShownWindow& top, Shown& shown);
  void Configured(::Window x);
  void OwnerManaged(::Window owner);
  void StateChanged(::Window x);
  void NoAttentionAsked(::Window x);
  void Focused(const XFocusChangeEvent& e);
  void Hold(::Window x);
  void HoldForLeaving(::Window x);
  void Tell(HWND top, w32::display::ManagerChange change, POINT at = {}, POINT from = {});
  void Activate(::Window x, Source source);
  ::Window FrameOf(::Window x);
  bool Viewable(::Window x);
  void Restacked(::Window frame);
  bool OtherOnScreenBetween(std::vector<::Window>::const_iterator from, std::vector<::Window>::const_iterator to);

  Display* display_;
  XKeyboard& keyboard_;
  ShownWindows& shown_;
  ::Atom atoms_[kAtoms] = {};
  ::Atom selection_ = None;  // the screen's WM_S<n>
  bool running_ = false;
  ::Window foreground_ = 0;  // the foreground window, last given the manager's focus
  uint64_t foregroundAsks_ = 0;  // the program's asks for it again, as last seen
  uint64_t othersForegroundAsks_ = 0;  // of those, the asks other programs made, as last seen
  // The program asked for its foreground again since the manager was last
  // asked for it, and whether another program (the person) asked.
  bool askedAgain_ = false;
  bool personsAsk_ = false;
  // A window of ours left the screen with the keyboard, and the program's
  // next foreground is still to hold the activation (Leaving).
  bool leftWithFocus_ = false;
  ::Window askedOwner_ = 0;  // the owner of the window the manager was last asked for (0: none)
  ::Window focused_ = 0;  // the window of ours the manager last focused, while it has the focus
  // The window the manager restored, until a person acts or the program
  // activates another: its owned windows come back without taking the
  // activation from it.
  ::Window restoring_ = 0;
  bool ownedFocusedInHold_ = false;  // a window the restored one owns had the focus during the hold
  bool recordAsked_ = false;  // the manager asked for the restored window again for its record, during the hold
  bool focusMoved_ = false;  // the focus moved, or a hold began, since the last Settle
  ::Window focusedAgain_ = 0;  // the window of ours the last focus notice read gave the focus
  HWND keymapFor_ = nullptr;  // a FocusIn's window, until the KeymapNotify after it
  bool restacked_ = false;  // a window on the screen was mapped or moved in the stack since the last look
  // The owned windows to stand behind their owners, each with its owner, at the last look.
  std::vector<::Window> behindWanted_;
};

}  // namespace w32::presenter
