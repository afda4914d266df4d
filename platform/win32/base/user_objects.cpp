// The handle table of the user-mode world and its object namespace.
#include "base/user_objects.h"

#include <cstring>
#include <map>
#include <mutex>

#include <w32sim/machine.h>

namespace w32::detail {
namespace {

// Each open handle owns one strong reference to its object, so the object lives at least until the
// last handle to it is removed.
struct HandleEntry {
  std::shared_ptr<UserObject> object;
  ACCESS_MASK access;
};

// One mutex guards both the handle map and the name map, so no handle lookup, insert or removal
// can interleave with a name lookup or creation.
struct Table {
  std::mutex lock;
  std::map<uintptr_t, HandleEntry> handles;
  // Values step by 4 from here, so the first handles are 0x40000000, 0x40000004 and 0x40000008,
  // and none is ever zero or reused.
  uintptr_t next = 0x40000000;  // far above the kernel's handle values, which programs also hold
  // A name holds only a weak reference, so it never keeps an object alive; an expired entry stays
  // in the map until the name is created again.
  std::map<std::string, std::pair<ObjectKind, std::weak_ptr<UserObject>>> names;
};

// Allocated once and never freed, so the table outlives static destruction at exit.
Table& T() {
  static auto* table = new Table;
  return *table;
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<UserObject> object, ACCESS_MASK access) {
  std::lock_guard<std::mutex> guard(T().lock);
  uintptr_t value = T().next;
  T().next += 4;
  T().handles[value] = {std::move(object), access};
  return reinterpret_cast<HANDLE>(value);
}

// Zero and any value already in the table are refused, so an existing handle is never silently
// replaced.
bool InsertHandleAt(HANDLE value, std::shared_ptr<UserObject> object) {
  std::lock_guard<std::mutex> guard(T().lock);
  auto key = reinterpret_cast<uintptr_t>(value);
  if (key == 0 || T().handles.count(key) != 0) return false;
  T().handles[key] = {std::move(object), GENERIC_ALL};
  return true;
}

// The returned reference keeps the object alive even if another thread closes the handle right
// after the lock is released.
std::shared_ptr<UserObject> ReferenceHandle(HANDLE handle) {
  {
    std::lock_guard<std::mutex> guard(T().lock);
    auto it = T().handles.find(reinterpret_cast<uintptr_t>(handle));
    if (it != T().handles.end()) return it->second.object;
  }
  // Reached only on a miss, and set after the lock is released.
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

bool RemoveHandle(HANDLE handle) {
  // Declared before the guard, so it is destroyed after the guard unlocks. An object's destructor
  // may therefore call back into this table without deadlocking on the non-recursive mutex.
  std::shared_ptr<UserObject> last;  // released outside the lock
  std::lock_guard<std::mutex> guard(T().lock);
  auto it = T().handles.find(reinterpret_cast<uintptr_t>(handle));
  if (it == T().handles.end()) return false;
  last = std::move(it->second.object);
  T().handles.erase(it);
  return true;
}

// make runs while the table lock is held, so it must not call any function of this table. A name
// whose object has expired is treated as free: make builds a new object and takes the name over.
// For example, a live Event named "a" opened as a Mutex fails, and opened as an Event returns the
// same object.
std::shared_ptr<UserObject> CreateNamed(const std::string& name, ObjectKind kind,
                                        const std::function<std::shared_ptr<UserObject>()>& make, bool* existed) {
  std::lock_guard<std::mutex> guard(T().lock);
  auto it = T().names.find(name);
  if (it != T().names.end()) {
    if (std::shared_ptr<UserObject> object = it->second.second.lock()) {
      if (it->second.first != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
      }
      *existed = true;
      return object;
    }
  }
  std::shared_ptr<UserObject> object = make();
  // A failed make leaves the name map unchanged and passes along whatever last error make set.
  if (object == nullptr) return nullptr;
  T().names[name] = {kind, object};
  *existed = false;
  return object;
}

std::shared_ptr<UserObject> OpenNamed(const std::string& name, ObjectKind kind) {
  std::lock_guard<std::mutex> guard(T().lock);
  auto it = T().names.find(name);
  std::shared_ptr<UserObject> object;
  if (it != T().names.end()) object = it->second.second.lock();
  if (object == nullptr) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  if (it->second.first != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return object;
}

// The last error is set after the insert, so ERROR_SUCCESS or ERROR_ALREADY_EXISTS is what the
// caller sees. A null object leaves the error CreateNamed set.
HANDLE HandleForCreated(std::shared_ptr<UserObject> object, bool existed) {
  if (object == nullptr) return nullptr;
  HANDLE handle = InsertHandle(std::move(object));
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

DWORD CopyOutString(const std::string& text, LPSTR buffer, DWORD size) {
  // size must exceed the length to fit the terminator. For "abc", size 3 returns 4 and copies
  // nothing; size 4 copies 4 bytes and returns 3.
  if (buffer == nullptr || size <= text.size()) return static_cast<DWORD>(text.size() + 1);
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}

}  // namespace w32::detail

// Counts handles, not objects, so two handles to one object count twice.
size_t w32sim::OpenUserHandleCount() {
  std::lock_guard<std::mutex> guard(w32::detail::T().lock);
  return w32::detail::T().handles.size();
}

// Expired names still in the map are skipped.
size_t w32sim::NamedObjectCount() {
  std::lock_guard<std::mutex> guard(w32::detail::T().lock);
  size_t live = 0;
  for (auto& [name, entry] : w32::detail::T().names) live += entry.second.expired() ? 0 : 1;
  return live;
}

// RemoveHandle sets no error itself, so it is set here.
BOOL CloseHandle(HANDLE object) {
  if (!w32::detail::RemoveHandle(object)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

// Only the current process's pseudo-handle is accepted on either side. The access and inherit
// arguments are ignored, and the new handle gets GENERIC_ALL.
BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target, DWORD,
                     BOOL, DWORD options) {
  if (sourceProcess != GetCurrentProcess() || targetProcess != GetCurrentProcess() || target == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::shared_ptr<w32::detail::UserObject> object = w32::detail::ReferenceHandle(source);
  // ReferenceHandle has already set ERROR_INVALID_HANDLE.
  if (object == nullptr) return FALSE;
  *target = w32::detail::InsertHandle(std::move(object));
  // The new handle is inserted before the source is removed, so the object's reference count never
  // reaches zero in between.
  if ((options & DUPLICATE_CLOSE_SOURCE) != 0) w32::detail::RemoveHandle(source);
  return TRUE;
}
