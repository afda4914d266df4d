// The 4x interpolator's block work: history shift, then four outputs per
// input sample (the delayed sample itself and the three fractional phases).
#include "driver/effects/rate/interpolator4x.h"

#include <cstring>

#include "driver/effects/rate/rate_step_tables.h"
#include "driver/engine/aligned_pool.h"

void* CInterpolator4x::operator new(size_t size) noexcept { return AlignedNew(size); }
void CInterpolator4x::operator delete(void* p) { AlignedPoolFree(p); }

void CInterpolator4x::Reset() { std::memset(state, 0, sizeof(state)); }

void CInterpolator4x::Process(const float* input, float* output) {
  std::memmove(state, state + kInputFrames, kHistory * sizeof(float));
  std::memcpy(state + kHistory, input, kInputFrames * sizeof(float));
  for (ULONG j = 0; j < kInputFrames; ++j) {
    const float* window = state + j;
    float* out = output + 4 * j;
    out[0] = window[kInterpolatorCentreTap];
    for (ULONG phase = 0; phase < 3; ++phase) {
      const float* taps = kInterpolatorPhases[phase].data();
      float sum = 0.0f;
      for (ULONG k = 0; k < kInterpolatorPhaseTaps; ++k) sum += taps[k] * window[k];
      out[1 + phase] = sum;
    }
  }
}
