// Keys of a program joined to kestrel-host, and their requests over the link.
#include "advapi32/registry_link.h"

#include <ntstatus.h>

#include <map>
#include <mutex>

#include "base/device_io.h"

namespace w32::detail {
namespace {

// Handle values of their own, apart from the kernel's and the predefined keys.
constexpr uintptr_t kFirstLinkKey = 0x00004B0000000000ull;

struct LinkKey {
  std::u16string path;
  ACCESS_MASK access = 0;
};

struct LinkKeys {
  std::mutex lock;
  std::map<uintptr_t, LinkKey> keys;
  uintptr_t next = kFirstLinkKey;
};

LinkKeys& Keys() {
  static auto* keys = new LinkKeys;
  return *keys;
}

}  // namespace

bool RegistryOverLink() { return SharedNamespaceLink() != nullptr; }

HKEY RememberLinkKey(const std::u16string& path, ACCESS_MASK access) {
  std::lock_guard<std::mutex> guard(Keys().lock);
  const uintptr_t value = Keys().next;
  Keys().next += 4;
  Keys().keys[value] = LinkKey{path, access};
  return reinterpret_cast<HKEY>(value);
}

bool FindLinkKey(HKEY key, std::u16string* path, ACCESS_MASK* access) {
  std::lock_guard<std::mutex> guard(Keys().lock);
  auto it = Keys().keys.find(reinterpret_cast<uintptr_t>(key));
  if (it == Keys().keys.end()) return false;
  if (path != nullptr) *path = it->second.path;
  if (access != nullptr) *access = it->second.access;
  return true;
}

bool ForgetLinkKey(HKEY key) {
  std::lock_guard<std::mutex> guard(Keys().lock);
  return Keys().keys.erase(reinterpret_cast<uintptr_t>(key)) != 0;
}

NTSTATUS CallRegistryLink(const hostlink::RegistryRequest& request, hostlink::RegistryAnswer* answer) {
  std::shared_ptr<hostlink::Link> link = SharedNamespaceLink();
  if (link == nullptr) return STATUS_INVALID_HANDLE;
  // Refused here as the host would, without sending what it would refuse.
  if (request.Path.size() > hostlink::kMaxRegistryPathCharacters ||
      request.Name.size() > hostlink::kMaxRegistryValueNameCharacters ||
      request.Data.size() > hostlink::kMaxRegistryValueBytes) {
    return STATUS_INVALID_PARAMETER;
  }
  return link->CallRegistry(request, answer);
}

}  // namespace w32::detail
