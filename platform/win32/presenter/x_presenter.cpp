// The presenter: a thread of its own holding the X connection. Each pass it
// shows every visible top-level window of this program as an X window of
// the same place, size, stacking and shape (the window's region), puts the
// window's surface on it when it was drawn, shows the program's
// notification-area icons, and hands X's pointer and key events to the
// window core (keys in the desktop's layout: x_keyboard.cpp). The X cursor
// follows SetCursor, and the screen's metrics are the X screen's while it runs. Between passes it sleeps
// on the X connection and on its wake-up, which the windowing DLLs ring
// through the display interface when something the screen shows changes:
// an idle program makes no round trip and uses no CPU.
// The windows Windows shows on its task bar or as owned dialogs are managed
// X windows: a desktop's window manager places, stacks, focuses and
// minimises them, undecorated unless they have a caption, and what it did
// reaches the window as Windows would say it (that side is
// x_window_manager.cpp's). Menus, dropped lists and tips
// stay override-redirect, above the windows they belong to. A window its
// program put behind its owner shows with the owner cut out of it, as a
// manager keeps an owned window above its owner.
#include <cairo.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <w32sim/screen.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "display/display.h"
#include "presenter/x_clipboard.h"
#include "presenter/x_cursors.h"
#include "presenter/x_input.h"
#include "presenter/x_keyboard.h"
#include "presenter/x_notification_area.h"
#include "presenter/x_properties.h"
#include "presenter/x_shown.h"
#include "presenter/x_window_manager.h"
#include "presenter/x_window_icon.h"

// After the Windows headers: Xlib's macros (Status, None, Bool) would change them.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

namespace w32::presenter {
namespace {

// The wake-up: one eventfd for the process, never closed, so a late ring
// from a thread that read the wake function before the presenter stopped
// writes to nothing worse than a counter. Rung once until the next pass
// takes it, however often the screen changes meanwhile.
std::atomic<bool> g_wakePending{false};

int WakeFd() {
  static const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return fd;
}

void Wake() {
  if (g_wakePending.exchange(true)) return;
  const uint64_t one = 1;
  if (write(WakeFd(), &one, sizeof one) < 0) g_wakePending = false;
}

// Taken at the start of a pass, before the pass reads what it shows: the
// count first, then the flag, so a ring after the flag is cleared always
// leaves a count that ends the next sleep.
void TakeWake() {
  uint64_t count = 0;
  while (read(WakeFd(), &count, sizeof count) > 0) {
  }
  g_wakePending = false;
}

// A window of ours may go on the server's side first (a tray manager's, the
// program's between two requests): such errors are not the program's end.
XErrorHandler g_previousErrors = nullptr;
Display* g_errorsOf = nullptr;
// The clipboard's own connection to the same display: its errors and its
// loss of the server are the presenter's too.
Display* g_clipboardErrorsOf = nullptr;
bool Ours(Display* display) { return display != nullptr && (display == g_errorsOf || display == g_clipboardErrorsOf); }
int IgnoreOwnErrors(Display* display, XErrorEvent* error) {
  if (Ours(display) || g_previousErrors == nullptr) return 0;
  return g_previousErrors(display, error);
}

// The X server gone (killed, or its session over) ends the program, as a
// Windows program ends with its desktop. Xlib would call exit() from the
// thread that met the loss, mostly the presenter's own, and the exit
// handlers would then stop the presenter by joining that very thread (an
// abort), or tear down objects the program's other threads still use. The
// program ends here instead, running nothing else. No stream's lock is
// taken (a thread blocked on the stream could hold it for good): standard
// output is written as exit() writes it, the line goes straight to stderr.
XIOErrorHandler g_previousIoErrors = nullptr;
int EndWithTheDisplay(Display* display) {
  if (!Ours(display) && g_previousIoErrors != nullptr) return g_previousIoErrors(display);
  char line[256];
  const int length = std::snprintf(line, sizeof line, "presenter: the X display %s went away; the program ends\n",
                                   DisplayString(display));
  if (length > 0) {
    [[maybe_unused]] const ssize_t written =
        write(STDERR_FILENO, line, std::min(static_cast<size_t>(length), sizeof line - 1));
  }
  fflush_unlocked(stdout);
  _exit(1);
}

using TopLevel = w32::display::ShownWindow;

// How soon a pop-up's grab another client refused is tried again.
constexpr int kGrabRetryMs = 15;
// A generation no surface has: the window's pixels are put again.
constexpr uint64_t kRepaint = ~0ull;

bool SameRect(const RECT& a, const RECT& b) { return std::memcmp(&a, &b, sizeof(RECT)) == 0; }

class Presenter {
 public:
  bool Start(const char* displayName) {
    // Before the display opens: a start that fails here holds nothing, however
    // often a program tries again.
    if (WakeFd() < 0) return false;
    // A write to a server that is gone (from any thread that flushes) fails
    // and ends the program through EndWithTheDisplay, with its status, not by
    // SIGPIPE's default action, which no Windows program meets; a handler
    // the program set itself stays.
    struct sigaction current {};
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) signal(SIGPIPE, SIG_IGN);
    display_ = XOpenDisplay(displayName);
    if (display_ == nullptr) return false;
    int event = 0, error = 0;
    shapes_ = XShapeQueryExtension(display_, &event, &error) != 0;
    cursors_ = std::make_unique<XCursors>(display_);
    g_errorsOf = display_;
    XErrorHandler previous = XSetErrorHandler(&IgnoreOwnErrors);
    if (previous != &IgnoreOwnErrors) g_previousErrors = previous;
    XIOErrorHandler previousIo = XSetIOErrorHandler(&EndWithTheDisplay);
    if (previousIo != &EndWithTheDisplay) g_previousIoErrors = previousIo;
    tray_ = std::make_unique<XNotificationArea>(display_);
    const int screen = DefaultScreen(display_);
    // The notification area listens on the root too: its mask is kept.
    XSelectInput(display_, DefaultRootWindow(display_), StructureNotifyMask | PropertyChangeMask | SubstructureNotifyMask);
    keyboard_ = std::make_unique<XKeyboard>(display_);
    wm_ = std::make_unique<XWindowManager>(display_, shown_, *keyboard_);
    w32sim::SetScreenSize(DisplayWidth(display_, screen), DisplayHeight(display_, screen));
    // The clipboard on a connection of its own; the windows show without it.
    g_clipboardErrorsOf = StartXClipboard(displayName);
    clipboard_ = g_clipboardErrorsOf != nullptr;
    running_ = true;
    w32::display::SetPresenterWake(&Wake);
    thread_ = std::thread([this] { Run(); });
    return true;
  }

