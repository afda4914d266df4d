// A person's mouse and keyboard at an X display, for tests that drive windows
// through X: XTest moves the server's pointer and presses its buttons and
// keys, so the events reach whatever X window is under the pointer or holds
// the focus, grabs included, as real input would. Also finds the X window a
// program shows for a title or a window handle, where it is on the screen,
// and reads the screen's pixels. Kept apart from the Windows headers (X's
// macros clash with them, and no name here is one of their macros);
// keysyms come from <X11/keysym.h>, which defines only XK_ names.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ktest {

class XTestInput {
 public:
  explicit XTestInput(const std::string& display);
  ~XTestInput();
  XTestInput(const XTestInput&) = delete;
  XTestInput& operator=(const XTestInput&) = delete;
  // False when the display could not be opened or has no XTest.
  bool ok() const { return display_ != nullptr && xtest_; }

  // --- Windows ---
  struct Rect {
    int x = 0, y = 0, width = 0, height = 0;  // root (screen) coordinates
    int CentreX() const { return x + width / 2; }
    int CentreY() const { return y + height / 2; }
  };
  // The first viewable X window (any depth) whose name is `title`; 0 if none.
  unsigned long FindByTitle(const std::string& title);
  // Every viewable X window of that name, topmost first.
  std::vector<unsigned long> FindAllByTitle(const std::string& title);
  // The X window the presenter shows for a window handle (its _KESTREL_HWND
  // property, the handle's 32 bits); 0 if none is viewable.
  unsigned long FindByHandle(uint32_t hwnd);
  // `window`'s place on the screen; false for no such window.
  bool RootRect(unsigned long window, Rect* rect);
  // Every viewable override-redirect top-level window (pop-ups: menus, lists).
  std::vector<unsigned long> ViewableTopLevels();
  // Waits (host time, `timeoutMs`) until a window of that title or handle is
  // viewable; 0 if none came.
  unsigned long WaitForTitle(const std::string& title, int timeoutMs = 60000);
  unsigned long WaitForHandle(uint32_t hwnd, int timeoutMs = 60000);

  // --- Pointer (root coordinates) ---
  void MoveTo(int x, int y);
  // `button` 1 left, 2 middle, 3 right.
  void Press(unsigned button = 1);
  void Release(unsigned button = 1);
  void Click(int x, int y, unsigned button = 1);
  void DoubleClick(int x, int y, unsigned button = 1);
  // Press at one point, move in steps, release at the other.
  void Drag(int fromX, int fromY, int toX, int toY, unsigned button = 1);

  // --- Keys ---
  enum Modifier : unsigned { kShift = 1, kControl = 2, kAlt = 4 };
  void KeyDown(unsigned long keysym);
  void KeyUp(unsigned long keysym);
  // Presses and releases the key with the modifiers held (`modifiers` of Modifier bits).
  void Key(unsigned long keysym, unsigned modifiers = 0);
  // Types printable ASCII (Shift where the keymap needs it); false if a
  // character has no key.
  bool Type(const std::string& text);
  // A key by its X keycode, as a layout other than the server's puts it.
  void KeycodeDown(unsigned keycode);
  void KeycodeUp(unsigned keycode);

  // --- The keyboard map ---
  // A layout's keys are put in place through the core protocol's keyboard
  // mapping, which this Debian's Xvfb takes (a new XKB keymap, through
  // setxkbmap or xkbcomp, it does not). Its levels are group 1's plain and
  // shifted symbols, then group 2's, which the Mode_switch key selects.
  // The keysyms `keycode` has now, as many as the server keeps.
  std::vector<unsigned long> KeysymsOf(unsigned keycode);
  // Puts `keysyms` on `keycode` and reads them back: false when the server
  // kept others.
  bool MapKey(unsigned keycode, const std::vector<unsigned long>& keysyms);
  // Locks the keyboard's group (0 the first), as a desktop's switch of
  // layouts does; false when the server's state did not follow.
  bool LockGroup(unsigned group);

  // --- Settling ---
  // Round trip: every request sent so far has reached the server.
  void Sync();
  // Whether another client holds the pointer grabbed now (a pop-up's grab).
  bool PointerGrabbed();
  // The X window with the keyboard focus now (keys typed go to it or, when
  // it is the root or PointerRoot, to the window under the pointer).
  unsigned long Focus();
  // Syncs and calls `done` until it is true or `timeoutMs` of host time pass
  // (the condition may pump the caller's messages); false on time-out.
  bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 60000);

  // --- Pixels ---
  // The screen's pixels in `rect` as 0xRRGGBB, row by row; false if outside.
  bool ReadScreen(const Rect& rect, std::vector<uint32_t>* pixels);
  uint32_t PixelAt(int x, int y);
  // The whole screen's place (0, 0, its width and height).
  Rect ScreenRect();
  // The screen's pixels in `rect` saved as PNG; false if outside or not written.
  bool SavePng(const Rect& rect, const std::string& path);

 private:
  unsigned KeycodeOf(unsigned long keysym, bool* shifted);
  void* display_ = nullptr;
  bool xtest_ = false;
};

}  // namespace ktest
