// The client side of named objects shared through kestrel-host.
#include "base/remote_objects.h"

#include <string>

#include "base/ansi_text.h"
#include "base/status_errors.h"

namespace w32::detail {

HANDLE CreateRemoteNamed(const std::shared_ptr<hostlink::Link>& link, ObjectKind kind, const char* name,
                         uint32_t flags, bool openOnly) {
  // Any kind other than RemoteMutex is sent as an event.
  hostlink::NamedKind remoteKind =
      kind == ObjectKind::RemoteMutex ? hostlink::NamedKind::Mutex : hostlink::NamedKind::Event;
  hostlink::NamedObject answer;
  std::u16string wide = AnsiToWide(name);
  hostlink::Status status = openOnly ? link->OpenNamed(remoteKind, wide, &answer)
                                     : link->CreateNamed(remoteKind, wide, flags, 0, &answer);
  if (status != STATUS_SUCCESS) {
    // Name not found becomes ERROR_FILE_NOT_FOUND and a name used by another kind becomes
    // ERROR_INVALID_HANDLE; other statuses take the general mapping.
    SetLastError(status == STATUS_OBJECT_TYPE_MISMATCH ? ERROR_INVALID_HANDLE
                 : status == STATUS_OBJECT_NAME_NOT_FOUND ? ERROR_FILE_NOT_FOUND
                                                          : Win32ErrorFromStatus(status));
    return nullptr;
  }
  // The object's destructor closes the host's object when the last reference to this handle's
  // object goes.
  HANDLE handle = InsertHandle(std::make_shared<RemoteNamedObject>(kind, link, answer.Object));
  // ERROR_ALREADY_EXISTS only for a create that found the object already there; an open always
  // reports ERROR_SUCCESS.
  SetLastError(!openOnly && answer.Existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

HANDLE OpenRemoteProcess(const std::shared_ptr<hostlink::Link>& link, DWORD processId) {
  // The host names processes by their decimal id, so 1234 becomes u"1234"; widening each digit
  // byte is exact.
  const std::string id = std::to_string(processId);
  hostlink::NamedObject answer;
  const hostlink::Status status =
      link->OpenNamed(hostlink::NamedKind::Process, std::u16string(id.begin(), id.end()), &answer);
  if (status != STATUS_SUCCESS) {
    // No such process is ERROR_INVALID_PARAMETER, as on Windows; a host that
    // could not answer says why, so no caller takes the process for ended.
    SetLastError(status == STATUS_INVALID_PARAMETER ? ERROR_INVALID_PARAMETER : Win32ErrorFromStatus(status));
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return InsertHandle(std::make_shared<RemoteNamedObject>(ObjectKind::RemoteProcess, link, answer.Object));
}

// True whenever the handle is remote, even when the operation fails, so the caller never also
// tries the local path on it.
bool SignalIfRemote(HANDLE handle, hostlink::NamedOperation operation, BOOL* result) {
  std::shared_ptr<UserObject> object = ReferenceHandle(handle);
  if (object == nullptr || (object->kind != ObjectKind::RemoteEvent && object->kind != ObjectKind::RemoteMutex)) {
    return false;
  }
  auto remote = std::static_pointer_cast<RemoteNamedObject>(object);
  bool mutexOperation = operation == hostlink::NamedOperation::ReleaseMutex;
  // ReleaseMutex on a remote event, or an event operation on a remote mutex, fails with
  // ERROR_INVALID_HANDLE without reaching the host.
  if (mutexOperation != (object->kind == ObjectKind::RemoteMutex)) {
    SetLastError(ERROR_INVALID_HANDLE);
    *result = FALSE;
    return true;
  }
  hostlink::Status status = remote->link->SignalNamed(remote->object, operation);
  *result = status == STATUS_SUCCESS ? TRUE : FALSE;
  if (status != STATUS_SUCCESS) {
    SetLastError(status == STATUS_MUTANT_NOT_OWNED ? ERROR_NOT_OWNER : Win32ErrorFromStatus(status));
  }
  return true;
}

bool WaitIfRemote(HANDLE handle, DWORD milliseconds, DWORD* result) {
  std::shared_ptr<UserObject> object = ReferenceHandle(handle);
  if (object == nullptr || (object->kind != ObjectKind::RemoteEvent && object->kind != ObjectKind::RemoteMutex &&
                            object->kind != ObjectKind::RemoteProcess)) {
    return false;
  }
  auto remote = std::static_pointer_cast<RemoteNamedObject>(object);
  hostlink::Status status = remote->link->WaitNamed(remote->object, milliseconds);
  // Host statuses become the WAIT_* results; the last error is set only for WAIT_FAILED.
  if (status == STATUS_WAIT_0) {
    *result = WAIT_OBJECT_0;
  } else if (status == STATUS_ABANDONED_WAIT_0) {
    *result = WAIT_ABANDONED_0;
  } else if (status == STATUS_TIMEOUT) {
    *result = WAIT_TIMEOUT;
  } else {
    SetLastError(Win32ErrorFromStatus(status));
    *result = WAIT_FAILED;
  }
  return true;
}

}  // namespace w32::detail
