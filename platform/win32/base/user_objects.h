// The user-mode handle table and the namespace of named objects, shared by
// every kernel32 object kind. An object lives while a handle, a view or a
// running thread holds it; names are dropped with their last holder.
#pragma once
#include <wdm.h>
#include <windows.h>

#include <functional>
#include <memory>
#include <string>

namespace w32::detail {

enum class ObjectKind { Event, Mutex, Semaphore, Thread, Process, Mapping, File, Find, Device, RemoteEvent, RemoteMutex, RemoteProcess, HidCollection };

struct UserObject {
  explicit UserObject(ObjectKind kind) : kind(kind) {}
  virtual ~UserObject() = default;
  // The dispatcher object a wait on the handle waits for, or null.
  virtual PVOID Waitable() { return nullptr; }
  const ObjectKind kind;
};

HANDLE InsertHandle(std::shared_ptr<UserObject> object, ACCESS_MASK access = GENERIC_ALL);
// Null with ERROR_INVALID_HANDLE when the handle is not open.
std::shared_ptr<UserObject> ReferenceHandle(HANDLE handle);
// Null with ERROR_INVALID_HANDLE also when the object is of another kind.
template <typename T>
std::shared_ptr<T> ReferenceHandleAs(HANDLE handle, ObjectKind kind) {
  std::shared_ptr<UserObject> object = ReferenceHandle(handle);
  if (object == nullptr) return nullptr;
  if (object->kind != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return std::static_pointer_cast<T>(object);
}
bool RemoveHandle(HANDLE handle);
// At a value chosen elsewhere (a handle the kernel gave); false when it is taken.
bool InsertHandleAt(HANDLE value, std::shared_ptr<UserObject> object);

// Creates a named object, or opens the one of that name: *existed tells
// which. Null with ERROR_INVALID_HANDLE when the name belongs to another kind.
std::shared_ptr<UserObject> CreateNamed(const std::string& name, ObjectKind kind,
                                        const std::function<std::shared_ptr<UserObject>()>& make, bool* existed);
// Null with ERROR_FILE_NOT_FOUND (no such name) or ERROR_INVALID_HANDLE (another kind).
std::shared_ptr<UserObject> OpenNamed(const std::string& name, ObjectKind kind);

// The handle for a new or opened object, with GetLastError as Windows leaves it.
HANDLE HandleForCreated(std::shared_ptr<UserObject> object, bool existed);

// Copies text with its terminator: returns the length without it, or the size
// needed with it (nothing copied) when `size` is too small.
DWORD CopyOutString(const std::string& text, LPSTR buffer, DWORD size);

}  // namespace w32::detail
