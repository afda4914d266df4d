// The process-wide settings record and its lock.
#include "sdk/wireless/user_data_record.h"

#include <cstring>
#include <initializer_list>

namespace kvwireless {
namespace {

// C++ runs a function-local static initializer once, even with concurrent first callers, so the
// critical section is initialised exactly once. It is never deleted.
CRITICAL_SECTION& RecordLock() {
  static CRITICAL_SECTION lock;
  static const bool initialised = (InitializeCriticalSection(&lock), true);
  (void)initialised;
  return lock;
}

}  // namespace

// Zero-initialised on first use; every caller shares this one record.
UserDataRecord& UserData() {
  static UserDataRecord record{};
  return record;
}

UserDataLock::UserDataLock() { EnterCriticalSection(&RecordLock()); }
UserDataLock::~UserDataLock() { LeaveCriticalSection(&RecordLock()); }

// Example: width 16 and length 20 copy 15 bytes, then zero bytes 15 up to the end of the field.
// The tail is always cleared, so no bytes of a longer old value remain. memmove allows `text` to
// overlap `field`.
void CopyBounded(char* field, size_t width, const char* text, size_t length) {
  if (width == 0) return;
  size_t n = length < width - 1 ? length : width - 1;
  std::memmove(field, text, n);
  std::memset(field + n, 0, width - n);
}

// Takes the lock itself. The lock is re-entrant, so callers that already hold it can call this
// too.
void SetLastErrorText(const char* text) {
  UserDataLock lock;
  CopyField(UserData().lastError, text, std::strlen(text));
}

}  // namespace kvwireless
