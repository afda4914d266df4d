// A second X client for the presenter tests, kept apart from the Windows and
// test headers (X's macros clash with them): finds the X window shown for a
// title, sends it pointer and key events, moves the real pointer and reads
// the cursor the server shows.
#pragma once
#include <string>

namespace ktest {

class XClient {
 public:
  explicit XClient(const std::string& display);
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;
  bool ok() const { return display_ != nullptr; }
  // 0 when no top-level X window has that name.
  unsigned long FindShown(const std::string& title);
  enum class Event { Press, Release, Motion, EscapeKey, Leave };
  // `button` 1 left, 3 right; then waits until the server has them.
  void Send(unsigned long window, Event event, int x, int y, unsigned button = 0);
  void Flush();
  // Moves the server's pointer to a point of the window.
  void WarpPointer(unsigned long window, int x, int y);
  // The cursor shown now (XFixes): its size, hot spot and the pixel at its middle (ARGB).
  struct CursorImage {
    int width = 0, height = 0, hotX = 0, hotY = 0;
    unsigned long middle = 0;
  };
  bool ReadCursor(CursorImage* image);

 private:
  void* display_ = nullptr;
};

}  // namespace ktest
