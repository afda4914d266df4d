// Named events and mutexes that live in kestrel-host, shared with the
// machine's other programs: handles of this process naming them there.
#pragma once
#include <hostlink/hostlink.h>

#include "base/user_objects.h"

namespace w32::detail {

struct RemoteNamedObject : UserObject {
  RemoteNamedObject(ObjectKind kind, std::shared_ptr<hostlink::Link> link, uint64_t object)
      : UserObject(kind), link(std::move(link)), object(object) {}
  ~RemoteNamedObject() override { link->CloseNamed(object); }
  std::shared_ptr<hostlink::Link> link;
  uint64_t object;
};

// Creates or opens a named event or mutex in the host; `flags` as
// hostlink::Link::CreateNamed takes them. Returns the handle with
// GetLastError set as the local calls set it.
HANDLE CreateRemoteNamed(const std::shared_ptr<hostlink::Link>& link, ObjectKind kind, const char* name,
                         uint32_t flags, bool openOnly);
// Another program's process (by its id) in the host: a handle whose waits
// end when that program ends; null with ERROR_INVALID_PARAMETER when no
// program of the host has the id.
HANDLE OpenRemoteProcess(const std::shared_ptr<hostlink::Link>& link, DWORD processId);
// Signal operations and single waits on a remote object; false when the
// handle is not one (the caller takes the local path).
bool SignalIfRemote(HANDLE handle, hostlink::NamedOperation operation, BOOL* result);
bool WaitIfRemote(HANDLE handle, DWORD milliseconds, DWORD* result);

}  // namespace w32::detail
