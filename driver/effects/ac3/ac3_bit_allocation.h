// The A/52 parametric bit allocation, computed exactly as a decoder computes it
// from the exponents and the coded parameters, so the encoder's bit allocation
// pointers are the decoder's. Integer arithmetic throughout.
#pragma once
#include <cstdint>

struct Ac3BitAllocParams {
  int sdecay;
  int fdecay;
  int sgain;
  int dbknee;
  int floor;
};

// From the coded values sdcycod, fdcycod, sgaincod, dbpbcod, floorcod.
Ac3BitAllocParams Ac3BitAllocParamsFromCodes(int sdcycod, int fdcycod, int sgaincod, int dbpbcod, int floorcod);

// Power spectral density per bin (3072 - 128 * exponent) and its integration
// into bands over bins start..end-1.
void Ac3ComputePsd(const uint8_t* exps, int start, int end, int16_t* psd, int16_t* bndpsd);

// Masking curve per band: excitation with low-frequency compensation, the
// dB-per-bit knee and the hearing threshold. An end of 7 bins is the LFE
// channel, whose last band has no neighbour above it.
void Ac3ComputeMask(const Ac3BitAllocParams& params, const int16_t* bndpsd, int start, int end, int fgain,
                    int16_t* mask);

// Bit allocation pointers for bins start..end-1 at snroffset
// ((csnroffst - 15) * 16 + fsnroffst) * 4.
void Ac3ComputeBap(const Ac3BitAllocParams& params, const int16_t* mask, const int16_t* psd, int start, int end,
                   int snroffset, uint8_t* bap);

// The SNR-offset search needs only what the pointers cost, not the pointers
// themselves, and redoes only the last step of the allocation per offset.
// Once per block each bin gets its band's mask less the floor (the mask
// spread over the bins), so a trial reads one value per bin.
void Ac3SpreadMask(const Ac3BitAllocParams& params, const int16_t* mask, int start, int end, int16_t* binMask);

// The search reads binMask and psd in whole chunks of bins: both are read
// from start rounded down to end rounded up to a multiple of the chunk
// (within 256 bins), so a channel's rows must reach that far.
constexpr int kAc3SpreadChunk = 16;

// The pointers of Ac3ComputeBap from the spread mask (the same values).
void Ac3ComputeBapFromSpread(const Ac3BitAllocParams& params, const int16_t* binMask, const int16_t* psd, int start,
                             int end, int snroffset, uint8_t* bap);

// A tally packs the cost of bins start..end-1 at snroffset into one word:
// the bits of every bap other than 1, 2 and 4 (bits 0..31) and how many bins
// got bap 1, 2 and 4 (11 bits each from bit 32), so the tallies of several
// channels add up as plain integers (up to 2047 bins of each grouped kind).
uint64_t Ac3TallyMantissas(const Ac3BitAllocParams& params, const int16_t* binMask, const int16_t* psd, int start,
                           int end, int snroffset);

// Mantissa bits of a tally: bap 1 in groups of three at 5 bits, bap 2 in
// groups of three at 7 bits, bap 4 in pairs at 7 bits (a last partial group
// costs a whole one), every other bap its own size.
int Ac3MantissaBitsOfTally(uint64_t tally);
