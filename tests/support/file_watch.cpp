#include "tests/support/file_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>

namespace ktest {

bool AwaitFile(const std::string& path, const std::function<bool()>& done, std::chrono::milliseconds hostLimit) {
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0) return false;
  const std::string folder = std::filesystem::path(path).parent_path().string();
  bool watched = inotify_add_watch(watch, folder.empty() ? "." : folder.c_str(),
                                   IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO) >= 0;
  const bool held = watched && WaitForOtherSide(done, [&] {
    // The folder's next change; the cap only lets the bound be looked at.
    pollfd changed{watch, POLLIN, 0};
    if (poll(&changed, 1, 1000) > 0) {
      char events[4096];
      while (read(watch, events, sizeof events) > 0) {
      }
    }
  }, hostLimit);
  close(watch);
  return held;
}

}  // namespace ktest
