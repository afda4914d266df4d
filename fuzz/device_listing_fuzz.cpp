// The device listings a program of kestrel-host reads from the machine's
// socket (device nodes, device interfaces): any body is decoded or refused.
#include <hostlink/device_listing.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<hostlink::ListedNode> nodes;
  // Repeated property ids collapse, so a decoded listing never grows.
  if (hostlink::DecodeNodes(data, size, &nodes) && hostlink::EncodeNodes(nodes).size() > size) __builtin_trap();
  std::vector<hostlink::ListedInterface> interfaces;
  if (hostlink::DecodeInterfaces(data, size, &interfaces) && hostlink::EncodeInterfaces(interfaces).size() != size) {
    __builtin_trap();
  }
  return 0;
}
