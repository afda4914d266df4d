// The named mutex behind SelectedReadLock.
#include "sdk/core/selected_read_lock.h"

namespace kvsdk {
namespace {
// Opens or creates the mutex by name and waits at most two seconds, counting an abandoned mutex as
// taken. The destructor releases the mutex only if it is held and closes any handle it opened.
constexpr char kLockName[] = "KvDeviceSelectedRead";
constexpr DWORD kLockWaitMs = 2000;
}  // namespace

SelectedReadLock::SelectedReadLock() : SelectedReadLock(kLockName) {}

SelectedReadLock::SelectedReadLock(const char* name) {
  mutex_ = CreateMutexA(nullptr, FALSE, name);
  if (mutex_ == nullptr) return;
  const DWORD waited = WaitForSingleObject(mutex_, kLockWaitMs);
  held_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

SelectedReadLock::~SelectedReadLock() {
  if (held_) ReleaseMutex(mutex_);
  if (mutex_ != nullptr) CloseHandle(mutex_);
}

}  // namespace kvsdk
