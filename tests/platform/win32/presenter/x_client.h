// A second X client for the presenter tests, kept apart from the Windows and
// test headers (X's macros clash with them): finds the X window shown for a
// title, sends it pointer and key events, moves the real pointer and reads
// the cursor the server shows; reads a window's children, place and pixels
// from the server (tests/support/xtest_input.h drives the pointer); and a
// window manager of the least kind for the managed windows' cases.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ktest {

class XClient {
 public:
  explicit XClient(const std::string& display);
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;
  bool ok() const { return display_ != nullptr; }
  // From now on an X error of a test's client (a window gone while it looks
  // at it) is dropped rather than ending the test program.
  static void IgnoreErrors();
  // 0 when no top-level X window has that name.
  unsigned long FindShown(const std::string& title);
  enum class Event { Press, Release, Motion, EscapeKey, Leave };
  // `button` 1 left, 3 right; then waits until the server has them.
  void Send(unsigned long window, Event event, int x, int y, unsigned button = 0);
  void Flush();
  // Takes the keyboard as a window manager does for its own keys (Alt+Tab):
  // keys pressed or released meanwhile are this client's; true once held.
  bool GrabKeyboard();
  void UngrabKeyboard();
  // Moves the server's pointer to a point of the window.
  void WarpPointer(unsigned long window, int x, int y);
  // The cursor shown now (XFixes): its size, hot spot and the pixel at its middle (ARGB).
  struct CursorImage {
    int width = 0, height = 0, hotX = 0, hotY = 0;
    unsigned long middle = 0;
  };
  bool ReadCursor(CursorImage* image);

  // The viewable windows right below `parent`.
  std::vector<unsigned long> ViewableChildren(unsigned long parent);
  // The window's place on the screen; false when it is gone.
  struct Place {
    int x = 0, y = 0, width = 0, height = 0;
  };
  bool PlaceOf(unsigned long window, Place* place);
  // Whether the window is outside a window manager's reach.
  bool OverrideRedirect(unsigned long window);
  // The window's WM_TRANSIENT_FOR (0: none), and whether it asks a manager for no decoration (_MOTIF_WM_HINTS).
  unsigned long TransientFor(unsigned long window);
  bool Undecorated(unsigned long window);
  // The root's children that are viewable, bottom first.
  std::vector<unsigned long> Stack();
  // The window's pixels from the server (0xRRGGBB, row by row); empty when it is gone.
  std::vector<uint32_t> Grab(unsigned long window, int* width, int* height);
  // The window's WM_NORMAL_HINTS minimum and base sizes (0 where not given); false without the property.
  struct SizeHints {
    int minWidth = 0, minHeight = 0, baseWidth = 0, baseHeight = 0;
  };
  bool NormalHints(unsigned long window, SizeHints* hints);
  // The window's _NET_WM_ICON (width, height, then ARGB words); empty without one.
  std::vector<uint32_t> NetWmIcon(unsigned long window);
  // The bytes of the window's text property (WM_NAME, _NET_WM_NAME, ...); empty without it.
  std::string Text(unsigned long window, const std::string& property);
  // The window with the keyboard, and the one the root's _NET_ACTIVE_WINDOW names (0: none).
  unsigned long Focus();
  unsigned long ActiveWindow();
  // The rectangles of the window's bounding shape, in the window.
  std::vector<Place> BoundingShape(unsigned long window);

 private:
  void* display_ = nullptr;
};

// A window manager of the least kind, on a connection and a thread of its
// own: it holds the screen's manager selection, maps what asks, places a
// window where it asks but never with its top above the screen (as a
// desktop's manager keeps a window on the screen), and moves a window of
// its own accord when told. It does not frame windows. Like some desktops'
// managers it may be slow to place: while held it keeps the places asked of
// it, and it may send a window a notice of where it is now (ICCCM's
// synthetic ConfigureNotify), late, while a newer place is still waiting.
// It activates a window asked of it (EWMH's _NET_ACTIVE_WINDOW: the focus,
// and its record on the root), and may write a record of its own that the
// focus does not follow (as jwm may name a transient shown after its owner).
class XKeepOnScreenManager {
 public:
  explicit XKeepOnScreenManager(const std::string& display);
  ~XKeepOnScreenManager();
  XKeepOnScreenManager(const XKeepOnScreenManager&) = delete;
  XKeepOnScreenManager& operator=(const XKeepOnScreenManager&) = delete;
  bool ok() const { return running_; }
  // The manager's own move, done on its thread.
  void Move(unsigned long window, int x, int y);
  // Keeps (true) or gives (false, in order) the places asked of it.
  void Hold(bool hold);
  // Tells the window where it is now.
  void Notice(unsigned long window);
  // Names `window` (0: none) the active one on the root, leaving the focus.
  void Record(unsigned long window);
  // Gives `window` the focus (0: the root) and names it the active one.
  void Focus(unsigned long window);
  // Each of the above is done once the manager has read every request the
  // server had for it; then returns.

 private:
  void Run();

  void* display_ = nullptr;
  std::atomic<bool> running_{false};
  std::mutex lock_;
  struct Move_ {
    enum { Move, Hold, Give, Notice, Record, Focus } kind;
    unsigned long window;
    int x, y;
  };
  std::vector<Move_> moves_;
  void Do(const Move_& command);
  uint64_t asked_ = 0, done_ = 0;  // commands given and done
  std::condition_variable doneChanged_;
  int wake_ = -1;
  std::thread thread_;
};

}  // namespace ktest
