// Feeds the DTS-format encoder core arbitrary PCM (the programs' audio that
// reaches it through the render road): 24-bit samples, three bytes each,
// filling up to four frames of the six planes. Every frame must keep its
// header and stay within its 2031 bytes, whatever the samples.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "driver/effects/dts/dts_encoder_core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint64_t> memory(kDtsCoreBytes / sizeof(uint64_t) + 1, 0);
  auto* core = new (memory.data()) CDtsEncoderCore();
  core->Create((data[0] & 1) ? 32 : 16);
  const uint32_t firstWord = core->frame[0];
  size_t pos = 1;
  constexpr size_t kFrameBytes = kDtsPlanes * kDtsFrameSamples * 3;
  for (int f = 0; f < 4 && pos < size; ++f, pos += kFrameBytes) {
    for (int p = 0; p < kDtsPlanes; ++p) {
      for (ULONG n = 0; n < kDtsFrameSamples; ++n) {
        const size_t at = pos + (static_cast<size_t>(p) * kDtsFrameSamples + n) * 3;
        uint32_t v = 0;
        for (size_t b = 0; b < 3; ++b) v |= static_cast<uint32_t>(at + b < size ? data[at + b] : 0) << (8 * b);
        core->input[p][n] = static_cast<int32_t>(v << 8) >> 8;  // sign-extend 24 bits
      }
    }
    if (core->EncodeFrame() > kDtsFrameBits || core->frame[0] != firstWord) std::abort();
  }
  return 0;
}
