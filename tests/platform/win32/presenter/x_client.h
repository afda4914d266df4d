// A second X client for the presenter tests, kept apart from the Windows and
// test headers (X's macros clash with them): finds the X window shown for a
// title and sends it pointer and key events.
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
  enum class Event { Press, Release, Motion, EscapeKey };
  // `button` 1 left, 3 right; then waits until the server has them.
  void Send(unsigned long window, Event event, int x, int y, unsigned button = 0);
  void Flush();

 private:
  void* display_ = nullptr;
};

}  // namespace ktest
