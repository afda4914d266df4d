// The configuration manager's device-node walk and properties.
#include <cstring>

#include "base/ansi_text.h"
#include "base/device_tree.h"

using namespace w32::detail;

namespace {

// Children of `parent` among present nodes, in report order.
std::vector<DEVINST> Children(const std::vector<DeviceNode>& nodes, DEVINST parent) {
  // Walks the whole snapshot in order, so the first entry is what CM_Get_Child returns and each
  // later one is what CM_Get_Sibling returns for the entry before it.
  std::vector<DEVINST> children;
  for (const DeviceNode& n : nodes) {
    if (n.present && n.parent == parent) children.push_back(n.devInst);
  }
  return children;
}

// Linear search by handle that ignores presence. The pointer is into `nodes`, so it is valid only
// while that snapshot vector lives.
const DeviceNode* Find(const std::vector<DeviceNode>& nodes, DEVINST devInst) {
  for (const DeviceNode& n : nodes) {
    if (n.devInst == devInst) return &n;
  }
  return nullptr;
}

}  // namespace

CONFIGRET CM_Locate_DevNodeA(PDEVINST devInst, DEVINSTID_A deviceId, ULONG flags) {
  if (devInst == nullptr) return CR_INVALID_POINTER;
  // Only the phantom bit is accepted. Any other bit fails before *devInst is written.
  if ((flags & ~CM_LOCATE_DEVNODE_PHANTOM) != 0) return CR_INVALID_FLAG;
  *devInst = 0;
  std::u16string wanted = deviceId != nullptr ? AnsiToWide(deviceId) : std::u16string();
  // A null or empty id, or the root's own id compared without case, gives the root handle without
  // taking a snapshot.
  if (wanted.empty() || SameTextIgnoringCase(wanted, kRootInstanceId)) {
    *devInst = kRootDevInst;
    return CR_SUCCESS;
  }
  for (const DeviceNode& n : SnapshotDeviceTree()) {
    // The first node in snapshot order whose id matches without case wins. A node that is not
    // present counts only when CM_LOCATE_DEVNODE_PHANTOM was passed.
    if (SameTextIgnoringCase(n.instanceId, wanted) && (n.present || (flags & CM_LOCATE_DEVNODE_PHANTOM) != 0)) {
      *devInst = n.devInst;
      return CR_SUCCESS;
    }
  }
  return CR_NO_SUCH_DEVNODE;
}

CONFIGRET CM_Get_Child(PDEVINST child, DEVINST parent, ULONG) {
  if (child == nullptr) return CR_INVALID_POINTER;
  *child = 0;
  std::vector<DeviceNode> nodes = SnapshotDeviceTree();
  // The root handle passes even when the snapshot has no node for it. An unknown handle gives
  // CR_INVALID_DEVNODE, while a known node without present children gives CR_NO_SUCH_DEVNODE.
  if (parent != kRootDevInst && Find(nodes, parent) == nullptr) return CR_INVALID_DEVNODE;
  std::vector<DEVINST> children = Children(nodes, parent);
  if (children.empty()) return CR_NO_SUCH_DEVNODE;
  *child = children.front();
  return CR_SUCCESS;
}

CONFIGRET CM_Get_Sibling(PDEVINST sibling, DEVINST devInst, ULONG) {
  if (sibling == nullptr) return CR_INVALID_POINTER;
  *sibling = 0;
  std::vector<DeviceNode> nodes = SnapshotDeviceTree();
  const DeviceNode* node = Find(nodes, devInst);
  // The root, unless the snapshot lists it, has no siblings and so gets CR_NO_SUCH_DEVNODE rather
  // than an invalid-handle error.
  if (node == nullptr) return devInst == kRootDevInst ? CR_NO_SUCH_DEVNODE : CR_INVALID_DEVNODE;
  std::vector<DEVINST> family = Children(nodes, node->parent);
  // Stops one short of the end because the last child has no next sibling. A node that is not
  // present is never in `family`, so it also falls through to CR_NO_SUCH_DEVNODE.
  for (size_t i = 0; i + 1 < family.size(); ++i) {
    if (family[i] == devInst) {
      *sibling = family[i + 1];
      return CR_SUCCESS;
    }
  }
  return CR_NO_SUCH_DEVNODE;
}

CONFIGRET CM_Get_Parent(PDEVINST parent, DEVINST devInst, ULONG) {
  if (parent == nullptr) return CR_INVALID_POINTER;
  *parent = 0;
  if (devInst == kRootDevInst) return CR_NO_SUCH_DEVNODE;
  std::vector<DeviceNode> nodes = SnapshotDeviceTree();
  const DeviceNode* node = Find(nodes, devInst);
  if (node == nullptr) return CR_INVALID_DEVNODE;
  *parent = node->parent;
  return CR_SUCCESS;
}

CONFIGRET CM_Get_Device_IDA(DEVINST devInst, PCHAR buffer, ULONG length, ULONG) {
  if (buffer == nullptr) return CR_INVALID_POINTER;
  std::u16string id = kRootInstanceId;
  if (devInst != kRootDevInst) {
    std::vector<DeviceNode> nodes = SnapshotDeviceTree();
    const DeviceNode* node = Find(nodes, devInst);
    if (node == nullptr) return CR_INVALID_DEVNODE;
    id = node->instanceId;
  }
  std::string text = WideToAnsi(id);
  // Room for the terminator is required too. A 12-byte id needs length 13, and with length 12
  // nothing is written.
  if (length < text.size() + 1) return CR_BUFFER_SMALL;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return CR_SUCCESS;
}

CONFIGRET CM_Get_DevNode_Registry_PropertyA(DEVINST devInst, ULONG property, PULONG type, PVOID buffer,
                                            PULONG length, ULONG flags) {
  // A null buffer is allowed only with *length 0, which asks for the size. The call then reports
  // the byte count and returns CR_BUFFER_SMALL when the value is not empty.
  if (length == nullptr || (buffer == nullptr && *length != 0)) return CR_INVALID_POINTER;
  if (flags != 0) return CR_INVALID_FLAG;
  std::vector<DeviceNode> nodes = SnapshotDeviceTree();
  const DeviceNode* node = Find(nodes, devInst);
  if (node == nullptr) return CR_INVALID_DEVNODE;
  DWORD storedType = REG_NONE;
  std::u16string value;
  if (!NodeProperty(*node, property, &storedType, &value)) return CR_NO_SUCH_VALUE;
  std::string bytes = WideToAnsi(value);
  if (type != nullptr) *type = storedType;
  ULONG room = *length;
  *length = static_cast<ULONG>(bytes.size());
  if (room < bytes.size()) return CR_BUFFER_SMALL;
  std::memcpy(buffer, bytes.data(), bytes.size());
  return CR_SUCCESS;
}
