// The converter's coefficient tables against the properties they are
// defined by: symmetry, phase sums, the zeros of the integer filters, and the
// 147/160 interpolators' unit-sum phases and reference rows.
#include "driver/effects/stream_filters/src_filter_tables.h"

#include <gtest/gtest.h>

namespace {

template <size_t N>
void ExpectSymmetric(const std::array<float, N>& h, size_t taps) {
  for (size_t k = 0; k < taps; ++k) EXPECT_EQ(h[k], h[taps - 1 - k]) << k;
}

TEST(SrcFilterTablesTest, IntegerStageFiltersAreSymmetricWithTheirStatedSums) {
  ExpectSymmetric(SrcTapsH2, SRC_H2_TAPS);
  ExpectSymmetric(SrcTapsH4, SRC_H4_TAPS);
  ExpectSymmetric(SrcTapsH6, SRC_H6_TAPS);
  EXPECT_EQ(SrcTapsH2[32], 0.456935793f);
  EXPECT_EQ(SrcTapsH4[65], 0.248206422f);
  for (int q = 0; q < 2; ++q) {
    double sum = 0;
    for (int k = q; k < SRC_H2_TAPS; k += 2) sum += SrcTapsH2[k];
    EXPECT_NEAR(sum, 0.50050, 5e-6) << "h2 phase " << q;
  }
  // h6: centre 1/6, every sixth tap from it zero, so phase 5 of the 1:6 stage is the input itself.
  EXPECT_EQ(SrcTapsH6[71], 0.0f);
  EXPECT_NEAR(6.0 * SrcTapsH6[35], 1.0, 1e-7);
  for (int k = 5; k < SRC_H6_STORED; k += 6) {
    if (k != 35) {
      EXPECT_EQ(SrcTapsH6[k], 0.0f) << k;
    }
  }
}

TEST(SrcFilterTablesTest, UpInterpolatorPhasesAreUnitSumMirrorsWithTheReferenceRows) {
  for (int j = 0; j < SRC_UP_TAPS; ++j) EXPECT_EQ(SrcPhasesU[0][j], j == 10 ? 1.0f : 0.0f) << j;
  for (int q = 0; q < SRC_UP_PHASES; ++q) {
    double sum = 0;
    for (int j = 0; j < SRC_UP_TAPS; ++j) sum += SrcPhasesU[q][j];
    EXPECT_NEAR(sum, 1.0, 5e-6) << q;
    if (q > 0) {
      for (int j = 0; j < SRC_UP_TAPS; ++j) EXPECT_EQ(SrcPhasesU[SRC_UP_PHASES - q][j], SrcPhasesU[q][19 - j]);
    }
  }
  EXPECT_NEAR(SrcPhasesU[80][9], 0.629111, 5e-6);
  EXPECT_EQ(SrcPhasesU[80][9], SrcPhasesU[80][10]);
  const double row1[SRC_UP_TAPS] = {-2e-07,    3.9e-06,   -1.88e-05,  6.13e-05,  -0.000159, 0.0003542, -0.000712,
                                    0.0013519, -0.0025913, 0.0060005, 0.999934,  -0.0059189, 0.0025689, -0.0013413,
                                    0.0007062, -0.0003509, 0.0001573, -6.05e-05, 1.85e-05,  -3.8e-06};
  for (int j = 0; j < SRC_UP_TAPS; ++j) EXPECT_NEAR(SrcPhasesU[1][j], row1[j], 1e-6) << j;
}

TEST(SrcFilterTablesTest, DownInterpolatorPhasesAreUnitSumWithTheReferenceRow) {
  for (int q = 0; q < SRC_DOWN_PHASES; ++q) {
    double sum = 0;
    for (int j = 0; j < SRC_DOWN_TAPS; ++j) sum += SrcPhasesD[q][j];
    EXPECT_NEAR(sum, 1.0, 2e-5) << q;
    EXPECT_EQ(SrcPhasesD[q][22], 0.0f) << q;
    EXPECT_EQ(SrcPhasesD[q][23], 0.0f) << q;
  }
  EXPECT_EQ(SrcPhasesD[146][21], 0.0f);
  const double row0[SRC_DOWN_TAPS] = {8.4e-06,    -0.0001362, 0.0006689,  -0.0021753, 0.00553,    -0.0118127,
                                      0.0221088,  -0.0373994, 0.0590734,  -0.0921772, 0.171039,   0.927283,
                                      -0.0472934, 0.0008136,  0.0110975,  -0.0124419, 0.0098317,  -0.0063183,
                                      0.0033674,  -0.0014536, 0.0004729,  -9.44e-05,  0,          0};
  for (int j = 0; j < SRC_DOWN_TAPS; ++j) EXPECT_NEAR(SrcPhasesD[0][j], row0[j], 1e-6) << j;
}

}  // namespace
