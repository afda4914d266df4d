// The 16-bit dither's sample loop, at 24-bit scale (256 per 16-bit step):
// subtract the previous error, add triangular noise of -128..127, round down
// to a whole step, keep the new error, clip to 16 bits.
#include "driver/effects/rate/dither16.h"

#include "driver/engine/aligned_pool.h"

// The noise shaping below is sized for the Microsoft generator's range.
static_assert(RAND_MAX == 32767, "rand() must give 0..32767");

namespace {

// Inputs beyond twice full scale clip anyway; keeping the scaled sample
// within this bound keeps the integer arithmetic far from overflow.
constexpr double kScaledBound = 16777216.0;

// -256 x sample, truncated toward zero; not-a-number counts as silence.
LONG NegatedScaledSample(float sample) {
  double v = static_cast<double>(sample) * -256.0;
  if (!(v == v)) return 0;
  if (v > kScaledBound) v = kScaledBound;
  if (v < -kScaledBound) v = -kScaledBound;
  return static_cast<LONG>(v);
}

}  // namespace

void* CDither16::operator new(size_t size) noexcept { return AlignedNew(size); }
void CDither16::operator delete(void* p) { AlignedPoolFree(p); }

void CDither16::Process(const float* input, float* output, ULONG count) {
  if (count > kMaxSamples) count = kMaxSamples;
  LONG e = error;
  for (ULONG i = 0; i < count; ++i) {
    const LONG a = rand();
    const LONG b = rand();
    const LONG c = -e - NegatedScaledSample(input[i]);
    const LONG d = (a + b - RAND_MAX) >> 8;  // triangular, -128..127
    LONG v = (c + d) & ~0xFF;                // down to a whole 16-bit step
    e = v - c;
    if (v > 8388607) v = 8388607;
    if (v < -8388608) v = -8388608;
    output[i] = static_cast<float>(v >> 8);
  }
  error = e;
}
