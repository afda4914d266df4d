// Integer conversions at their edges (rounding, clipping, full scale),
// 24-bit packing, and interleaving.
#include "tests/support/sample_formats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ktest {
namespace {

struct QuantiseCase {
  double value;  // in units of the integer format's LSB at full scale 1.0
  int64_t expected16, expected24, expected32;
  bool clipped;
};

TEST(SampleFormatsTest, RoundsHalvesAwayAndClipsEveryWidth) {
  const QuantiseCase cases[] = {
      {0.5, 1, 1, 1, false},
      {-0.5, -1, -1, -1, false},
      {0.49, 0, 0, 0, false},
      {1e30, 32767, 8388607, 2147483647, true},
      {-1e30, -32768, -8388608, -2147483648LL, true},
  };
  for (const QuantiseCase& c : cases) {
    for (int bits : {16, 24, 32}) {
      const double lsb = std::ldexp(1.0, 1 - bits);
      const std::vector<double> in = {c.value * lsb};
      size_t clipped = 99;
      int64_t got = 0, expected = 0;
      if (bits == 16) {
        got = ToInt16(in, 1.0, &clipped)[0];
        expected = c.expected16;
      } else if (bits == 24) {
        got = ToInt24(in, 1.0, &clipped)[0];
        expected = c.expected24;
      } else {
        got = ToInt32(in, 1.0, &clipped)[0];
        expected = c.expected32;
      }
      EXPECT_EQ(got, expected) << c.value << " LSB at " << bits << " bits";
      EXPECT_EQ(clipped, c.clipped ? 1u : 0u) << c.value << " LSB at " << bits << " bits";
    }
  }
}

TEST(SampleFormatsTest, FullScaleEdgesAndNaN) {
  size_t clipped = 0;
  // +full scale is one LSB past the largest code; -full scale is the smallest.
  const std::vector<float> driver = {32768.0f, -32768.0f, 32767.0f, std::numeric_limits<float>::quiet_NaN()};
  EXPECT_EQ(ToInt16(driver, kDriverFullScale, &clipped), (std::vector<int16_t>{32767, -32768, 32767, 0}));
  EXPECT_EQ(clipped, 2u);
  EXPECT_EQ(ToInt24(std::vector<double>{1.0, -1.0}, 1.0, &clipped), (std::vector<int32_t>{8388607, -8388608}));
  EXPECT_EQ(clipped, 1u);
  // Integer to double and back is exact at the extremes of each width.
  const std::vector<int16_t> i16 = {-32768, -1, 0, 1, 32767};
  EXPECT_EQ(ToInt16(FromInt16(i16, kDriverFullScale), kDriverFullScale), i16);
  const std::vector<int32_t> i24 = {-8388608, -1, 0, 1, 8388607};
  EXPECT_EQ(ToInt24(FromInt24(i24)), i24);
  const std::vector<int32_t> i32 = {std::numeric_limits<int32_t>::min(), -1, 0, 1, std::numeric_limits<int32_t>::max()};
  EXPECT_EQ(ToInt32(FromInt32(i32)), i32);
  EXPECT_EQ(FromInt16(std::vector<int16_t>{-32768}, kDriverFullScale)[0], -32768.0);
  EXPECT_THROW(FromInt24(std::vector<int32_t>{8388608}), std::invalid_argument);
}

TEST(SampleFormatsTest, Int24PacksLittleEndianAndSignExtends) {
  const std::vector<int32_t> v = {-1, 0x123456, -8388608, 8388607};
  const std::vector<uint8_t> bytes = PackInt24(v);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0x56, 0x34, 0x12, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F}));
  EXPECT_EQ(UnpackInt24(bytes), v);
  EXPECT_THROW(UnpackInt24(std::vector<uint8_t>(4)), std::invalid_argument);
  EXPECT_THROW(PackInt24(std::vector<int32_t>{-8388609}), std::invalid_argument);
}

TEST(SampleFormatsTest, InterleaveAndDeinterleave) {
  const std::vector<std::vector<int>> planar = {{1, 2, 3}, {10, 20, 30}, {100, 200, 300}};
  const std::vector<int> interleaved = Interleave(planar);
  EXPECT_EQ(interleaved, (std::vector<int>{1, 10, 100, 2, 20, 200, 3, 30, 300}));
  EXPECT_EQ(Deinterleave(interleaved, 3), planar);
  EXPECT_THROW(Deinterleave(interleaved, 2), std::invalid_argument);
  EXPECT_THROW(Interleave(std::vector<std::vector<int>>{{1, 2}, {1}}), std::invalid_argument);
  EXPECT_EQ(ToDouble(ToFloat(std::vector<double>{0.25, -3.0})), (std::vector<double>{0.25, -3.0}));
}

}  // namespace
}  // namespace ktest
