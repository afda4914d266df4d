// A machine-wide lock around the driver's two-step reads (select, then GET):
// the selection is one driver-wide slot, so two SDK users (in any process)
// must not interleave their pairs.
#pragma once
#include <windows.h>

namespace kvsdk {

class SelectedReadLock {
 public:
  SelectedReadLock();
  // Another machine-wide lock of the SDK, by name.
  explicit SelectedReadLock(const char* name);
  ~SelectedReadLock();
  SelectedReadLock(const SelectedReadLock&) = delete;
  SelectedReadLock& operator=(const SelectedReadLock&) = delete;
  // False when the lock could not be had in time; the read then fails.
  bool Held() const { return held_; }

 private:
  HANDLE mutex_ = nullptr;
  bool held_ = false;
};

}  // namespace kvsdk
