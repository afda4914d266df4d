// Tables of the DTS coherent-acoustics core that the DTS-format encoder core
// codes against, under the names the standard gives them. The values live in
// the generated dts_standard_tables.cpp (tools/dts-tables).
#pragma once
#include <cstdint>

constexpr int kDtsPrototypeTaps = 512;
constexpr int kDtsScaleFactorCount = 125;  // 7-bit indices 0..124
constexpr int kDtsAbitsCount = 27;         // ABITS 0..26
constexpr int kDtsAdpcmVqEntries = 4096;
constexpr int kDtsAdpcmVqGroups = 64;      // runs of 64 consecutive entries

// 32-band interpolation FIR, non-perfect reconstruction (FILTS 0), h[0..511].
extern const float kDtsFir32BandsNonPerfect[kDtsPrototypeTaps];
// 7-bit scale factor quantization table.
extern const int32_t kDtsScaleFactorQuant7[kDtsScaleFactorCount];
// Lossy quantization step sizes per ABITS, scaled by 2^22.
extern const int32_t kDtsLossyQuantStepSize[kDtsAbitsCount];
// ADPCM prediction coefficient codebook, four Q13 coefficients an entry.
extern const int16_t kDtsAdpcmVq[kDtsAdpcmVqEntries][4];
// The encoder's first-stage search vectors: one per group of 64 entries.
extern const int16_t kDtsAdpcmGroupMeans[kDtsAdpcmVqGroups][4];
