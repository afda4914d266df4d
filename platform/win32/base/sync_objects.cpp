// Events, mutexes and semaphores, named and unnamed.
#include "base/sync_objects.h"

#include "base/device_io.h"
#include "base/remote_objects.h"

#include <string>

using namespace w32::detail;

namespace {

// Creates (or, by name, opens) an object; the initial-state arguments only
// apply to a new one, as on Windows.
template <typename Make>
HANDLE CreateOrOpen(LPCSTR name, ObjectKind kind, Make make) {
  // Without a name the object is never shared, so it is never reported as already existing.
  if (name == nullptr || *name == '\0') return HandleForCreated(make(), false);
  bool existed = false;
  std::shared_ptr<UserObject> object = CreateNamed(name, kind, make, &existed);
  return HandleForCreated(std::move(object), existed);
}

HANDLE OpenByName(LPCSTR name, ObjectKind kind) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // An empty name is passed on to OpenNamed as it is; only null is rejected here.
  std::shared_ptr<UserObject> object = OpenNamed(name, kind);
  return object != nullptr ? InsertHandle(std::move(object)) : nullptr;
}

}  // namespace

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
  if (name != nullptr && *name != '\0') {
    // Named events go to the host whenever a shared link exists; bit 0 of the flags carries manual
    // reset and bit 1 the initial state, so a manual-reset, signalled event sends 3.
    if (auto link = SharedNamespaceLink()) {
      return CreateRemoteNamed(link, ObjectKind::RemoteEvent, name, (manualReset ? 1u : 0u) | (initialState ? 2u : 0u),
                               false);
    }
  }
  if (name == nullptr || *name == '\0') {
    // Unnamed events are first offered as driver-visible events, falling back to a local object
    // when that gives none.
    if (HANDLE shared = CreateDriverVisibleEvent(manualReset != FALSE, initialState != FALSE)) return shared;
  }
  return CreateOrOpen(name, ObjectKind::Event, [&]() -> std::shared_ptr<UserObject> {
    return std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE);
  });
}

HANDLE OpenEventA(DWORD, BOOL, LPCSTR name) {
  // With no link, or with a null name, the local table answers.
  if (auto link = SharedNamespaceLink(); link != nullptr && name != nullptr) {
    return CreateRemoteNamed(link, ObjectKind::RemoteEvent, name, 0, true);
  }
  return OpenByName(name, ObjectKind::Event);
}

BOOL SetEvent(HANDLE event) {
  // A remote handle is handled entirely by the host, success or failure.
  if (BOOL remote = FALSE; SignalIfRemote(event, hostlink::NamedOperation::SetEvent, &remote)) return remote;
  auto object = ReferenceHandleAs<EventObject>(event, ObjectKind::Event);
  if (object == nullptr) return FALSE;
  KeSetEvent(object->Event(), 0, FALSE);
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  if (BOOL remote = FALSE; SignalIfRemote(event, hostlink::NamedOperation::ResetEvent, &remote)) return remote;
  auto object = ReferenceHandleAs<EventObject>(event, ObjectKind::Event);
  if (object == nullptr) return FALSE;
  KeClearEvent(object->Event());
  return TRUE;
}

BOOL PulseEvent(HANDLE event) {
  if (BOOL remote = FALSE; SignalIfRemote(event, hostlink::NamedOperation::PulseEvent, &remote)) return remote;
  auto object = ReferenceHandleAs<EventObject>(event, ObjectKind::Event);
  if (object == nullptr) return FALSE;
  KePulseEvent(object->Event(), 0, FALSE);
  return TRUE;
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) {
  if (name != nullptr && *name != '\0') {
    if (auto link = SharedNamespaceLink()) {
      return CreateRemoteNamed(link, ObjectKind::RemoteMutex, name, initialOwner ? 1u : 0u, false);
    }
  }
  bool created = false;
  // `created` is set only when the factory runs, so opening an existing mutex by name ignores
  // `initialOwner`, as on Windows.
  HANDLE handle = CreateOrOpen(name, ObjectKind::Mutex, [&]() -> std::shared_ptr<UserObject> {
    created = true;
    return std::make_shared<MutexObject>();
  });
  if (handle != nullptr && created && initialOwner) {
    DWORD error = GetLastError();
    auto object = ReferenceHandleAs<MutexObject>(handle, ObjectKind::Mutex);
    LARGE_INTEGER now = {};
    // A zero timeout takes the new, unowned mutex without blocking; the last error is saved around
    // it so the creation's result survives.
    KeWaitForSingleObject(&object->mutex, UserRequest, UserMode, FALSE, &now);
    SetLastError(error);
  }
  return handle;
}

HANDLE OpenMutexA(DWORD, BOOL, LPCSTR name) {
  if (auto link = SharedNamespaceLink(); link != nullptr && name != nullptr) {
    return CreateRemoteNamed(link, ObjectKind::RemoteMutex, name, 0, true);
  }
  return OpenByName(name, ObjectKind::Mutex);
}

BOOL ReleaseMutex(HANDLE mutex) {
  if (BOOL remote = FALSE; SignalIfRemote(mutex, hostlink::NamedOperation::ReleaseMutex, &remote)) return remote;
  auto object = ReferenceHandleAs<MutexObject>(mutex, ObjectKind::Mutex);
  if (object == nullptr) return FALSE;
  // Fails unless the calling thread owns the mutex and it is held; a signal state above zero means
  // nobody holds it.
  if (object->mutex.OwnerThread != KeGetCurrentThread() || object->mutex.Header.SignalState > 0) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  KeReleaseMutex(&object->mutex, FALSE);
  return TRUE;
}

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCSTR name) {
  // For example initial 3 with maximum 2, or a maximum of 0, is refused before anything is
  // created.
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateOrOpen(name, ObjectKind::Semaphore, [&]() -> std::shared_ptr<UserObject> {
    return std::make_shared<SemaphoreObject>(initialCount, maximumCount);
  });
}

HANDLE OpenSemaphoreA(DWORD, BOOL, LPCSTR name) { return OpenByName(name, ObjectKind::Semaphore); }

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount) {
  auto object = ReferenceHandleAs<SemaphoreObject>(semaphore, ObjectKind::Semaphore);
  if (object == nullptr) return FALSE;
  if (releaseCount <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Reading the count and releasing happen under one lock, so two releases cannot both pass the
  // limit check.
  std::lock_guard<std::mutex> guard(object->releaseLock);
  LONG count = KeReadStateSemaphore(&object->semaphore);
  // With limit 5 and count 3, a release of 3 exceeds the 2 left and fails; a release of 2
  // succeeds.
  if (releaseCount > object->semaphore.Limit - count) {
    SetLastError(ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  LONG previous = KeReleaseSemaphore(&object->semaphore, 0, releaseCount, FALSE);
  if (previousCount != nullptr) *previousCount = previous;
  return TRUE;
}
