// A private X server (Xvfb) for tests that look at windows on a display: a
// free display number chosen by the server, a black root, and the server
// ended when the object goes. Tests skip when Xvfb is not installed.
#pragma once
#include <sys/types.h>

#include <string>

namespace ktest {

class XvfbServer {
 public:
  XvfbServer() = default;
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;
  // False when Xvfb is missing or did not come up.
  bool Start(int width = 800, int height = 600);
  void Stop();
  // ":N", for DISPLAY.
  const std::string& display() const { return display_; }
  static bool Installed();

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace ktest
