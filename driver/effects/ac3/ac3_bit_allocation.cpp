// The A/52 parametric bit allocation (decoder-side model, integer arithmetic).
#include "driver/effects/ac3/ac3_bit_allocation.h"

#include <algorithm>
#include <cstdlib>

#include "driver/effects/ac3/ac3_tables.h"

Ac3BitAllocParams Ac3BitAllocParamsFromCodes(int sdcycod, int fdcycod, int sgaincod, int dbpbcod, int floorcod) {
  return {ac3::slowdec[sdcycod & 3], ac3::fastdec[fdcycod & 3], ac3::slowgain[sgaincod & 3], ac3::dbpbtab[dbpbcod & 3],
          ac3::floortab[floorcod & 7]};
}

namespace {

int LogAdd(int a, int b) {
  const int c = a - b;
  const int address = std::min(std::abs(c) >> 1, 255);
  return (c >= 0 ? a : b) + ac3::latab[address];
}

int LowComp(int a, int b0, int b1, int bin) {
  if (bin < 7) {
    if (b0 + 256 == b1) {
      a = 384;
    } else if (b0 > b1) {
      a = std::max(0, a - 64);
    }
  } else if (bin < 20) {
    if (b0 + 256 == b1) {
      a = 320;
    } else if (b0 > b1) {
      a = std::max(0, a - 64);
    }
  } else {
    a = std::max(0, a - 128);
  }
  return a;
}

}  // namespace

void Ac3ComputePsd(const uint8_t* exps, int start, int end, int16_t* psd, int16_t* bndpsd) {
  for (int bin = start; bin < end; ++bin) psd[bin] = static_cast<int16_t>(3072 - (exps[bin] << 7));
  int j = start;
  int k = ac3::masktab[start];
  int lastbin;
  do {
    lastbin = std::min(ac3::bndtab[k] + ac3::bndsz[k], end);
    int v = psd[j++];
    for (; j < lastbin; ++j) v = LogAdd(v, psd[j]);
    bndpsd[k] = static_cast<int16_t>(v);
    ++k;
  } while (end > lastbin);
}

void Ac3ComputeMask(const Ac3BitAllocParams& params, const int16_t* bndpsd, int start, int end, int fgain,
                    int16_t* mask) {
  const int bndstrt = ac3::masktab[start];
  const int bndend = ac3::masktab[end - 1] + 1;
  int excite[ac3::kBands] = {};
  int fastleak = 0;
  int slowleak = 0;
  int begin = bndstrt;
  // The LFE channel ends at band 7: its last band has no neighbour above.
  const bool lfe = bndend == 7;
  if (bndstrt == 0) {
    int lowcomp = LowComp(0, bndpsd[0], bndpsd[1], 0);
    excite[0] = bndpsd[0] - fgain - lowcomp;
    lowcomp = LowComp(lowcomp, bndpsd[1], bndpsd[2], 1);
    excite[1] = bndpsd[1] - fgain - lowcomp;
    begin = 7;
    for (int bin = 2; bin < 7; ++bin) {
      if (!lfe || bin != 6) lowcomp = LowComp(lowcomp, bndpsd[bin], bndpsd[bin + 1], bin);
      fastleak = bndpsd[bin] - fgain;
      slowleak = bndpsd[bin] - params.sgain;
      excite[bin] = fastleak - lowcomp;
      if ((!lfe || bin != 6) && bndpsd[bin] <= bndpsd[bin + 1]) {
        begin = bin + 1;
        break;
      }
    }
    for (int bin = begin; bin < std::min(bndend, 22); ++bin) {
      if (!lfe || bin != 6) lowcomp = LowComp(lowcomp, bndpsd[bin], bndpsd[bin + 1], bin);
      fastleak = std::max(fastleak - params.fdecay, bndpsd[bin] - fgain);
      slowleak = std::max(slowleak - params.sdecay, bndpsd[bin] - params.sgain);
      excite[bin] = std::max(fastleak - lowcomp, slowleak);
    }
    begin = 22;
  }
  for (int bin = begin; bin < bndend; ++bin) {
    fastleak = std::max(fastleak - params.fdecay, bndpsd[bin] - fgain);
    slowleak = std::max(slowleak - params.sdecay, bndpsd[bin] - params.sgain);
    excite[bin] = std::max(fastleak, slowleak);
  }
  for (int bin = bndstrt; bin < bndend; ++bin) {
    if (bndpsd[bin] < params.dbknee) excite[bin] += (params.dbknee - bndpsd[bin]) >> 2;
    mask[bin] = static_cast<int16_t>(std::max(excite[bin], ac3::hth[bin]));
  }
}

namespace {

// Walks bins start..end-1 band by band and hands each bin's bap table address to `use`.
template <typename Use>
void ForEachBapAddress(const Ac3BitAllocParams& params, const int16_t* mask, const int16_t* psd, int start, int end,
                       int snroffset, Use&& use) {
  int i = start;
  int j = ac3::masktab[start];
  int lastbin;
  do {
    lastbin = std::min(ac3::bndtab[j] + ac3::bndsz[j], end);
    int m = mask[j] - snroffset - params.floor;
    if (m < 0) m = 0;
    m &= 0x1fe0;
    m += params.floor;
    for (; i < lastbin; ++i) use(i, std::clamp((psd[i] - m) >> 5, 0, 63));
    ++j;
  } while (end > lastbin);
}

}  // namespace

