// The machine's device nodes and device interfaces as a program of
// kestrel-host lists them (SetupAPI and the configuration manager): what the
// host answers over the link, and its encoding.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace hostlink {

struct ListedNode {
  uint64_t Key = 0;        // names the node in the host (identity only)
  uint64_t ParentKey = 0;  // 0: hangs from the root
  bool Present = false;
  std::u16string InstanceId;
  std::u16string Service;
  std::map<int, std::vector<unsigned char>> Properties;  // by DEVICE_REGISTRY_PROPERTY
};

struct ListedInterface {
  uint8_t Category[16] = {};  // the GUID's bytes
  std::u16string SymbolicLink;
};

std::vector<uint8_t> EncodeNodes(const std::vector<ListedNode>& nodes);
std::vector<uint8_t> EncodeInterfaces(const std::vector<ListedInterface>& interfaces);
// False for a body that does not hold whole records.
bool DecodeNodes(const uint8_t* data, size_t size, std::vector<ListedNode>* nodes);
bool DecodeInterfaces(const uint8_t* data, size_t size, std::vector<ListedInterface>* interfaces);

// The host's side: the machine's nodes, and the enabled interfaces of a category.
std::vector<ListedNode> MachineDeviceNodes();
std::vector<ListedInterface> MachineDeviceInterfaces(const uint8_t category[16]);

}  // namespace hostlink
