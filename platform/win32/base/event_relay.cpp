// The signal relay: one watcher thread per program polls the relayed
// descriptors and a wake descriptor that tells it the set changed.
#include "base/event_relay.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <w32sim/machine.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace w32::detail {
namespace {

struct Relayed {
  PKEVENT event;
  bool records;  // a stream of records (1 set, 2 reset), else an eventfd
};

struct Relay {
  std::mutex lock;
  std::map<int, Relayed> events;
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  bool started = false;
  // Settling: asks counts the callers' requests, done the last one a whole
  // pass has answered (its poll began after the request was made).
  uint64_t asks = 0;
  uint64_t done = 0;
  std::condition_variable settled;
};

// Lives for the program: the watcher may still run while statics are destroyed.
Relay& R() {
  static Relay* relay = new Relay;
  return *relay;
}

void Watch() {
  Relay& r = R();
  while (true) {
    std::vector<pollfd> fds{{r.wake, POLLIN, 0}};
    uint64_t asked = 0;
    int timeout = -1;
    {
      std::lock_guard<std::mutex> guard(r.lock);
      for (const auto& [fd, relayed] : r.events) fds.push_back({fd, POLLIN, 0});
      asked = r.asks;
      if (asked != r.done) timeout = 0;  // a caller waits to settle: this pass does not block
    }
    if (poll(fds.data(), fds.size(), timeout) < 0) continue;
    uint64_t count = 0;
    if ((fds[0].revents & POLLIN) != 0) (void)!read(r.wake, &count, sizeof count);
    std::lock_guard<std::mutex> guard(r.lock);
    for (size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      auto it = r.events.find(fds[i].fd);
      // Read only a descriptor still relayed: a removed one may be closed and its number reused.
      if (it == r.events.end()) continue;
      if (!it->second.records) {
        if ((fds[i].revents & POLLIN) != 0 && read(it->first, &count, sizeof count) == sizeof count) {
          KeSetEvent(it->second.event, 0, FALSE);
        }
        continue;
      }
      // Records in the order the driver set and reset the event.
      uint64_t record = 0;
      ssize_t n;
      while ((n = read(it->first, &record, sizeof record)) == sizeof record) {
        if (record == 1) KeSetEvent(it->second.event, 0, FALSE);
        if (record == 2) KeResetEvent(it->second.event);
      }
      // The writer is gone (the machine dropped its event): watched no more; StopRelay closes it.
      if (n == 0) r.events.erase(it);
    }
    r.done = asked;
    r.settled.notify_all();
  }
}

void WakeWatcher(Relay& r) {
  const uint64_t one = 1;
  (void)!write(r.wake, &one, sizeof one);
}

}  // namespace

void RelayDriverSignals(int fd, PKEVENT event, bool records) {
  Relay& r = R();
  std::lock_guard<std::mutex> guard(r.lock);
  r.events[fd] = Relayed{event, records};
  if (!r.started) {
    r.started = true;
    std::thread(Watch).detach();
  }
  WakeWatcher(r);
}

}  // namespace w32::detail

namespace w32sim {

void SettleDriverSignals() {
  w32::detail::Relay& r = w32::detail::R();
  std::unique_lock<std::mutex> guard(r.lock);
  if (!r.started) return;
  const uint64_t mine = ++r.asks;
  w32::detail::WakeWatcher(r);
  r.settled.wait(guard, [&] { return r.done >= mine; });
}

}  // namespace w32sim

namespace w32::detail {

void StopRelay(int fd) {
  Relay& r = R();
  {
    std::lock_guard<std::mutex> guard(r.lock);
    r.events.erase(fd);
    // Closed under the lock, so the watcher never reads a number reused meanwhile.
    close(fd);
  }
  WakeWatcher(r);
}

}  // namespace w32::detail
