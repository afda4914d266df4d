// The 6:1 decimator's sample loop: every input goes into the ring, every
// sixth one triggers a filtered output.
#include "driver/effects/rate/decimator6.h"

#include <cstring>

#include "driver/effects/rate/rate_step_tables.h"
#include "driver/engine/aligned_pool.h"

void* CDecimator6::operator new(size_t size) noexcept { return AlignedNew(size); }
void CDecimator6::operator delete(void* p) { AlignedPoolFree(p); }

void CDecimator6::Reset() {
  std::memset(ring, 0, sizeof(ring));
  phase = 0;
  position = 0;
  taps = kDecimator6Coefficients.data();
  tapCount = kDecimator6Taps;
}

ULONG CDecimator6::Process(const float* input, float* output, ULONG count) {
  ULONG written = 0;
  for (ULONG i = 0; i < count; ++i) {
    position = static_cast<UCHAR>(position + 1);  // the ring wraps with the 8-bit position
    ring[position] = input[i];
    if (++phase == kFactor) {
      float sum = 0.0f;
      for (ULONG k = 0; k < tapCount; ++k) sum += ring[static_cast<UCHAR>(position - k)] * taps[k];
      output[written++] = sum;
      phase = 0;
    }
  }
  return written;
}
