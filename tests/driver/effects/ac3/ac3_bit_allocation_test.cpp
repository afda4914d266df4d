// The SNR-offset search's tally against the pointers it stands for: at every
// offset the search can try, the packed tally of a block's channels costs
// exactly the mantissa bits of the bit allocation pointers the block would
// code, counted bin by bin with the standard's grouping rules; and the
// pointers the encoder codes, found from the spread mask, are the decoder's.
#include "driver/effects/ac3/ac3_bit_allocation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "driver/effects/ac3/ac3_tables.h"

namespace {

// Bits of the mantissas the pointers code: bap 1 and 2 in groups of three
// (5 and 7 bits), bap 4 in pairs (7 bits), a partial last group costing a
// whole one; the other pointers their quantizer's size.
int CountedBits(const std::vector<std::vector<uint8_t>>& baps, const std::vector<int>& ends) {
  int bits = 0, bap1 = 0, bap2 = 0, bap4 = 0;
  for (size_t ch = 0; ch < baps.size(); ++ch) {
    for (int bin = 0; bin < ends[ch]; ++bin) {
      const int b = baps[ch][bin];
      if (b == 1) {
        ++bap1;
      } else if (b == 2) {
        ++bap2;
      } else if (b == 4) {
        ++bap4;
      } else {
        bits += ac3::mantissaBits[b];
      }
    }
  }
  return bits + (bap1 + 2) / 3 * 5 + (bap2 + 2) / 3 * 7 + (bap4 + 1) / 2 * 7;
}

// Five full-band channels and the LFE with exponents shared in groups, as
// the encoder codes them; floor codes 7 (the encoder's) and 0 (a floor that
// is not a multiple of 32).
TEST(Ac3BitAllocationTest, TallyCostsExactlyThePointersAtEveryOffset) {
  std::mt19937 rng(11);
  for (int floorcod : {7, 0}) {
    SCOPED_TRACE(floorcod);
    const Ac3BitAllocParams params = Ac3BitAllocParamsFromCodes(2, 1, 1, 2, floorcod);
    const std::vector<int> ends = {181, 181, 181, 181, 181, 7};
    std::vector<std::vector<int16_t>> psd(6, std::vector<int16_t>(256)), mask(6, std::vector<int16_t>(50));
    std::vector<std::vector<int16_t>> binMask(6, std::vector<int16_t>(256));
    for (int ch = 0; ch < 6; ++ch) {
      // Loud low bins falling towards quiet high ones, grouped in twos or fours.
      std::vector<uint8_t> exps(256);
      const int group = ch == 5 ? 1 : (ch % 2 == 0 ? 2 : 4);
      for (int bin = 0; bin < ends[ch]; bin += group) {
        const int e = std::min(24, bin / 12 + static_cast<int>(rng() % 6));
        for (int i = bin; i < std::min(bin + group, ends[ch]); ++i) exps[i] = static_cast<uint8_t>(e);
      }
      int16_t bndpsd[50] = {};
      Ac3ComputePsd(exps.data(), 0, ends[ch], psd[ch].data(), bndpsd);
      Ac3ComputeMask(params, bndpsd, 0, ends[ch], ac3::fastgain[4], mask[ch].data());
      Ac3SpreadMask(params, mask[ch].data(), 0, ends[ch], binMask[ch].data());
    }
    int checked = 0;
    for (int u = 1; u < 256; ++u) {
      const int snroffset = (u - 240) * 4;
      uint64_t tally = 0;
      std::vector<std::vector<uint8_t>> baps(6, std::vector<uint8_t>(256));
      for (int ch = 0; ch < 6; ++ch) {
        tally += Ac3TallyMantissas(params, binMask[ch].data(), psd[ch].data(), 0, ends[ch], snroffset);
        Ac3ComputeBap(params, mask[ch].data(), psd[ch].data(), 0, ends[ch], snroffset, baps[ch].data());
        std::vector<uint8_t> fromSpread(256);
        Ac3ComputeBapFromSpread(params, binMask[ch].data(), psd[ch].data(), 0, ends[ch], snroffset, fromSpread.data());
        ASSERT_TRUE(std::equal(baps[ch].begin(), baps[ch].begin() + ends[ch], fromSpread.begin()))
            << "u " << u << " channel " << ch;
      }
      const int expected = CountedBits(baps, ends);
      ASSERT_EQ(Ac3MantissaBitsOfTally(tally), expected) << "u " << u;
      checked += expected > 0 ? 1 : 0;
    }
    // The offsets spanned blocks from nothing coded to nearly everything coded.
    EXPECT_GT(checked, 100);
  }
}

}  // namespace