  void Stop() {
    if (clipboard_) StopXClipboard();
    g_clipboardErrorsOf = nullptr;
    running_ = false;
    const uint64_t one = 1;
    if (write(WakeFd(), &one, sizeof one) < 0) Wake();
    if (thread_.joinable()) thread_.join();
    w32::display::SetPresenterWake(nullptr);
    tray_.reset();
    wm_.reset();
    keyboard_.reset();
    for (auto& [handle, shown] : shown_) XDestroyWindow(display_, shown.x);
    shown_.clear();
    cursors_.reset();
    XCloseDisplay(display_);
    g_errorsOf = nullptr;
    w32sim::SetScreenSize(0, 0);
    w32sim::SetWorkArea(nullptr);
    display_ = nullptr;
  }

  // Two passes and more until one has nothing left to do, each between two
  // round trips while a Sync waits: events other clients caused before are
  // read, and what the passes did is on the server when it returns.
  bool Sync(int timeoutMs) {
    std::unique_lock<std::mutex> lock(lock_);
    const uint64_t start = passes_;
    ++syncWaiters_;
    Wake();
    const bool done = changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                        [&] { return passes_ >= start + 2 && lastPassIdle_; });
    --syncWaiters_;
    return done;
  }

  bool SaveScreen(const std::string& path) {
    std::unique_lock<std::mutex> lock(lock_);
    screenshotPath_ = path;
    screenshotDone_ = false;
    Wake();
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return screenshotDone_; });
    return screenshotDone_ && screenshotOk_;
  }

 private:
  void Run() {
    while (running_) {
      TakeWake();
      grabSoon_ = false;
      bool roundTrip;
      {
        std::lock_guard<std::mutex> guard(lock_);
        roundTrip = syncWaiters_ > 0;
      }
      if (roundTrip) XSync(display_, False);
      HandleEvents();
      bool idle = SyncWindows();
      idle &= tray_->Sync(w32::display::NotifyIcons());
      if (!idle && tray_->Standalone() != 0) XRaiseWindow(display_, tray_->Standalone());  // like the taskbar
      if (roundTrip) {
        XSync(display_, False);
      } else {
        XFlush(display_);
      }
      std::string shot;
      {
        std::lock_guard<std::mutex> guard(lock_);
        shot.swap(screenshotPath_);
      }
      if (!shot.empty()) {
        const bool ok = WriteRoot(shot);
        std::lock_guard<std::mutex> guard(lock_);
        screenshotOk_ = ok;
        screenshotDone_ = true;
      }
      bool more;
      {
        std::lock_guard<std::mutex> guard(lock_);
        ++passes_;
        lastPassIdle_ = idle;
        more = !idle || syncWaiters_ > 0 || !screenshotPath_.empty();
      }
      changed_.notify_all();
      // What a pass changed is looked at once more; otherwise sleep until X
      // or the program has something.
      if (more || XPending(display_) > 0) continue;
      // A stop whose ring this pass took is seen here, not after a sleep with nothing to end it.
      if (!running_) break;
      pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {WakeFd(), POLLIN, 0}};
      poll(fds, 2, grabSoon_ ? kGrabRetryMs : -1);
    }
  }

  // A pointer event of the server's: the point in the window where the
  // window shows (the place last asked for it, or the manager's), and the
  // pointer's point on the screen as the message's point and the cursor's.
  // The two part while the window moves: the program may have placed it on
  // since this pass read its place (its own move loop, each step ahead of
  // the screen), or not taken the manager's move yet; the move follows the
  // pointer on the screen. An event another client sent says only where in
  // the window it is.
  template <typename PointerXEvent>
  void Pointer(HWND top, PointerEvent kind, int button, const PointerXEvent& e) {
    if (e.send_event) {
      DeliverPointer(top, kind, button, e.x, e.y, e.state, std::nullopt);
      return;
    }
    const RECT& r = shown_[top].rect;
    DeliverPointer(top, kind, button, e.x_root - r.left, e.y_root - r.top, e.state, POINT{e.x_root, e.y_root});
  }

  void HandleEvents() {
    while (XPending(display_) > 0) {
      XEvent e;
      XNextEvent(display_, &e);
      if (tray_->Handle(e) || wm_->Handle(e)) continue;
      switch (e.type) {
        case Expose:
          if (Shown* shown = shown_.OfX(e.xexpose.window)) shown->generation = kRepaint;
          break;
        case ButtonPress:
        case ButtonRelease:
          // A click gives the keyboard to the window clicked, as a desktop's click-to-focus does.
          if (e.type == ButtonPress && shown_.HandleOfX(e.xbutton.window) != nullptr) wm_->PersonActed(e.xbutton.window);
          if (e.type == ButtonPress && grabbed_ == 0 && shown_.HandleOfX(e.xbutton.window) != nullptr) {
            XSetInputFocus(display_, e.xbutton.window, RevertToPointerRoot, e.xbutton.time);
          }
          if (HWND top = shown_.HandleOfX(e.xbutton.window)) {
            Pointer(top, e.type == ButtonPress ? PointerEvent::Press : PointerEvent::Release,
                    static_cast<int>(e.xbutton.button), e.xbutton);
          }
          break;
        case MotionNotify:
          if (HWND top = shown_.HandleOfX(e.xmotion.window)) Pointer(top, PointerEvent::Move, 0, e.xmotion);
          break;
        case LeaveNotify:
          if (e.xcrossing.mode != NotifyNormal || e.xcrossing.detail == NotifyInferior) break;
          if (HWND top = shown_.HandleOfX(e.xcrossing.window)) DeliverLeave(top, e.xcrossing.x_root, e.xcrossing.y_root);
          break;
        case KeyPress:
        case KeyRelease:
          if (HWND top = shown_.HandleOfX(e.xkey.window)) {
            if (e.type == KeyPress) wm_->PersonActed(e.xkey.window, StartsManagersKeys(e.xkey));
            keyboard_->Deliver(top, e.xkey);
          }
          break;
        case MappingNotify:
          keyboard_->MappingChanged(&e.xmapping);
          break;
        case ConfigureNotify:
          if (e.xconfigure.event == DefaultRootWindow(display_)) {
            restacked_ = true;  // another window moved in the stack: our pop-ups go back on top
          }
          break;
        case MapNotify:
          if (e.xmap.event == DefaultRootWindow(display_) && !shown_.Ours(e.xmap.window)) restacked_ = true;
          break;
        default:
          break;
      }
    }
  }

  // One pass over the windows; true when nothing needed doing.
  bool SyncWindows() {
    const std::vector<TopLevel> tops = w32::display::ShownTopLevelWindows();
    bool idle = true;
    // Owners before what they own, bottom first: a window its program put
    // behind its owner is shown after the owner all the same, so it is the
    // owner's transient in the very pass the owner comes onto the screen.
    for (const bool owned : {false, true}) {
      for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
        if ((it->owner != nullptr) == owned) idle &= Show(*it, tops);
      }
    }
    std::vector<::Window> order;
    for (const TopLevel& top : tops) order.push_back(shown_[top.handle].x);
    for (auto it = shown_.begin(); it != shown_.end();) {
      const bool still = std::any_of(tops.begin(), tops.end(), [&](const TopLevel& t) { return t.handle == it->first; });
      if (still) {
        ++it;
        continue;
      }
      wm_->Leaving(it->second.x, tops);
      XDestroyWindow(display_, it->second.x);
      it = shown_.erase(it);
      idle = false;
    }
    if (!wm_->Running()) {
      if (order != order_) {
        if (!order.empty()) XRestackWindows(display_, order.data(), static_cast<int>(order.size()));
        idle = false;
      }
    } else if (order != order_ || restacked_) {
      // The manager stacks its windows (an owned one above its owner); the
      // program's topmost one is raised when it changes, and the pop-ups go
      // on top of everything, bottom first.
      const TopLevel* topManaged = nullptr;
      for (const TopLevel& top : tops) {
        if (top.managed && !top.minimized) {
          topManaged = &top;
          break;
        }
      }
      const ::Window raise = topManaged != nullptr ? shown_[topManaged->handle].x : 0;
      if (raise != 0 && raise != raised_) XRaiseWindow(display_, raise);
      raised_ = raise;
      for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
        if (!it->managed && !it->minimized) XRaiseWindow(display_, shown_[it->handle].x);
      }
      idle = idle && !(order != order_);
    }
    order_ = order;
    restacked_ = false;
    idle &= wm_->Settle();
    idle &= wm_->KeepBehindOwners(tops);
    idle &= wm_->FollowForeground(tops);
    idle &= FollowCursor();
    idle &= GrabForPopup(tops);
    return idle;
  }

  // While a menu or a dropped list shows, the pointer and keyboard are
  // grabbed on it (our other windows still get their own events), so a
  // click anywhere reaches the program and closes it; true when unchanged.
  bool GrabForPopup(const std::vector<TopLevel>& tops) {
    ::Window wanted = 0;
    for (const TopLevel& top : tops) {
      if (top.takesInput) wanted = shown_[top.handle].x;  // the topmost one
    }
    if (wanted == grabbed_) return true;
    if (grabbed_ != 0) {
      XUngrabPointer(display_, CurrentTime);
      XUngrabKeyboard(display_, CurrentTime);
    }
    grabbed_ = 0;
    if (wanted != 0) {
      // Another client's grab of the moment refuses ours: the next pass tries again.
      const int pointer = XGrabPointer(display_, wanted, True, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                                       GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
      const int keyboard = XGrabKeyboard(display_, wanted, True, GrabModeAsync, GrabModeAsync, CurrentTime);
      if (pointer == GrabSuccess && keyboard == GrabSuccess) {
        grabbed_ = wanted;
      } else {
        XUngrabPointer(display_, CurrentTime);
        XUngrabKeyboard(display_, CurrentTime);
        grabSoon_ = true;  // tried again shortly, not in a spin
        return true;
      }
    }
    return false;
  }

  // The X windows show the cursor SetCursor last set; true when unchanged.
  bool FollowCursor() {
    const HCURSOR shape = GetCursor();
    const ::Cursor cursor = cursors_->For(shape);
    if (cursor == cursor_) return true;
    cursor_ = cursor;
    for (auto& [handle, shown] : shown_) XDefineCursor(display_, shown.x, cursor_);
    return false;
  }

  // Brings the window's X window up to the window; true when unchanged.
  bool Show(const TopLevel& top, const std::vector<TopLevel>& tops) {
    Shown& shown = shown_[top.handle];
    bool idle = true;
    if (shown.x == 0) {
      Make(top, shown);
      idle = false;
    }
    if (shown.title != top.title) {
      SetName(display_, shown.x, top.title);  // the window's text is the X window's name
      shown.title = top.title;
      idle = false;
    }
    if (shown.managed && wm_->FollowOwner(top, shown)) idle = false;
    // The owner's cut follows both windows where the manager has them, whether
    // or not the program has taken that yet.
    idle &= Shape(top, shown, tops);
    if (shown.managed && wm_->Unanswered(top, shown)) return idle;
    idle &= Place(top, shown, tops);
    if (const HICON icon = w32::display::WindowIcon(top.handle); icon != shown.icon) {
      SetNetWmIcon(display_, shown.x, icon);
      shown.icon = icon;
      idle = false;
    }
    if (top.minimized) return Minimize(shown) && idle;
    idle &= Map(top, shown);
    idle &= Paint(top, shown);
    return idle;
  }

  // The X window for a window shown the first time: override-redirect
  // unless a window manager handles it.
  void Make(const TopLevel& top, Shown& shown) {
    const int width = top.rect.right - top.rect.left, height = top.rect.bottom - top.rect.top;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = top.managed ? False : True;
    attributes.background_pixel = BlackPixel(display_, DefaultScreen(display_));
    attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                            KeyReleaseMask | LeaveWindowMask;
    if (top.managed) attributes.event_mask |= StructureNotifyMask | FocusChangeMask | KeymapStateMask | PropertyChangeMask;
    attributes.cursor = cursor_;
    shown.x = XCreateWindow(display_, DefaultRootWindow(display_), top.rect.left, top.rect.top, width, height, 0,
                            CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixel | CWEventMask | CWCursor, &attributes);
    shown.rect = shown.screen = top.rect;
    shown.managed = top.managed;
    if (top.managed) wm_->Adopt(top, shown, width, height);
    // Which window it shows, for programs that look at the screen (tests).
    const unsigned long handle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(top.handle));
    XChangeProperty(display_, shown.x, XInternAtom(display_, "_KESTREL_HWND", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&handle), 1);
  }

  // The X window at the window's place and size; true when unchanged.
  bool Place(const TopLevel& top, Shown& shown, const std::vector<TopLevel>& tops) {
    if (SameRect(shown.rect, top.rect)) return true;
    const int width = top.rect.right - top.rect.left, height = top.rect.bottom - top.rect.top;
    const bool resized = shown.rect.right - shown.rect.left != width || shown.rect.bottom - shown.rect.top != height;
    wm_->Placing(top, shown, resized);
    XMoveResizeWindow(display_, shown.x, top.rect.left, top.rect.top, width, height);
    shown.rect = top.rect;
    shown.generation = kRepaint;
    Shape(top, shown, tops);
    return false;
  }

  // A minimised window: with a manager it becomes the manager's icon;
  // without one it leaves the screen. True when unchanged.
  bool Minimize(Shown& shown) {
    if (!shown.mapped || shown.iconic) return true;
    if (!wm_->Iconify(shown)) {
      XUnmapWindow(display_, shown.x);
      shown.mapped = false;
    }
    return false;
  }

  // The window on the screen (again, after a minimise); true when it was.
  bool Map(const TopLevel& top, Shown& shown) {
    if (shown.mapped && !shown.iconic) return true;
    const bool restored = shown.mapped;  // the program restores its minimised window
    XMapWindow(display_, shown.x);
    shown.mapped = true;
    shown.iconic = false;
    wm_->Mapped(shown, POINT{top.rect.left, top.rect.top}, restored || top.foreground);
    return false;
  }

  // The window's surface, when it was drawn since it was last put; true when unchanged.
  bool Paint(const TopLevel& top, Shown& shown) {
    const int width = top.rect.right - top.rect.left, height = top.rect.bottom - top.rect.top;
    const std::optional<uint64_t> generation = w32::display::SurfaceGeneration(top.handle, width, height);
    return !generation.has_value() || *generation == shown.generation || !Put(top.handle, shown, width, height);
  }

  // The X window's shape follows the window's region, less its owner's
  // where its program put it behind the owner, at the two X windows' places
  // on the screen; true when unchanged.
  bool Shape(const TopLevel& top, Shown& shown, const std::vector<TopLevel>& tops) {
    if (!shapes_) return true;
    std::vector<RECT> rects;
    const bool has = w32::display::WindowRegionRects(top.handle, &rects);
    std::vector<RECT> cut;
    if (top.belowOwner && top.owner != nullptr) {
      for (const TopLevel& o : tops) {
        if (o.handle != top.owner) continue;
        std::vector<RECT> ownerRects;
        if (!w32::display::WindowRegionRects(o.handle, &ownerRects)) {
          ownerRects = {RECT{0, 0, o.rect.right - o.rect.left, o.rect.bottom - o.rect.top}};
        }
        // A minimised owner is where its restore puts it; one not on the
        // screen yet is where the program has it.
        const Shown* ownerShown = shown_.Find(o.handle);
        const RECT ownerAt = ownerShown != nullptr && ownerShown->x != 0 && !o.minimized ? ownerShown->screen : o.rect;
        const int dx = ownerAt.left - shown.screen.left, dy = ownerAt.top - shown.screen.top;
        for (RECT r : ownerRects) cut.push_back({r.left + dx, r.top + dy, r.right + dx, r.bottom + dy});
      }
    }
    std::vector<RECT> key = rects;
    key.push_back(RECT{-1, -1, -1, -1});
    key.insert(key.end(), cut.begin(), cut.end());
    const bool shaped = has || !cut.empty();
    const bool same = shaped == shown.shaped && key.size() == shown.shape.size() &&
                      std::equal(key.begin(), key.end(), shown.shape.begin(), SameRect);
    if (same) return true;
    auto toX = [](const std::vector<RECT>& from) {
      std::vector<XRectangle> xr;
      for (const RECT& r : from) {
        if (r.right <= r.left || r.bottom <= r.top) continue;
        xr.push_back({static_cast<short>(r.left), static_cast<short>(r.top), static_cast<unsigned short>(r.right - r.left),
                      static_cast<unsigned short>(r.bottom - r.top)});
      }
      return xr;
    };
    if (shaped) {
      std::vector<XRectangle> xr =
          toX(has ? rects : std::vector<RECT>{RECT{0, 0, top.rect.right - top.rect.left, top.rect.bottom - top.rect.top}});
      std::vector<XRectangle> xc = toX(cut);
      for (int kind : {ShapeBounding, ShapeInput}) {
        XShapeCombineRectangles(display_, shown.x, kind, 0, 0, xr.data(), static_cast<int>(xr.size()), ShapeSet, Unsorted);
        if (!xc.empty()) {
          XShapeCombineRectangles(display_, shown.x, kind, 0, 0, xc.data(), static_cast<int>(xc.size()), ShapeSubtract,
                                  Unsorted);
        }
      }
    } else {
      XShapeCombineMask(display_, shown.x, ShapeBounding, 0, 0, None, ShapeSet);
      XShapeCombineMask(display_, shown.x, ShapeInput, 0, 0, None, ShapeSet);
    }
    shown.shaped = shaped;
    shown.shape = key;
    return false;
  }

  // Shows the window's surface; false when it has none of this size.
  bool Put(HWND top, Shown& shown, int width, int height) {
    // XDestroyImage frees the data: give it a copy of its own.
    const size_t bytes = static_cast<size_t>(width) * height * 4;
    char* data = static_cast<char*>(std::malloc(bytes));
    if (data == nullptr) return false;
    uint64_t generation = 0;
    if (!w32::display::CopySurface(top, width, height, data, &generation)) {
      std::free(data);
      return false;
    }
    shown.generation = generation;
    const ::Window x = shown.x;
    const int screen = DefaultScreen(display_);
    XImage* image = XCreateImage(display_, DefaultVisual(display_, screen), DefaultDepth(display_, screen), ZPixmap, 0,
                                 data, width, height, 32, width * 4);
    if (image == nullptr) {
      std::free(data);
      return true;
    }
    GC gc = XCreateGC(display_, x, 0, nullptr);
    XPutImage(display_, x, gc, image, 0, 0, 0, 0, width, height);
    XFreeGC(display_, gc);
    XDestroyImage(image);
    return true;
  }

  bool WriteRoot(const std::string& path) {
    const int screen = DefaultScreen(display_);
    const int width = DisplayWidth(display_, screen), height = DisplayHeight(display_, screen);
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), 0, 0, width, height, AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_surface_flush(out);
    unsigned char* data = cairo_image_surface_get_data(out);
    const int stride = cairo_image_surface_get_stride(out);
    for (int y = 0; y < height; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
      for (int x = 0; x < width; ++x) row[x] = static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF;
    }
    cairo_surface_mark_dirty(out);
    const bool ok = cairo_surface_write_to_png(out, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(out);
    XDestroyImage(image);
    return ok;
  }

  Display* display_ = nullptr;
  bool shapes_ = false;
  std::unique_ptr<XCursors> cursors_;
  std::unique_ptr<XNotificationArea> tray_;
  std::unique_ptr<XKeyboard> keyboard_;
  std::unique_ptr<XWindowManager> wm_;  // the desktop's window manager, as we deal with it
  ::Cursor cursor_ = 0;  // the one the windows show
  ::Window grabbed_ = 0;  // the pop-up holding the pointer and keyboard
  bool grabSoon_ = false;  // a pop-up's grab was refused: the next pass comes soon
  std::atomic<bool> running_{false};
  std::thread thread_;
  ShownWindows shown_;  // the presenter thread's own
  std::vector<::Window> order_;
  bool restacked_ = false;    // another client's window moved in the stack
  ::Window raised_ = 0;       // the program's topmost managed window, last raised
  std::mutex lock_;
  std::condition_variable changed_;
  uint64_t passes_ = 0;
  int syncWaiters_ = 0;  // passes make round trips while any waits
  bool lastPassIdle_ = false;
  bool clipboard_ = false;
  std::string screenshotPath_;
  bool screenshotDone_ = false;
  bool screenshotOk_ = false;
};

