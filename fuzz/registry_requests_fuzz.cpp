// The machine's registry as a hostile program of kestrel-host asks it: the
// first byte picks the request's type (any even or odd value near the
// registry's, so types the host must not serve are reached too), the rest is
// the request's body as it came over the link. The host must answer every
// registry request with a well-formed answer, never crash, and leave no
// kernel handle open; the store is reset now and then so it stays small.
#include <hostlink/registry_requests.h>
#include <ksim/handles.h>
#include <ksim/registry.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kfuzz::UseFuzzMachine();
  if (size == 0) return 0;
  static unsigned runs = 0;
  if (++runs % 256 == 0) ksim::ResetRegistry();
  const uint32_t type = 0x4C + (data[0] & 0x1F);
  const std::vector<uint8_t> body(data + 1, data + size);
  if (!hostlink::IsRegistryRequest(type)) return 0;
  const size_t handles = ksim::OpenHandleCount();
  uint32_t answerType = 0;
  std::vector<uint8_t> answer;
  hostlink::ServeRegistryMessage(type, body, 0x4D2, &answerType, &answer);
  int32_t status = 0;
  hostlink::RegistryAnswer decoded;
  if (answerType != type + 1 || !hostlink::DecodeRegistryAnswer(answer, &status, &decoded)) std::abort();
  if (ksim::OpenHandleCount() != handles) std::abort();  // a key handle outlived its request
  return 0;
}
