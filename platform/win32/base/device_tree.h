// The machine's device tree as SetupAPI and the configuration manager see
// it: a snapshot of the kernel's device nodes with stable DEVINST numbers
// under one root node, and their registry properties by CM_DRP_ number.
#pragma once
#include <cfgmgr32.h>
#include <ksim/io.h>

#include <string>
#include <vector>

namespace w32::detail {

constexpr DEVINST kRootDevInst = 1;
constexpr char16_t kRootInstanceId[] = u"HTREE\\ROOT\\0";

struct DeviceNode {
  DEVINST devInst = 0;
  DEVINST parent = kRootDevInst;
  bool present = true;
  std::u16string instanceId;
  std::u16string service;
  GUID classGuid = GUID_NULL;  // from the driver key's class part; GUID_NULL without one
  std::map<int, std::vector<unsigned char>> properties;
};

// Every node but the root, in the order they were reported (by kestrel-host
// when this program runs there).
std::vector<DeviceNode> SnapshotDeviceTree();

struct ListedInterfacePath {
  GUID category;
  std::u16string symbolicLink;
};
// The enabled interfaces of a category, from the kernel or from kestrel-host.
std::vector<ListedInterfacePath> MachineInterfaces(const GUID& category);

// A CM_DRP_ property: its type and UTF-16 text with its terminators; false
// when the node has none.
bool NodeProperty(const DeviceNode& node, ULONG cmProperty, DWORD* type, std::u16string* value);

// Equal without regard to ASCII case.
bool SameTextIgnoringCase(std::u16string_view a, std::u16string_view b);

}  // namespace w32::detail