void Ac3ComputeBap(const Ac3BitAllocParams& params, const int16_t* mask, const int16_t* psd, int start, int end,
                   int snroffset, uint8_t* bap) {
  ForEachBapAddress(params, mask, psd, start, end, snroffset,
                    [bap](int bin, int address) { bap[bin] = ac3::baptab[address]; });
}

namespace {

constexpr int kGroupedShift[3] = {32, 43, 54};  // bap 1, 2, 4
constexpr uint64_t kGroupedMask = (1u << 11) - 1;

// The tally of one bin at each bap table address.
struct TallyTable {
  uint64_t cost[64];
  TallyTable() : cost() {
    for (int address = 0; address < 64; ++address) {
      const int b = ac3::baptab[address];
      if (b == 1) {
        cost[address] = uint64_t{1} << kGroupedShift[0];
      } else if (b == 2) {
        cost[address] = uint64_t{1} << kGroupedShift[1];
      } else if (b == 4) {
        cost[address] = uint64_t{1} << kGroupedShift[2];
      } else {
        cost[address] = static_cast<uint64_t>(ac3::mantissaBits[b]);
      }
    }
  }
};

const TallyTable kTally;

}  // namespace

void Ac3SpreadMask(const Ac3BitAllocParams& params, const int16_t* mask, int start, int end, int16_t* binMask) {
  for (int i = start; i < end; ++i) binMask[i] = static_cast<int16_t>(mask[ac3::masktab[i]] - params.floor);
}

namespace {

// The bap table address of every bin start..end-1 at snroffset from the
// spread mask. A bin's level, (m & 0x1fe0) + floor with m = max(mask -
// snroffset - floor, 0), is the floor plus a multiple of 32, so (psd -
// level) >> 5 is ((psd - floor) >> 5) - (m & 0x1fe0) / 32 exactly. Every
// value fits 16 bits (masks and densities are below 8192, offsets within
// +-1024), and the bins go in whole chunks into a buffer of their own, so
// the compiler runs each chunk on 16-bit vector lanes at any optimisation
// level; addresses past `end` are computed and not used.
constexpr int kChunk = kAc3SpreadChunk;

void SpreadAddresses(const Ac3BitAllocParams& params, const int16_t* binMask, const int16_t* psd, int start, int end,
                     int snroffset, uint8_t* __restrict address) {
  const auto offset = static_cast<int16_t>(snroffset);
  const auto floor = static_cast<int16_t>(params.floor);
  for (int chunk = start - start % kChunk; chunk < end; chunk += kChunk) {
    for (int j = 0; j < kChunk; ++j) {
      const int i = chunk + j;
      const auto m = std::max(static_cast<int16_t>(binMask[i] - offset), int16_t{0});
      const auto steps = static_cast<int16_t>((m >> 5) & 0xff);
      const auto density = static_cast<int16_t>(static_cast<int16_t>(psd[i] - floor) >> 5);
      const auto a = static_cast<int16_t>(density - steps);
      address[i] = static_cast<uint8_t>(std::min(std::max(a, int16_t{0}), int16_t{63}));
    }
  }
}

}  // namespace

void Ac3ComputeBapFromSpread(const Ac3BitAllocParams& params, const int16_t* binMask, const int16_t* psd, int start,
                             int end, int snroffset, uint8_t* bap) {
  if (end <= start) return;
  uint8_t address[256];
  SpreadAddresses(params, binMask, psd, start, end, snroffset, address);
  for (int i = start; i < end; ++i) bap[i] = ac3::baptab[address[i]];
}

uint64_t Ac3TallyMantissas(const Ac3BitAllocParams& params, const int16_t* binMask, const int16_t* psd, int start,
                           int end, int snroffset) {
  if (end <= start) return 0;
  // The look-ups run on two sums that do not wait for each other.
  uint8_t address[256];
  SpreadAddresses(params, binMask, psd, start, end, snroffset, address);
  uint64_t even = 0, odd = 0;
  int i = start;
  for (; i + 2 <= end; i += 2) {
    even += kTally.cost[address[i]];
    odd += kTally.cost[address[i + 1]];
  }
  if (i < end) even += kTally.cost[address[i]];
  return even + odd;
}

int Ac3MantissaBitsOfTally(uint64_t tally) {
  const int bits = static_cast<int>(tally & 0xFFFFFFFFu);
  const int bap1 = static_cast<int>((tally >> kGroupedShift[0]) & kGroupedMask);
  const int bap2 = static_cast<int>((tally >> kGroupedShift[1]) & kGroupedMask);
  const int bap4 = static_cast<int>((tally >> kGroupedShift[2]) & kGroupedMask);
  return bits + (bap1 + 2) / 3 * 5 + (bap2 + 2) / 3 * 7 + (bap4 + 1) / 2 * 7;
}
