// Feeds the WAV reader (the main job's input files) arbitrary bytes: it
// either decodes or throws WavError, and what it decodes is consistent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "tools/common/wav_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    ktest::WavAudio audio = ktest::DecodeWav(std::span<const uint8_t>(data, size));
    if (audio.channels == 0 || audio.samples.size() % audio.channels != 0) std::abort();
  } catch (const ktest::WavError&) {
  }
  return 0;
}
