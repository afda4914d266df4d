// A bound in host time on a wait for another program: what another program
// does comes in host time, which no step of this program's machine clock
// brings about (a stepped clock would run out any time-out at once).
#pragma once
#include <wdm.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace w32::user {

// Sets `wake` once `limit` of host time has passed, unless the wait ended
// (the object went) first. Without a thread to keep the time it is not
// Keeping, and no wait should begin.
class HostTimeLimit {
 public:
  HostTimeLimit(PRKEVENT wake, std::chrono::milliseconds limit) {
    try {
      thread_ = std::thread([this, wake, limit] {
        std::unique_lock<std::mutex> guard(lock_);
        if (changed_.wait_for(guard, limit, [this] { return ended_; })) return;
        passed_ = true;
        KeSetEvent(wake, IO_NO_INCREMENT, FALSE);
      });
    } catch (const std::system_error&) {
    }
  }
  ~HostTimeLimit() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      ended_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  HostTimeLimit(const HostTimeLimit&) = delete;
  HostTimeLimit& operator=(const HostTimeLimit&) = delete;
  bool Keeping() const { return thread_.joinable(); }
  bool Passed() {
    std::lock_guard<std::mutex> guard(lock_);
    return passed_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool ended_ = false;
  bool passed_ = false;
  std::thread thread_;
};

}  // namespace w32::user
