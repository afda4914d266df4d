// The registry of a program joined to kestrel-host: the machine's one store,
// reached over the host link. Such a program's keys are handle values of its
// own, each with the path and the access it was opened with; every call on
// one is a request naming that path (see hostlink/registry_requests.h).
#pragma once
#include <windows.h>
#include <hostlink/registry_requests.h>

#include <string>

namespace w32::detail {

// True while this process uses a kestrel-host's machine.
bool RegistryOverLink();
HKEY RememberLinkKey(const std::u16string& path, ACCESS_MASK access);
// False for any key not opened through the link (predefined keys included).
bool FindLinkKey(HKEY key, std::u16string* path, ACCESS_MASK* access);
bool ForgetLinkKey(HKEY key);
// One request on the host's store: its status (STATUS_INVALID_HANDLE once
// the program has left the host).
NTSTATUS CallRegistryLink(const hostlink::RegistryRequest& request, hostlink::RegistryAnswer* answer);

}  // namespace w32::detail
