// What the SDK reads from a HID device: input reports of any length and
// content into both chips' parsers, under any key-matrix sizes the owner
// may hold, and the ring headers the driver writes for a stream. The first
// bytes pick the chip and the sizes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sdk/core/kv_audio_stream.h"
#include "sdk/core/kv_hid.h"

namespace {

class Parser9112 : public kvsdk::KvHIDDevice_9112 {
 public:
  using KvHIDDevice_9112::KvHIDDevice_9112;
  using KvHIDDevice_9112::Parse;
};

class Parser326 : public kvsdk::KvHIDDevice_326 {
 public:
  using KvHIDDevice_326::KvHIDDevice_326;
  using KvHIDDevice_326::Parse;
};

void RingSpans(const uint8_t* data, size_t size) {
  if (size < 12) return;
  uint32_t header[3];
  std::memcpy(header, data, sizeof header);
  // The ring really is as large as its size word says (within reason).
  const uint32_t ringBytes = header[0] % 65536;
  std::vector<BYTE> ring(KV_RING_DATA + ringBytes, 0xA5);
  std::memcpy(ring.data() + KV_RING_SIZE, &ringBytes, 4);
  std::memcpy(ring.data() + KV_RING_WRITE, &header[1], 4);
  std::memcpy(ring.data() + KV_RING_READ, &header[2], 4);
  kvsdk::RingSpan span;
  if (!kvsdk::TakeRingSpan(ring.data(), 3000, &span)) return;
  if (span.offset + static_cast<uint64_t>(span.bytes) > ringBytes || span.nextRead > ringBytes) __builtin_trap();
  volatile BYTE sum = 0;
  for (DWORD i = 0; i < span.bytes; ++i) sum = sum + ring[KV_RING_DATA + span.offset + i];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t kind = data[0] % 3;
  kvsdk::CKvHID owner(nullptr, 0, 0, GUID{});
  owner.m_byRows = data[1];
  owner.m_byColumns = data[2];
  owner.m_dwExtraRow = data[3] & 1;
  owner.m_dwKeyScanActive = 1;
  owner.m_uKeyClickMessage = 0x8001;
  owner.m_uKeyHoldMessage = 0x8002;
  owner.m_uGpioMessage = 0x8003;
  data += 4;
  size -= 4;
  if (kind == 2) {
    RingSpans(data, size);
    return 0;
  }
  // Reports in slot-sized pieces, as the reader hands them over.
  auto feed = [&](auto& parser) {
    for (size_t at = 0; at < size; at += 32) {
      BYTE slot[32] = {};
      const size_t n = size - at < 32 ? size - at : 32;
      std::memcpy(slot, data + at, n);
      parser.Parse(slot, static_cast<DWORD>(n));
    }
  };
  if (kind == 0) {
    Parser9112 parser(&owner);
    feed(parser);
  } else {
    Parser326 parser(&owner);
    feed(parser);
  }
  return 0;
}
