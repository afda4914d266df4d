// The DTS-format encoder core on its own: the standard's tables as built in
// (their published check values), and the sync-word guard, fed a frame whose
// sample codes spell the sync pattern on a 16-bit boundary.
#include <gtest/gtest.h>

#include "driver/effects/dts/dts_tables.h"
#include "tests/driver/effects/dts/dts_test_rig.h"

namespace {

using namespace dtstest;

TEST(DtsTablesTest, TablesCarryTheirPublishedCheckValues) {
  EXPECT_FLOAT_EQ(kDtsFir32BandsNonPerfect[0], -1.390191784e-07f);
  EXPECT_FLOAT_EQ(kDtsFir32BandsNonPerfect[255], -0.01788828894f);
  for (int n = 0; n < kDtsPrototypeTaps; ++n) ASSERT_EQ(kDtsFir32BandsNonPerfect[511 - n], -kDtsFir32BandsNonPerfect[n]) << n;
  EXPECT_EQ(kDtsScaleFactorQuant7[0], 1);
  EXPECT_EQ(kDtsScaleFactorQuant7[124], 8317638);
  EXPECT_EQ(kDtsLossyQuantStepSize[2], 4194304);
  // Each first-stage search vector sits in the middle of its group.
  for (int g = 0; g < kDtsAdpcmVqGroups; ++g) {
    for (int c = 0; c < 4; ++c) {
      long sum = 0;
      for (int e = 0; e < 64; ++e) sum += kDtsAdpcmVq[64 * g + e][c];
      EXPECT_NEAR(kDtsAdpcmGroupMeans[g][c], sum / 64.0, 0.5) << g << "/" << c;
    }
  }
}

bool HasSyncAfterFirstWord(const CDtsEncoderCore& core) {
  for (ULONG b = 2; b + 4 <= kDtsFrameBytes; b += 2) {
    uint32_t v = 0;
    for (ULONG i = 0; i < 4; ++i) v = (v << 8) | ((core.frame[(b + i) / 4] >> (24 - 8 * ((b + i) % 4))) & 0xFF);
    if (v == kDtsSyncWord) return true;
  }
  return false;
}

TEST(DtsEncoderCoreTest, ASyncPatternInTheCodesIsRepackedOnceWithOneMoreScaleFactor) {
  CoreUnderTest core;
  // Steady tones: every coded value of the last frame filled, transient modes 0.
  const double hz[6] = {1000, 1500, 2000, 50, 2500, 3000};
  const double amp[6] = {0.1, 0.1, 0.1, 0.1, 0.1, 0.1};
  core.EncodeRaw(Tones(512 * 4, hz, amp), 0);
  const auto frameBytes = [&] {
    std::vector<uint8_t> bytes(kDtsFrameBytes);
    for (ULONG b = 0; b < kDtsFrameBytes; ++b) bytes[b] = static_cast<uint8_t>(core->frame[b / 4] >> (24 - 8 * (b % 4)));
    return bytes;
  };
  const SideInfo plain = ReadSideInfo(frameBytes());
  // The centre's subband 0 comes first in the samples; from ABITS 9 up its
  // eight codes of ABITS - 3 bits can spell any bits of their length.
  const int width = core->abits[0][0] - 3;
  ASSERT_GE(width, 6);
  ASSERT_EQ(plain.abits[0][0], width + 3);
  const size_t start = plain.audioStart;
  const size_t sync = (start / 16 + 1) * 16;
  std::vector<int> bits(8 * width, 0);
  for (int i = 0; i < 32; ++i) bits[sync - start + i] = (kDtsSyncWord >> (31 - i)) & 1;
  for (int n = 0; n < 8; ++n) {
    int32_t code = 0;
    for (int i = 0; i < width; ++i) code = (code << 1) | bits[width * n + i];
    core->codes[0][0][n] = code >= (1 << (width - 1)) ? code - (1 << width) : code;  // two's complement
  }
  const ULONG before = core->guardRepacks;
  const ULONG written = core->PackFrame();
  EXPECT_EQ(core->guardRepacks, before + 1);
  EXPECT_FALSE(HasSyncAfterFirstWord(*core));
  const SideInfo repacked = ReadSideInfo(frameBytes());
  EXPECT_EQ(written, plain.endBit + 7);
  EXPECT_EQ(repacked.endBit, plain.endBit + 7);
  EXPECT_LE(repacked.endBit, kDtsFrameBits) << "the allocation kept room for the guard";
  EXPECT_TRUE(repacked.dsyncOk);
  // The first subband in transient mode 0 without prediction took the second scale factor.
  int changed = 0;
  for (int ch = 0; ch < 5; ++ch) {
    for (int k = 0; k < 30; ++k) {
      if (repacked.tmode[ch][k] == plain.tmode[ch][k]) continue;
      ++changed;
      EXPECT_EQ(plain.tmode[ch][k], 0);
      EXPECT_EQ(plain.pmode[ch][k], 0);
      EXPECT_EQ(repacked.scale[ch][k][1], repacked.scale[ch][k][0]);
    }
  }
  EXPECT_EQ(changed, 1);
  // The codes themselves are unchanged, 7 bits later.
  const auto bytes = frameBytes();
  BitReader r{bytes.data(), bytes.size(), repacked.audioStart};
  for (int i = 0; i < 8 * width; ++i) ASSERT_EQ(static_cast<int>(r.Get(1)), bits[i]) << i;
}

}  // namespace
