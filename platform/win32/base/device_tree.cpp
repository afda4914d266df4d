// Snapshots of the kernel's device tree for user mode.
#include "base/device_tree.h"

#include <objbase.h>
#include <ksim/hid_collections.h>
#include <pcsim/portcls.h>

#include <cstring>
#include <map>
#include <mutex>

#include "base/device_io.h"
#include "base/guid_text.h"

namespace w32::detail {
namespace {

// DEVINST numbers stay with their node for the life of the machine.
std::mutex g_lock;
// Keyed by PDO and instance id together, so a node keeps its number across snapshots while a
// reused PDO value with a different instance id gets a fresh one; the first new key gets 2, just
// past the root.
std::map<std::pair<PDEVICE_OBJECT, std::u16string>, DEVINST> g_numbers;
DEVINST g_next = kRootDevInst + 1;

// Callers must hold g_lock, as SnapshotDeviceTree does. A known key returns its stored number; a
// new one takes g_next and advances it, so keys A, B, A give 2, 3, 2.
DEVINST NumberOf(PDEVICE_OBJECT pdo, const std::u16string& instanceId) {
  auto key = std::make_pair(pdo, instanceId);
  auto it = g_numbers.find(key);
  if (it != g_numbers.end()) return it->second;
  return g_numbers[key] = g_next++;
}

// Reads raw property bytes as UTF-16 units, keeping any terminators in them; an odd trailing byte
// is dropped, so 5 bytes give 2 units.
std::u16string Text(const std::vector<unsigned char>& bytes) {
  std::u16string text(bytes.size() / sizeof(char16_t), u'\0');
  if (!text.empty()) std::memcpy(text.data(), bytes.data(), text.size() * sizeof(char16_t));
  return text;
}

// Only the hex letters A-F of GuidText's upper-case output are lowered, giving the form
// kMediaClass is written in.
std::u16string GuidLowerText(REFGUID guid) {
  std::u16string s = w32::detail::GuidText(guid);
  for (char16_t& c : s) {
    if (c >= u'A' && c <= u'F') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return s;
}

constexpr char16_t kMediaClass[] = u"{4d36e96c-e325-11ce-bfc1-08002be10318}";

}  // namespace

// Only ASCII a-z are folded, by subtracting 32; every other unit must match exactly.
bool SameTextIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i] >= u'a' && a[i] <= u'z' ? static_cast<char16_t>(a[i] - 32) : a[i];
    char16_t y = b[i] >= u'a' && b[i] <= u'z' ? static_cast<char16_t>(b[i] - 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

namespace {

// The host's nodes in the kernel's form; the host's keys stand for the PDOs
// (identity only, never dereferenced here).
std::vector<ksim::DeviceNodeInfo> HostNodes(hostlink::Link& link) {
  // A failed listing (a nonzero result) yields an empty tree rather than an error.
  std::vector<hostlink::ListedNode> listed;
  std::vector<ksim::DeviceNodeInfo> nodes;
  if (link.ListDeviceNodes(&listed) != 0) return nodes;
  for (hostlink::ListedNode& n : listed) {
    ksim::DeviceNodeInfo k;
    // Host keys pass through uintptr_t into pointer form only to serve as identities and map keys.
    k.Pdo = reinterpret_cast<PDEVICE_OBJECT>(static_cast<uintptr_t>(n.Key));
    k.Parent = reinterpret_cast<PDEVICE_OBJECT>(static_cast<uintptr_t>(n.ParentKey));
    k.Present = n.Present;
    k.InstanceId = std::move(n.InstanceId);
    k.Service = std::move(n.Service);
    k.Properties = std::move(n.Properties);
    nodes.push_back(std::move(k));
  }
  return nodes;
}

}  // namespace

// With a shared-namespace link only the host is asked, and a failed listing gives an empty list;
// otherwise the local kernel's interfaces are joined by HID collections.
std::vector<ListedInterfacePath> MachineInterfaces(const GUID& category) {
  std::vector<ListedInterfacePath> paths;
  if (std::shared_ptr<hostlink::Link> link = SharedNamespaceLink()) {
    uint8_t bytes[16];
    // The GUID's in-memory bytes cross the link raw and are copied back the same way below.
    std::memcpy(bytes, &category, sizeof bytes);
    std::vector<hostlink::ListedInterface> listed;
    if (link->ListDeviceInterfaces(bytes, &listed) != 0) return paths;
    for (const hostlink::ListedInterface& i : listed) {
      GUID guid;
      std::memcpy(&guid, i.Category, sizeof guid);
      paths.push_back({guid, i.SymbolicLink});
    }
    return paths;
  }
  for (const pcsim::DeviceInterface& i : pcsim::DeviceInterfaces(category)) paths.push_back({i.Category, i.SymbolicLink});
  // HID collections live in the HID class stand-in's table (this process's machine only).
  if (IsEqualGUID(category, ksim::kHidInterfaceClass)) {
    for (const auto& c : ksim::HidCollections()) paths.push_back({category, c->SymbolicLink()});
  }
  return paths;
}

std::vector<DeviceNode> SnapshotDeviceTree() {
  std::shared_ptr<hostlink::Link> link = SharedNamespaceLink();
  // The host round trip happens before g_lock is taken.
  std::vector<ksim::DeviceNodeInfo> kernelNodes = link != nullptr ? HostNodes(*link) : ksim::DeviceNodes();
  std::lock_guard<std::mutex> guard(g_lock);
  std::map<PDEVICE_OBJECT, DEVINST> byPdo;
  std::vector<DeviceNode> nodes;
  // Numbering every node first lets the second pass resolve a parent that appears later in the
  // list.
  for (const ksim::DeviceNodeInfo& k : kernelNodes) byPdo[k.Pdo] = NumberOf(k.Pdo, k.InstanceId);
  for (const ksim::DeviceNodeInfo& k : kernelNodes) {
    DeviceNode node;
    node.devInst = byPdo[k.Pdo];
    // A null parent, or one absent from this snapshot, places the node under the root.
    node.parent = k.Parent != nullptr && byPdo.count(k.Parent) != 0 ? byPdo[k.Parent] : kRootDevInst;
    node.present = k.Present;
    node.instanceId = k.InstanceId;
    node.service = k.Service;
    node.properties = k.Properties;
    auto key = k.Properties.find(DevicePropertyDriverKeyName);
    if (key != k.Properties.end()) {
      std::u16string driverKey = Text(key->second);
      // The class part is the text before the first backslash, then cut at any NUL, so
      // "{guid}\0003" gives "{guid}"; if parsing fails, classGuid stays GUID_NULL.
      std::u16string guid = driverKey.substr(0, driverKey.find(u'\\'));
      guid = guid.substr(0, guid.find(u'\0'));
      CLSID parsed;
      if (w32::detail::ParseBraced(guid.c_str(), &parsed)) node.classGuid = parsed;
    }
    nodes.push_back(std::move(node));
  }
  return nodes;
}

// Both helpers write *type and *value only when they return true.
bool NodeProperty(const DeviceNode& node, ULONG cmProperty, DWORD* type, std::u16string* value) {
  auto stored = [&](DEVICE_REGISTRY_PROPERTY property, DWORD storedType) {
    auto it = node.properties.find(property);
    if (it == node.properties.end()) return false;
    *type = storedType;
    *value = Text(it->second);
    return true;
  };
  auto text = [&](const std::u16string& s) {
    if (s.empty()) return false;
    *type = REG_SZ;
    *value = s + u'\0';
    return true;
  };
  switch (cmProperty) {
    case CM_DRP_DEVICEDESC: return stored(DevicePropertyDeviceDescription, REG_SZ);
    case CM_DRP_HARDWAREID: return stored(DevicePropertyHardwareID, REG_MULTI_SZ);
    case CM_DRP_COMPATIBLEIDS: return stored(DevicePropertyCompatibleIDs, REG_MULTI_SZ);
    case CM_DRP_SERVICE: return text(node.service);
    case CM_DRP_CLASS:
      // "MEDIA" is reported only when no class name is stored and the class GUID matches
      // kMediaClass.
      return stored(DevicePropertyClassName, REG_SZ) ||
             (SameTextIgnoringCase(GuidLowerText(node.classGuid), kMediaClass) && text(u"MEDIA"));
    case CM_DRP_CLASSGUID:
      // A GUID_NULL class counts as no class GUID.
      return node.classGuid != GUID_NULL && text(GuidLowerText(node.classGuid));
    case CM_DRP_DRIVER: return stored(DevicePropertyDriverKeyName, REG_SZ);
    case CM_DRP_MFG: return stored(DevicePropertyManufacturer, REG_SZ);
    case CM_DRP_FRIENDLYNAME: return stored(DevicePropertyFriendlyName, REG_SZ);
    case CM_DRP_ENUMERATOR_NAME: return stored(DevicePropertyEnumeratorName, REG_SZ);
    default: return false;
  }
}

}  // namespace w32::detail
