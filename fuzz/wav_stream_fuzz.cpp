// Feeds the block-by-block WAV reader (the main job's input files and
// standard input) arbitrary bytes: it either refuses the header with
// WavError or reads whole frames to the end, never more than the file holds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tools/common/wav_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (file == nullptr) return 0;
  try {
    ktest::WavStreamReader reader(file, "fuzz input");
    const uint16_t channels = reader.Format().channels;
    std::vector<double> block;
    uint64_t frames = 0;
    while (!reader.AtEnd()) {
      const size_t got = reader.Read(257, &block);
      if (block.size() != got * channels) std::abort();
      if (got == 0) break;
      frames += got;
    }
    if (frames * reader.Format().blockAlign > size) std::abort();
  } catch (const ktest::WavError&) {
  }
  std::fclose(file);
  return 0;
}
