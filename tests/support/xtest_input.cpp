// XTest input: the server makes the events itself, so they go where a real
// pointer or keyboard would send them (the window under the pointer, the
// focus, a grab). Each call syncs, so the server has it before the next.
#include "tests/support/xtest_input.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <chrono>

#include "tests/support/machine_wait.h"
#include "tests/support/png_file.h"

namespace ktest {
namespace {

// Turns the opaque pointer the class stores back into an Xlib Display, so the class's header needs
// no X headers.
Display* X(void* display) { return static_cast<Display*>(display); }

// A window that went between two requests is no fault of the test's: X's
// errors are ignored rather than ending the program, as Xlib's default does.
int IgnoreError(Display*, XErrorEvent*) { return 0; }

// A window counts only when it and all its ancestors are mapped (IsViewable); a window whose
// attributes can't be read counts as not viewable.
bool Viewable(Display* x, ::Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(x, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

// Depth first over the tree below `window`; stops when `match` says so.
::Window FindBelow(Display* x, ::Window window, const std::function<bool(::Window)>& match) {
  ::Window root, parent, *children = nullptr;
  unsigned count = 0;
  // If the tree can't be read, for example because the window has gone, the search returns 0 for
  // this branch.
  if (XQueryTree(x, window, &root, &parent, &children, &count) == 0) return 0;
  ::Window found = 0;
  // Topmost first: the one a person sees when two have the same name.
  for (unsigned i = count; i-- > 0 && found == 0;) {
    // A window that matches but isn't viewable falls to the else branch, so its own children are
    // still searched.
    if (match(children[i]) && Viewable(x, children[i])) {
      found = children[i];
    } else {
      found = FindBelow(x, children[i], match);
    }
  }
  // XQueryTree allocates the child list, so it is freed on every path that got one.
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace

XTestInput::XTestInput(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
  if (display_ == nullptr) return;
  XSetErrorHandler(&IgnoreError);
  int event = 0, error = 0, major = 0, minor = 0;
  xtest_ = XTestQueryExtension(X(display_), &event, &error, &major, &minor) != 0;
  // Our input is not held back by another client's grab of the server.
  if (xtest_) XTestGrabControl(X(display_), True);
}

XTestInput::~XTestInput() {
  if (display_ != nullptr) XCloseDisplay(X(display_));
}

unsigned long XTestInput::FindByTitle(const std::string& title) {
  Display* x = X(display_);
  return FindBelow(x, DefaultRootWindow(x), [&](::Window w) {
    char* name = nullptr;
    bool same = false;
    // XFetchName reads the window's WM_NAME; the comparison is exact, and the string it returns is
    // freed.
    if (XFetchName(x, w, &name) != 0 && name != nullptr) {
      same = title == name;
      XFree(name);
    }
    return same;
  });
}

std::vector<unsigned long> XTestInput::FindAllByTitle(const std::string& title) {
  Display* x = X(display_);
  std::vector<unsigned long> found;
  // The match never reports success, so FindBelow walks the whole tree. Hits are collected topmost
  // first, and a window comes before the windows inside it.
  FindBelow(x, DefaultRootWindow(x), [&](::Window w) {
    char* name = nullptr;
    if (XFetchName(x, w, &name) != 0 && name != nullptr) {
      if (title == name && Viewable(x, w)) found.push_back(w);
      XFree(name);
    }
    return false;  // on to the next
  });
  return found;
}

unsigned long XTestInput::FindByHandle(uint32_t hwnd) {
  Display* x = X(display_);
  const Atom property = XInternAtom(x, "_KESTREL_HWND", False);
  return FindBelow(x, DefaultRootWindow(x), [&](::Window w) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    bool same = false;
    // Asks for one 32-bit unit of the property; a missing property or one of another type leaves
    // `same` false.
    if (XGetWindowProperty(x, w, property, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
            Success &&
        data != nullptr) {
      // Xlib hands back 32-bit property items as C longs, so the value is read as unsigned long
      // and cut to 32 bits before it is compared.
      same = format == 32 && items == 1 && static_cast<uint32_t>(*reinterpret_cast<unsigned long*>(data)) == hwnd;
      XFree(data);
    }
    return same;
  });
}

bool XTestInput::RootRect(unsigned long window, Rect* rect) {
  Display* x = X(display_);
  XWindowAttributes attributes;
  // Checking the attributes first gives false for a window that is gone.
  if (window == 0 || XGetWindowAttributes(x, window, &attributes) == 0) return false;
  ::Window child = 0;
  int rootX = 0, rootY = 0;
  // Translating the window's origin (0,0) gives its top-left corner in root coordinates, so
  // nesting inside frames is taken into account.
  XTranslateCoordinates(x, window, DefaultRootWindow(x), 0, 0, &rootX, &rootY, &child);
  *rect = {rootX, rootY, attributes.width, attributes.height};
  return true;
}

std::vector<unsigned long> XTestInput::ViewableTopLevels() {
  Display* x = X(display_);
  std::vector<unsigned long> found;
  ::Window root, parent, *children = nullptr;
  unsigned count = 0;
  // Only direct children of the root are checked, so pop-ups nested inside other windows are not
  // listed.
  if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count) == 0) return found;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(x, children[i], &attributes) != 0 && attributes.map_state == IsViewable &&
        attributes.override_redirect) {
      found.push_back(children[i]);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

unsigned long XTestInput::WaitForTitle(const std::string& title, int timeoutMs) {
  unsigned long found = 0;
  // The lambda keeps the last result it looked up, so when the wait times out `found` is still 0.
  WaitUntil([&] { return (found = FindByTitle(title)) != 0; }, timeoutMs);
  return found;
}

unsigned long XTestInput::WaitForHandle(uint32_t hwnd, int timeoutMs) {
  unsigned long found = 0;
  WaitUntil([&] { return (found = FindByHandle(hwnd)) != 0; }, timeoutMs);
  return found;
}

void XTestInput::MoveTo(int px, int py) {
  XTestFakeMotionEvent(X(display_), DefaultScreen(X(display_)), px, py, CurrentTime);
  Sync();
}

void XTestInput::Press(unsigned button) {
  // Button numbers follow the header: 1 is left, 2 middle, 3 right.
  XTestFakeButtonEvent(X(display_), button, True, CurrentTime);
  Sync();
}

void XTestInput::Release(unsigned button) {
  XTestFakeButtonEvent(X(display_), button, False, CurrentTime);
  Sync();
}

void XTestInput::Click(int px, int py, unsigned button) {
  MoveTo(px, py);
  Press(button);
  Release(button);
}

void XTestInput::DoubleClick(int px, int py, unsigned button) {
  MoveTo(px, py);
  // The four in one request stream: the server stamps them together, so a
  // busy host does not part them into two single clicks.
  for (bool down : {true, false, true, false}) XTestFakeButtonEvent(X(display_), button, down, CurrentTime);
  Sync();
}

void XTestInput::Drag(int fromX, int fromY, int toX, int toY, unsigned button) {
  MoveTo(fromX, fromY);
  Press(button);
  constexpr int kSteps = 8;
  // Integer steps end exactly at the target. Dragging from (0,0) to (100,40) gives (12,5) first
  // and (100,40) at i = 8.
  for (int i = 1; i <= kSteps; ++i) MoveTo(fromX + (toX - fromX) * i / kSteps, fromY + (toY - fromY) * i / kSteps);
  Release(button);
}

unsigned XTestInput::KeycodeOf(unsigned long keysym, bool* shifted) {
  Display* x = X(display_);
  const KeyCode code = XKeysymToKeycode(x, keysym);
  *shifted = false;
  if (code == 0) return 0;
  // A keysym on the shifted level of its key (capitals, most punctuation) needs Shift.
  if (XkbKeycodeToKeysym(x, code, 0, 0) != keysym && XkbKeycodeToKeysym(x, code, 0, 1) == keysym) *shifted = true;
  return code;
}

void XTestInput::KeyDown(unsigned long keysym) {
  bool shifted = false;
  const unsigned code = KeycodeOf(keysym, &shifted);
  // A keysym with no key sends nothing. Shift is not added here, even when the keysym is on the
  // shifted level.
  if (code == 0) return;
  XTestFakeKeyEvent(X(display_), code, True, CurrentTime);
  Sync();
}

void XTestInput::KeyUp(unsigned long keysym) {
  bool shifted = false;
  const unsigned code = KeycodeOf(keysym, &shifted);
  if (code == 0) return;
  XTestFakeKeyEvent(X(display_), code, False, CurrentTime);
  Sync();
}

void XTestInput::Key(unsigned long keysym, unsigned modifiers) {
  if (modifiers & kControl) KeyDown(XK_Control_L);
  if (modifiers & kAlt) KeyDown(XK_Alt_L);
  if (modifiers & kShift) KeyDown(XK_Shift_L);
  KeyDown(keysym);
  KeyUp(keysym);
  // Modifiers are released in the reverse order of their presses, so the key is always pressed
  // with all of them held.
  if (modifiers & kShift) KeyUp(XK_Shift_L);
  if (modifiers & kAlt) KeyUp(XK_Alt_L);
  if (modifiers & kControl) KeyUp(XK_Control_L);
}

bool XTestInput::Type(const std::string& text) {
  for (const char c : text) {
    // Printable ASCII keysyms are the characters themselves.
    unsigned long keysym = static_cast<unsigned char>(c);
    if (c == '\n') keysym = XK_Return;
    if (c == '\t') keysym = XK_Tab;
    bool shifted = false;
    // Stops at the first character without a key; characters before it have already been typed.
    if (KeycodeOf(keysym, &shifted) == 0) return false;
    if (shifted) KeyDown(XK_Shift_L);
    bool unused = false;
    const unsigned code = KeycodeOf(keysym, &unused);
    XTestFakeKeyEvent(X(display_), code, True, CurrentTime);
    XTestFakeKeyEvent(X(display_), code, False, CurrentTime);
    Sync();
    // Shift is held only around the one character that needs it.
    if (shifted) KeyUp(XK_Shift_L);
  }
  return true;
}

void XTestInput::KeycodeDown(unsigned keycode) {
  XTestFakeKeyEvent(X(display_), keycode, True, CurrentTime);
  Sync();
}

void XTestInput::KeycodeUp(unsigned keycode) {
  XTestFakeKeyEvent(X(display_), keycode, False, CurrentTime);
  Sync();
}

std::vector<unsigned long> XTestInput::KeysymsOf(unsigned keycode) {
  int perKey = 0;
  KeySym* keysyms = XGetKeyboardMapping(X(display_), static_cast<KeyCode>(keycode), 1, &perKey);
  std::vector<unsigned long> found;
  if (keysyms == nullptr) return found;
  found.assign(keysyms, keysyms + perKey);
  XFree(keysyms);
  while (!found.empty() && found.back() == NoSymbol) found.pop_back();
  return found;
}

bool XTestInput::MapKey(unsigned keycode, const std::vector<unsigned long>& keysyms) {
  if (keysyms.empty()) return false;
  std::vector<KeySym> levels(keysyms.begin(), keysyms.end());
  XChangeKeyboardMapping(X(display_), static_cast<int>(keycode), static_cast<int>(levels.size()), levels.data(), 1);
  Sync();
  const std::vector<unsigned long> kept = KeysymsOf(keycode);
  // The server may keep more levels than were given. Only the given ones must match as a prefix:
  // giving {XK_a, XK_A} and getting back {XK_a, XK_A, XK_b} is true.
  return kept.size() >= keysyms.size() && std::equal(keysyms.begin(), keysyms.end(), kept.begin());
}

bool XTestInput::LockGroup(unsigned group) {
  // A false return means the request could not be sent; whether the server took it is checked
  // against its state afterwards.
  if (!XkbLockGroup(X(display_), XkbUseCoreKbd, group)) return false;
  Sync();
  XkbStateRec state{};
  return XkbGetState(X(display_), XkbUseCoreKbd, &state) == Success && state.locked_group == group;
}

void XTestInput::Sync() { XSync(X(display_), False); }

bool XTestInput::PointerGrabbed() {
  Display* x = X(display_);
  // Tries to grab the pointer on the root. Any other client's active grab makes this fail with
  // AlreadyGrabbed.
  const int result = XGrabPointer(x, DefaultRootWindow(x), False, 0, GrabModeAsync, GrabModeAsync, None, None,
                                  CurrentTime);
  // A successful grab is ours and is released at once, so the check leaves the pointer free. Other
  // failures, such as a frozen grab, give false.
  if (result == GrabSuccess) XUngrabPointer(x, CurrentTime);
  Sync();
  return result == AlreadyGrabbed;
}

unsigned long XTestInput::Focus() {
  ::Window focus = None;
  int revert = 0;
  // The revert-to mode is not used.
  XGetInputFocus(X(display_), &focus, &revert);
  return focus;
}

bool XTestInput::WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  // Between looks only; nothing is judged by the time.
  return ktest::WaitForOtherSide([&] { Sync(); return done(); }, [] { poll(nullptr, 0, 2); },
                                 std::chrono::milliseconds(timeoutMs));
}

bool XTestInput::ReadScreen(const Rect& rect, std::vector<uint32_t>* pixels) {
  Display* x = X(display_);
  const int screen = DefaultScreen(x);
  // Rejects a rectangle that isn't fully on the screen. For example, x 790 with width 20 on an
  // 800-pixel screen is refused.
  if (rect.width <= 0 || rect.height <= 0 || rect.x < 0 || rect.y < 0 ||
      rect.x + rect.width > DisplayWidth(x, screen) || rect.y + rect.height > DisplayHeight(x, screen)) {
    return false;
  }
  XImage* image = XGetImage(x, DefaultRootWindow(x), rect.x, rect.y, static_cast<unsigned>(rect.width),
                            static_cast<unsigned>(rect.height), AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  pixels->resize(static_cast<size_t>(rect.width) * rect.height);
  for (int row = 0; row < rect.height; ++row) {
    for (int column = 0; column < rect.width; ++column) {
      (*pixels)[static_cast<size_t>(row) * rect.width + column] =
          static_cast<uint32_t>(XGetPixel(image, column, row)) & 0xFFFFFFu;
    }
  }
  XDestroyImage(image);
  return true;
}

uint32_t XTestInput::PixelAt(int px, int py) {
  std::vector<uint32_t> pixel;
  // Off-screen points give 0, the same value as a black pixel.
  return ReadScreen({px, py, 1, 1}, &pixel) ? pixel[0] : 0;
}

XTestInput::Rect XTestInput::ScreenRect() {
  Display* x = X(display_);
  const int screen = DefaultScreen(x);
  return {0, 0, DisplayWidth(x, screen), DisplayHeight(x, screen)};
}

bool XTestInput::SavePng(const Rect& rect, const std::string& path) {
  std::vector<uint32_t> pixels;
  // Nothing is written when the rectangle can't be read.
  return ReadScreen(rect, &pixels) && WritePng(path, rect.width, rect.height, pixels);
}

}  // namespace ktest
