// Events sent with XSendEvent: the presenter reads them as any others.
#include "tests/platform/win32/presenter/x_client.h"

#include "platform/win32/presenter/x_properties.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

namespace ktest {

// The connection may be null; every other method uses display_ without a null check, so ok() is
// the test to make first.
XClient::XClient(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}

XClient::~XClient() {
  if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
}

// Only the root's direct children are searched, by WM_NAME as XFetchName reads it, and the first
// match wins.
unsigned long XClient::FindShown(const std::string& title) {
  auto* x = static_cast<Display*>(display_);
  ::Window root, parent, *children = nullptr;
  unsigned count = 0;
  ::Window found = 0;
  // If the query fails, count stays 0, the loop does nothing and the result is 0.
  XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count);
  for (unsigned i = 0; i < count && found == 0; ++i) {
    char* name = nullptr;
    if (XFetchName(x, children[i], &name) && name != nullptr) {
      if (title == name) found = children[i];
      XFree(name);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

void XClient::Send(unsigned long window, Event event, int px, int py, unsigned button) {
  auto* x = static_cast<Display*>(display_);
  // Zero-initialised so that every union field not listed below stays 0.
  XEvent e{};
  const ::Window root = DefaultRootWindow(x);
  switch (event) {
    case Event::Press:
    case Event::Release:
      // In X a button event's state is the state just before it, so the release of button 1
      // carries Button1Mask while a press carries none; the root coordinates are set to the same
      // px, py as the window ones.
      e.xbutton = {event == Event::Press ? ButtonPress : ButtonRelease, 0, True, x, window, root, 0, CurrentTime, px,
                   py, px, py, event == Event::Release && button == Button1 ? Button1Mask : 0u, button, True};
      break;
    case Event::Motion:
      e.xmotion = {MotionNotify, 0, True, x, window, root, 0, CurrentTime, px, py, px, py, 0, NotifyNormal, True};
      break;
    case Event::Leave:  // to a point of the root outside the window
      e.xcrossing = {LeaveNotify, 0, True, x, window, root, 0, CurrentTime, px, py, px, py, NotifyNormal,
                     NotifyAncestor, False, False, 0};
      break;
    case Event::EscapeKey:
      // The keycode for Escape comes from this server's keymap; the state is 0, so no modifiers
      // are held.
      e.xkey = {KeyPress, 0, True, x, window, root, 0, CurrentTime, 0, 0, 0, 0, 0, XKeysymToKeycode(x, XK_Escape),
                True};
      break;
  }
  // With an empty event mask X delivers the event to the client that created the window, here the
  // presenter, and not to clients that selected input on it.
  XSendEvent(x, window, False, 0, &e);
}

// Returns once the server has handled every request sent so far, sent events included.
void XClient::Flush() { XSync(static_cast<Display*>(display_), False); }

void XClient::WarpPointer(unsigned long window, int px, int py) {
  auto* x = static_cast<Display*>(display_);
  // With no source window and an empty source rectangle the pointer moves unconditionally to px,
  // py relative to the window.
  XWarpPointer(x, 0, window, 0, 0, 0, 0, px, py);
  XSync(x, False);
}

bool XClient::ReadCursor(CursorImage* image) {
  auto* x = static_cast<Display*>(display_);
  int event = 0, error = 0;
  // Without XFixes this returns false before a request the server could not answer.
  if (!XFixesQueryExtension(x, &event, &error)) return false;
  XFixesCursorImage* shown = XFixesGetCursorImage(x);
  if (shown == nullptr) return false;
  image->width = shown->width;
  image->height = shown->height;
  image->hotX = shown->xhot;
  image->hotY = shown->yhot;
  // The pixel at the middle row and column: for a 16 by 16 cursor, index (16/2)*16 + 16/2 = 136.
  image->middle = shown->pixels[(shown->height / 2) * shown->width + shown->width / 2];
  XFree(shown);
  return true;
}

namespace {

// Returning 0 drops the error instead of letting Xlib's default handler end the program.
int IgnoreGone(Display*, XErrorEvent*) { return 0; }

}  // namespace

// Process-wide and never put back: it covers every connection from now on.
void XClient::IgnoreErrors() { XSetErrorHandler(&IgnoreGone); }

std::vector<unsigned long> XClient::ViewableChildren(unsigned long parent) {
  auto* x = static_cast<Display*>(display_);
  std::vector<unsigned long> viewable;
  // The handler is swapped only around these requests; the XSync below makes the server's errors
  // for them arrive before the previous handler returns.
  XErrorHandler previous = XSetErrorHandler(&IgnoreGone);
  ::Window root, up, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(x, parent, &root, &up, &children, &count)) {
    // XQueryTree lists children bottom to top, so the kept order is the stacking order.
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      // A child destroyed meanwhile fails here and is skipped; IsViewable also needs every
      // ancestor mapped.
      if (XGetWindowAttributes(x, children[i], &attributes) && attributes.map_state == IsViewable) {
        viewable.push_back(children[i]);
      }
    }
    if (children != nullptr) XFree(children);
  }
  XSync(x, False);
  XSetErrorHandler(previous);
  return viewable;
}

bool XClient::PlaceOf(unsigned long window, Place* place) {
  auto* x = static_cast<Display*>(display_);
  XErrorHandler previous = XSetErrorHandler(&IgnoreGone);
  XWindowAttributes attributes;
  ::Window child = 0;
  bool ok = XGetWindowAttributes(x, window, &attributes) &&
            XTranslateCoordinates(x, window, DefaultRootWindow(x), 0, 0, &place->x, &place->y, &child);
  XSync(x, False);
  XSetErrorHandler(previous);
  if (ok) {
    place->width = attributes.width;
    place->height = attributes.height;
  }
  return ok;
}

std::vector<uint32_t> XClient::Grab(unsigned long window, int* width, int* height) {
  auto* x = static_cast<Display*>(display_);
  std::vector<uint32_t> pixels;
  Place place;
  // A window gone gives an empty vector and leaves width and height untouched.
  if (!PlaceOf(window, &place)) return pixels;
  XErrorHandler previous = XSetErrorHandler(&IgnoreGone);
  XImage* image = XGetImage(x, window, 0, 0, place.width, place.height, AllPlanes, ZPixmap);
  XSync(x, False);
  XSetErrorHandler(previous);
  if (image == nullptr) return pixels;
  *width = place.width;
  *height = place.height;
  pixels.reserve(static_cast<size_t>(place.width) * place.height);
  for (int py = 0; py < place.height; ++py) {
    // Only the low 24 bits of each pixel are kept; a 100 by 80 window gives 8000 entries, pixel
    // (x, y) at y*100 + x.
    for (int px = 0; px < place.width; ++px) pixels.push_back(static_cast<uint32_t>(XGetPixel(image, px, py)) & 0xFFFFFF);
  }
  XDestroyImage(image);
  return pixels;
}

bool XClient::NormalHints(unsigned long window, SizeHints* hints) {
  auto* x = static_cast<Display*>(display_);
  XSizeHints* read = XAllocSizeHints();
  long supplied = 0;
  const bool got = read != nullptr && XGetWMNormalHints(x, window, read, &supplied) != 0;
  if (got) {
    *hints = {};
    if (read->flags & PMinSize) hints->minWidth = read->min_width, hints->minHeight = read->min_height;
    if (read->flags & PBaseSize) hints->baseWidth = read->base_width, hints->baseHeight = read->base_height;
  }
  if (read != nullptr) XFree(read);
  return got;
}

std::vector<uint32_t> XClient::NetWmIcon(unsigned long window) {
  auto* x = static_cast<Display*>(display_);
  std::vector<uint32_t> words;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The length is counted in 32-bit units, so at most 1<<20 words are read.
  if (XGetWindowProperty(x, window, XInternAtom(x, "_NET_WM_ICON", False), 0, 1 << 20, False, XA_CARDINAL, &type,
                         &format, &count, &after, &data) == Success &&
      data != nullptr && format == 32) {
    const auto* longs = reinterpret_cast<const unsigned long*>(data);  // format 32 comes as longs
    // Each long is cut to its low 32 bits.
    for (unsigned long i = 0; i < count; ++i) words.push_back(static_cast<uint32_t>(longs[i]));
  }
  if (data != nullptr) XFree(data);
  return words;
}

std::string XClient::Text(unsigned long window, const std::string& property) {
  auto* x = static_cast<Display*>(display_);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string text;
  // 1024 units of 32 bits allow up to 4096 bytes; a property whose format is not 8 gives an empty
  // string.
  if (XGetWindowProperty(x, window, XInternAtom(x, property.c_str(), False), 0, 1024, False, AnyPropertyType, &type,
                         &format, &count, &after, &data) == Success &&
      data != nullptr && format == 8) {
    text.assign(reinterpret_cast<const char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  return text;
}

bool XClient::OverrideRedirect(unsigned long window) {
  XWindowAttributes a;
  return XGetWindowAttributes(static_cast<Display*>(display_), window, &a) && a.override_redirect;
}

unsigned long XClient::TransientFor(unsigned long window) {
  ::Window owner = 0;
  return XGetTransientForHint(static_cast<Display*>(display_), window, &owner) ? owner : 0;
}

bool XClient::Undecorated(unsigned long window) {
  Display* d = static_cast<Display*>(display_);
  const Atom motif = XInternAtom(d, "_MOTIF_WM_HINTS", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  bool none = false;
  if (XGetWindowProperty(d, window, motif, 0, 5, False, AnyPropertyType, &type, &format, &count, &left, &data) ==
          Success &&
      data != nullptr && format == 32 && count >= 3) {
    const long* hints = reinterpret_cast<const long*>(data);
    none = (hints[0] & 2) != 0 && hints[2] == 0;  // the decorations field, none
  }
  if (data != nullptr) XFree(data);
  return none;
}

bool XClient::GrabKeyboard() {
  auto* x = static_cast<Display*>(display_);
  // With owner_events False every key event goes to this client reported on the root; both modes
  // async so events keep flowing.
  const bool held = XGrabKeyboard(x, DefaultRootWindow(x), False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
  XSync(x, False);
  return held;
}

void XClient::UngrabKeyboard() {
  auto* x = static_cast<Display*>(display_);
  XUngrabKeyboard(x, CurrentTime);
  XSync(x, False);
}

std::vector<unsigned long> XClient::Stack() { return ViewableChildren(DefaultRootWindow(static_cast<Display*>(display_))); }

unsigned long XClient::Focus() {
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(static_cast<Display*>(display_), &focus, &revert);
  return focus;
}

unsigned long XClient::ActiveWindow() {
  Display* d = static_cast<Display*>(display_);
  const std::vector<long> active = w32::presenter::ReadProperty32(
      d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 1);
  return active.empty() ? 0 : static_cast<unsigned long>(active[0]);
}

std::vector<XClient::Place> XClient::BoundingShape(unsigned long window) {
  auto* x = static_cast<Display*>(display_);
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(x, window, ShapeBounding, &count, &ordering);
  std::vector<Place> shape;
  for (int i = 0; i < count; ++i) shape.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
  if (rects != nullptr) XFree(rects);
  return shape;
}

XKeepOnScreenManager::XKeepOnScreenManager(const std::string& display) {
  auto* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return;
  display_ = x;
  // Only one client may select SubstructureRedirect on the root; with it, map and configure
  // requests for the root's children come here instead of being carried out.
  XSelectInput(x, DefaultRootWindow(x), SubstructureRedirectMask | SubstructureNotifyMask);
  // An unmapped 1 by 1 window off the screen serves only as the owner of the WM_S0 selection.
  const ::Window own = XCreateSimpleWindow(x, DefaultRootWindow(x), -10, -10, 1, 1, 0, 0, 0);
  XSetSelectionOwner(x, XInternAtom(x, "WM_S0", False), own, CurrentTime);
  XSync(x, False);
  wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // Ownership is read back: the thread starts only when the claim held and the eventfd exists;
  // otherwise ok() stays false.
  running_ = XGetSelectionOwner(x, XInternAtom(x, "WM_S0", False)) == own && wake_ >= 0;
  if (running_) thread_ = std::thread([this] { Run(); });
}

XKeepOnScreenManager::~XKeepOnScreenManager() {
  // running_ is cleared before the wake so the woken loop exits; the fd and display are closed
  // only after the join, since Run uses both.
  running_ = false;
  const uint64_t one = 1;
  if (wake_ >= 0 && write(wake_, &one, sizeof one) < 0) {
  }
  if (thread_.joinable()) thread_.join();
  if (wake_ >= 0) close(wake_);
  if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
}

void XKeepOnScreenManager::Do(const Move_& command) {
  std::unique_lock<std::mutex> guard(lock_);
  moves_.push_back(command);
  // Commands are numbered in queue order and Run adds a whole batch to done_: with two commands
  // queued before the thread wakes, asked_ is 2 and done_ goes from 0 to 2, releasing both
  // callers.
  const uint64_t mine = ++asked_;
  const uint64_t one = 1;
  if (write(wake_, &one, sizeof one) < 0) {
  }
  // Bounded at 30 seconds; the caller returns then whether or not its command was done.
  doneChanged_.wait_for(guard, std::chrono::seconds(30), [&] { return done_ >= mine; });
}

void XKeepOnScreenManager::Move(unsigned long window, int x, int y) { Do({Move_::Move, window, x, y}); }
void XKeepOnScreenManager::Hold(bool hold) { Do({hold ? Move_::Hold : Move_::Give, 0, 0, 0}); }
void XKeepOnScreenManager::Notice(unsigned long window) { Do({Move_::Notice, window, 0, 0}); }
void XKeepOnScreenManager::Record(unsigned long window) { Do({Move_::Record, window, 0, 0}); }
void XKeepOnScreenManager::Focus(unsigned long window) { Do({Move_::Focus, window, 0, 0}); }

void XKeepOnScreenManager::Run() {
  auto* x = static_cast<Display*>(display_);
  const Atom wmState = XInternAtom(x, "WM_STATE", False);
  const Atom activeWindow = XInternAtom(x, "_NET_ACTIVE_WINDOW", False);
  auto record = [&](::Window w) {
    const long value = static_cast<long>(w);
    XChangeProperty(x, DefaultRootWindow(x), activeWindow, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
  };
  bool holding = false;
  std::vector<XConfigureRequestEvent> held;
  auto configure = [&](const XConfigureRequestEvent& r) {
    XWindowChanges changes{};
    changes.x = r.x;
    // A request for y = -30 is placed at y = 0; CWY is always added to the mask so the clamped y
    // is applied.
    changes.y = std::max(0, r.y);
    changes.width = r.width;
    changes.height = r.height;
    changes.sibling = r.above;
    changes.stack_mode = r.detail;
    XConfigureWindow(x, r.window, static_cast<unsigned>(r.value_mask | CWY), &changes);
  };
  while (running_) {
    std::vector<Move_> moves;
    {
      std::lock_guard<std::mutex> guard(lock_);
      moves.swap(moves_);
    }
    // Whatever the server had for the manager before the commands came is read first.
    if (!moves.empty()) XSync(x, False);
    // Events already pending are handled before the commands of this round.
    while (XPending(x) > 0) {
      XEvent e;
      XNextEvent(x, &e);
      if (e.type == MapRequest) {
        // WM_STATE is set to NormalState with no icon window before mapping.
        const long state[2] = {NormalState, None};
        XChangeProperty(x, e.xmaprequest.window, wmState, wmState, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(state), 2);
        XWindowAttributes a;
        // A window whose top is above the screen is moved down to y = 0, its x kept, before it is
        // mapped.
        if (XGetWindowAttributes(x, e.xmaprequest.window, &a) && a.y < 0) {
          XMoveWindow(x, e.xmaprequest.window, a.x, 0);
        }
        XMapWindow(x, e.xmaprequest.window);
      } else if (e.type == ClientMessage && e.xclient.message_type == activeWindow) {
        XWindowAttributes a;
        // Only a viewable window is focused; X refuses the focus to one that is not.
        if (XGetWindowAttributes(x, e.xclient.window, &a) && a.map_state == IsViewable) {
          XSetInputFocus(x, e.xclient.window, RevertToParent, CurrentTime);
          record(e.xclient.window);
        }
      } else if (e.type == ConfigureRequest) {
        if (holding) {
          // Kept in arrival order until a Give command replays them.
          held.push_back(e.xconfigurerequest);
        } else {
          configure(e.xconfigurerequest);
        }
      }
    }
    for (const Move_& m : moves) {
      switch (m.kind) {
        case Move_::Move:
          XMoveWindow(x, m.window, m.x, m.y);
          break;
        case Move_::Hold:
          holding = true;
          break;
        case Move_::Give:
          holding = false;
          for (const XConfigureRequestEvent& r : held) configure(r);
          held.clear();
          break;
        case Move_::Record:
          record(m.window);
          break;
        case Move_::Focus:
          // Window 0 focuses the root, and record(0) writes None as the active window.
          XSetInputFocus(x, m.window != 0 ? m.window : DefaultRootWindow(x), RevertToPointerRoot, CurrentTime);
          record(m.window);
          break;
        case Move_::Notice: {
          XWindowAttributes a;
          ::Window child = 0;
          int rootX = 0, rootY = 0;
          if (!XGetWindowAttributes(x, m.window, &a) ||
              !XTranslateCoordinates(x, m.window, DefaultRootWindow(x), 0, 0, &rootX, &rootY, &child)) {
            break;
          }
          XEvent notice{};
          // The place sent is the one the server has when the command runs, in root coordinates,
          // even while held requests for a newer place wait.
          notice.xconfigure.type = ConfigureNotify;
          notice.xconfigure.event = notice.xconfigure.window = m.window;
          notice.xconfigure.x = rootX;
          notice.xconfigure.y = rootY;
          notice.xconfigure.width = a.width;
          notice.xconfigure.height = a.height;
          XSendEvent(x, m.window, False, StructureNotifyMask, &notice);
          break;
        }
      }
    }
    // Commands reach the server before their callers are released.
    XSync(x, False);
    if (!moves.empty()) {
      std::lock_guard<std::mutex> guard(lock_);
      done_ += moves.size();
      doneChanged_.notify_all();
    }
    // Loops again without waiting when work came in; XPending also covers events Xlib has already
    // read, which poll on the socket would not show.
    if (!moves.empty() || XPending(x) > 0) continue;
    pollfd fds[2] = {{ConnectionNumber(x), POLLIN, 0}, {wake_, POLLIN, 0}};
    poll(fds, 2, -1);
    uint64_t count = 0;
    // The eventfd is non-blocking, so reads drain it until one fails, leaving its counter at 0.
    while (read(wake_, &count, sizeof count) > 0) {
    }
  }
}

}  // namespace ktest
