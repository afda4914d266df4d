// Feeds the base protocol's message handling what a device on the network
// might send: a run of control messages, each a type and a received length
// with its bytes in the 220-byte receive buffer. Announcements fill the
// device table, service answers the discovered list; nothing may be read
// past what arrived, and the lists stay within their sizes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sdk/wireless/user_data_record.h"
#include "sdk/wireless/zevr_base_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kvwireless::UserDataRecord& r = kvwireless::UserData();
  std::memset(&r, 0, sizeof r);  // an empty discovered list; the device table fills and stays full
  size_t at = 0;
  while (at + 2 <= size) {
    const uint32_t type = data[at];
    const size_t length = data[at + 1] % (kvwireless::kReceivePayloadBytes + 1);
    at += 2;
    uint8_t message[kvwireless::kReceivePayloadBytes] = {};
    const size_t copied = length < size - at ? length : size - at;
    std::memcpy(message, data + at, copied);
    at += copied;
    kvwireless::ControlHeader header{kvwireless::kControlClass, type};
    kvwireless::HandleBaseMessage(header, message, static_cast<int>(copied));
  }
  if (r.discoveredCount < 0 || r.discoveredCount > kvwireless::kMaxDiscovered) __builtin_trap();
  for (int i = 0; i < r.discoveredCount; ++i)
    if (std::memchr(r.discovered[i].textB, 0, sizeof r.discovered[i].textB) == nullptr) __builtin_trap();
  return 0;
}
