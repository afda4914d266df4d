// Tables of the ATSC A/52 (AC-3) standard that the encoder core needs, under
// the names the standard gives them. Only the 48 kHz column of the hearing
// threshold is kept: the core codes 48 kHz only.
#pragma once
#include <cstdint>

namespace ac3 {

// Bit allocation parameter tables, indexed by the coded value.
extern const int slowdec[4];   // sdcycod -> sdecay
extern const int fastdec[4];   // fdcycod -> fdecay
extern const int slowgain[4];  // sgaincod -> sgain
extern const int dbpbtab[4];   // dbpbcod -> dbknee
extern const int floortab[8];  // floorcod -> floor (0xF800 is -2048)
extern const int fastgain[8];  // fgaincod -> fgain

// The 50 bands of the masking model: first bin and width of each band, and
// the band of each of the 256 bins.
constexpr int kBands = 50;
extern const uint8_t bndtab[kBands];
extern const uint8_t bndsz[kBands];
extern const uint8_t masktab[256];

// Log-addition of two power spectral densities, by half their difference.
extern const uint8_t latab[256];
// Hearing threshold per band at fscod 0.
extern const int hth[kBands];
// (psd - mask) / 32, limited to 0..63 -> bit allocation pointer.
extern const uint8_t baptab[64];

// Quantizer of each bap: levels of the symmetric quantizers (bap 1..5) or
// bits of the two's complement ones (bap 6..15); 0 for bap 0.
extern const int quantizerLevels[16];
extern const int mantissaBits[16];

// The first half of the 512-point analysis window (Kaiser-Bessel derived,
// alpha 5); the second half is its mirror image.
extern const double window[256];

}  // namespace ac3
