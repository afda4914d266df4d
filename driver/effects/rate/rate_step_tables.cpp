// Filter taps of the rate steps: the 4x interpolator's polyphase phases and
// the 6:1 decimator's low-pass. The sample-rate converter's six-stage filter
// is the same 71-tap low-pass and uses this table too.
#include "driver/effects/rate/rate_step_tables.h"

#include <bit>
#include <cstdint>

namespace {

// Phase 2 is symmetric; its first half as single-precision bit patterns.
constexpr uint32_t kHalfPhaseBits[kInterpolatorPhaseTaps / 2] = {
    0xB76F699D, 0x38AA2789, 0xB988DF8F, 0x3A2C0FDF, 0xBABA1BF1, 0x3B3535A3, 0xBBA308CA, 0x3C09EBBA,
    0xBC5E4FB2, 0x3CAC9FC5, 0xBD029BBC, 0x3D433259, 0xBD92F3C2, 0x3DE738CF, 0xBE502156, 0x3F223283,
};

constexpr std::array<float, kInterpolatorPhaseTaps> MirrorHalfPhase() {
  std::array<float, kInterpolatorPhaseTaps> taps{};
  for (ULONG k = 0; k < kInterpolatorPhaseTaps / 2; ++k) {
    taps[k] = std::bit_cast<float>(kHalfPhaseBits[k]);
    taps[kInterpolatorPhaseTaps - 1 - k] = taps[k];
  }
  return taps;
}

constexpr std::array<float, kInterpolatorPhaseTaps> Reversed(const std::array<float, kInterpolatorPhaseTaps>& taps) {
  std::array<float, kInterpolatorPhaseTaps> out{};
  for (ULONG k = 0; k < kInterpolatorPhaseTaps; ++k) out[k] = taps[kInterpolatorPhaseTaps - 1 - k];
  return out;
}

// Taps 0..35; tap 35 + k equals tap 35 - k, tap 71 is 0.
constexpr float kDecimatorHalf[36] = {
    -0.00016693486f, -0.00041201722f, -0.0006458641f, -0.00073381444f, -0.00054175465f, 0.0f,
    0.00083719596f, 0.0017640383f, 0.0024499262f, 0.002527139f, 0.0017232941f, 0.0f,
    -0.0023540324f, -0.004723817f, -0.006288949f, -0.006253308f, -0.0041305637f, 0.0f,
    0.0053625186f, 0.010552817f, 0.013830315f, 0.013590383f, 0.008907913f, 0.0f,
    -0.01154683f, -0.02289492f, -0.030445246f, -0.030621367f, -0.020776825f, 0.0f,
    0.030406466f, 0.06692917f, 0.1043737f, 0.13682997f, 0.15886497f, 0.16666667f,
};

constexpr std::array<float, kDecimator6Taps> MirrorDecimator() {
  std::array<float, kDecimator6Taps> taps{};
  for (ULONG k = 0; k < 36; ++k) {
    taps[k] = kDecimatorHalf[k];
    taps[70 - k] = kDecimatorHalf[k];
  }
  taps[71] = 0.0f;
  return taps;
}

// A quarter sample after the window's centre sample.
constexpr std::array<float, kInterpolatorPhaseTaps> kQuarterPhase = {
    -1.7240362e-05f, 7.9399084e-05f, -0.00023664838f, 0.0005695734f, -0.001196326f, 0.002279525f,
    -0.0040334077f, 0.006734461f, -0.010743593f, 0.01655864f, -0.024943484f, 0.037263792f,
    -0.05647328f, 0.09076328f, -0.1747556f, 0.89924103f, 0.29689336f, -0.121280834f,
    0.070753254f, -0.045700964f, 0.030484518f, -0.020365043f, 0.01338627f, -0.008548574f,
    0.005245358f, -0.0030569832f, 0.0016687845f, -0.0008371779f, 0.00037473082f, -0.00014189644f,
    4.0203737e-05f, -5.0753456e-06f,
};

}  // namespace

constexpr std::array<float, kInterpolatorPhaseTaps> kInterpolatorPhases[3] = {
    kQuarterPhase,
    MirrorHalfPhase(),
    Reversed(kQuarterPhase),
};

constexpr std::array<float, kDecimator6Taps> kDecimator6Coefficients = MirrorDecimator();
