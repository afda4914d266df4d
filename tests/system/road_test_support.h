// Helpers the end-to-end audio tests share.
#pragma once
#include <cstddef>

#include "tests/support/wav_file.h"

namespace systest {

// The frame of `out` at which the first `probeFrames` frames of `in` start,
// sample for sample, or -1.
inline long FindStart(const ktest::WavAudio& in, const ktest::WavAudio& out, size_t probeFrames) {
  const size_t ch = in.channels;
  for (size_t d = 0; d + probeFrames <= out.Frames(); ++d) {
    bool match = true;
    for (size_t k = 0; k < probeFrames * ch && match; ++k) match = out.samples[d * ch + k] == in.samples[k];
    if (match) return static_cast<long>(d);
  }
  return -1;
}

}  // namespace systest