std::mutex g_lock;
Presenter* g_presenter = nullptr;

}  // namespace
}  // namespace w32::presenter

using w32::presenter::g_lock;
using w32::presenter::g_presenter;

bool w32sim::StartPresenter(const char* display) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_presenter != nullptr) return true;
  const char* name = display != nullptr ? display : std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return false;
  auto* presenter = new w32::presenter::Presenter;
  if (!presenter->Start(name)) {
    delete presenter;
    return false;
  }
  g_presenter = presenter;
  w32::display::SetScreenShowing(true);
  return true;
}

void w32sim::StopPresenter() {
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_presenter == nullptr) return;
  w32::display::SetScreenShowing(false);
  g_presenter->Stop();
  delete g_presenter;
  g_presenter = nullptr;
}

namespace {

// Until the presenter is up: a display that refused one try (an X server
// still starting, or resetting as its last client left) is tried again at
// the program's next window or icon, not given up for the program's life.
void StartFromEnvironment() {
  static std::atomic<bool> started{false}, told{false};
  if (started.load()) return;
  const char* display = std::getenv("DISPLAY");
  const char* wanted = std::getenv("KESTREL_PRESENTER");
  if (display == nullptr || *display == '\0' || (wanted != nullptr && std::string(wanted) == "0")) return;
  if (w32sim::StartPresenter(display)) {
    // Stopped before the window station's own objects go at exit.
    if (!started.exchange(true)) std::atexit(w32sim::StopPresenter);
  } else if (!told.exchange(true)) {
    std::fprintf(stderr, "presenter: display %s refused; trying again at the next window\n", display);
  }
}

}  // namespace

// The display interface starts the presenter through this (the platform's
// link keeps it in every program).
extern "C" const bool kestrel_presenter_start = w32::display::SetPresenterStart(&StartFromEnvironment);

bool w32sim::PresenterRunning() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_presenter != nullptr;
}

bool w32sim::PresenterSync(int timeoutMs) {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_presenter != nullptr && g_presenter->Sync(timeoutMs);
}

bool w32sim::SaveScreenPng(const std::string& path) {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_presenter != nullptr && g_presenter->SaveScreen(path);
}
