// The stream format record the engine object and the stream connection share,
// and the compression kinds a stream can use.
#pragma once
#include <cstdint>

namespace kvwireless {

struct StreamFormatRecord {
  uint16_t format = 0;  // 0 PCM, non-zero compressed pass-through
  uint16_t channels = 2;
  uint32_t bitsPerSample = 16;
  uint32_t rate = 48000;
};
static_assert(sizeof(StreamFormatRecord) == 12);

enum CompressionKind : int { kCompressionNone = 0, kCompressionFlac = 1, kCompressionPacker = 2, kCompressionRaw = 4 };

}  // namespace kvwireless
