// The test tray manager (see x_tray_manager.h).
#include "tests/platform/win32/presenter/x_tray_manager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <cstring>

#include "tests/support/machine_wait.h"

namespace ktest {
namespace {

// Side of one docked icon in pixels: the tray window is eight icons wide and one icon high, and an
// icon's x is its dock index times this.
constexpr int kIcon = 22;

// Installed around calls on icon windows, which their clients may destroy at any moment; it
// replaces Xlib's default handler, which would end the process, and lets the batch go on.
int IgnoreGone(Display*, XErrorEvent*) { return 0; }

}  // namespace

// ok() rests on window_, which is set last, only after the server confirms the claim; a failed
// open leaves both members null, and a lost claim keeps display_ so the destructor still closes
// it.
XTrayManager::XTrayManager(const std::string& name, int x, int y) {
  Display* display = XOpenDisplay(name.c_str());
  if (display == nullptr) return;
  display_ = display;
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = 0x808080;
  const ::Window root = DefaultRootWindow(display);
  const ::Window tray = XCreateWindow(display, root, x, y, 8 * kIcon, kIcon, 0, CopyFromParent, InputOutput,
                                      CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  XMapWindow(display, tray);
  const Atom selection = XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False);
  // XSetSelectionOwner reports no failure itself, so the owner is read back to learn whether the
  // claim held.
  XSetSelectionOwner(display, selection, tray, CurrentTime);
  if (XGetSelectionOwner(display, selection) != tray) return;
  // MANAGER announcement as the system tray protocol lays it out: data.l[0] the time, l[1] the
  // selection atom, l[2] the manager window; clients listening on the root window with
  // StructureNotifyMask receive it.
  XEvent announce{};
  announce.xclient.type = ClientMessage;
  announce.xclient.window = root;
  announce.xclient.message_type = XInternAtom(display, "MANAGER", False);
  announce.xclient.format = 32;
  announce.xclient.data.l[0] = CurrentTime;
  announce.xclient.data.l[1] = static_cast<long>(selection);
  announce.xclient.data.l[2] = static_cast<long>(tray);
  XSendEvent(display, root, False, StructureNotifyMask, &announce);
  // Flushes the claim and announcement before returning, so a client started next finds the tray.
  XSync(display, False);
  window_ = tray;
}

XTrayManager::~XTrayManager() {
  if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
}

// Waits up to timeoutMs only when nothing is queued, then drains every queued event; only dock
// requests (the opcode message with data.l[1] == 0) are acted on, the rest are dropped.
void XTrayManager::Serve(int timeoutMs) {
  auto* display = static_cast<Display*>(display_);
  const Atom opcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
  const Atom info = XInternAtom(display, "_XEMBED_INFO", False);
  if (XPending(display) == 0) {
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, timeoutMs);
  }
  // The icon named in a request may already be gone, so errors from the reparent, resize and
  // property read are ignored for the whole batch.
  XErrorHandler previous = XSetErrorHandler(&IgnoreGone);
  while (XPending(display) > 0) {
    XEvent e;
    XNextEvent(display, &e);
    if (e.type != ClientMessage || e.xclient.message_type != opcode || e.xclient.data.l[1] != 0) continue;
    const ::Window icon = static_cast<::Window>(e.xclient.data.l[2]);
    ++requests_;
    // next_ only grows, so slots are never reused; a ninth icon lands at x = 8 * 22 = 176, past
    // the tray window's width.
    XReparentWindow(display, icon, window_, next_ * kIcon, 0);
    XResizeWindow(display, icon, kIcon, kIcon);
    ++next_;
    // Mapped when its XEmbed info says so.
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Reads two 32-bit items of _XEMBED_INFO (version, flags); Xlib hands format-32 data back as
    // longs, hence the cast, and bit 0 of the flags is the XEmbed mapped flag.
    if (XGetWindowProperty(display, icon, info, 0, 2, False, info, &type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
      if (count == 2 && (reinterpret_cast<long*>(data)[1] & 1) != 0) XMapWindow(display, icon);
      XFree(data);
    }
  }
  // Synced before restoring the handler so the errors of this batch's requests arrive while
  // IgnoreGone is still installed.
  XSync(display, False);
  XSetErrorHandler(previous);
}

unsigned long XTrayManager::WaitDocked(const std::string& name) {
  if (display_ == nullptr) return 0;
  auto* display = static_cast<Display*>(display_);
  unsigned long found = 0;
  // The tray manager's answers come in the X server's time: each look serves it first.
  ktest::WaitForOtherSide([&] { return found != 0; }, [&] {
    // Each look waits at most 100 ms for dock requests before searching.
    Serve(100);
    XErrorHandler previous = XSetErrorHandler(&IgnoreGone);  // an icon may go meanwhile
    ::Window root, parent, *children = nullptr;
    unsigned count = 0;
    // Only direct children of the tray are searched; a match needs its WM_NAME equal to name and
    // to be viewable, which needs the tray mapped as well as the icon.
    if (XQueryTree(display, window_, &root, &parent, &children, &count)) {
      for (unsigned i = 0; i < count && found == 0; ++i) {
        char* text = nullptr;
        XWindowAttributes attributes;
        if (XFetchName(display, children[i], &text) && text != nullptr) {
          if (name == text && XGetWindowAttributes(display, children[i], &attributes) &&
              attributes.map_state == IsViewable) {
            // Setting found also ends the loop and satisfies the wait's condition.
            found = children[i];
          }
          XFree(text);
        }
      }
      if (children != nullptr) XFree(children);
    }
    XSync(display, False);
    XSetErrorHandler(previous);
  });
  return found;
}

}  // namespace ktest
