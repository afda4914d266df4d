// Tables of the DTS coherent-acoustics core that the DTS-format encoder core
// codes against: the 32-band analysis prototype, the 7-bit scale factors and
// the lossy quantization step sizes, under the names the standard gives them.
#pragma once
#include <cstdint>

constexpr int kDtsPrototypeTaps = 512;
constexpr int kDtsScaleFactorCount = 128;
constexpr int kDtsAbitsCount = 27;  // ABITS 0..26

// 32-band interpolation FIR, non-perfect reconstruction (FILTS 0), h[0..511].
const float* DtsFir32BandsNonPerfect();
// 7-bit scale factor quantization table.
const int32_t* DtsScaleFactorQuant7();
// Lossy quantization step sizes per ABITS, scaled by 2^22.
extern const int32_t kDtsLossyQuantStepSize[kDtsAbitsCount];
