// CVolumeFilter: gains measured on tones (the level conversion itself is the
// driver core's, tested there), mute, rounding and clipping per width, the
// record checks and the 50-block peak meter.
#include "driver/effects/stream_filters/volume_filter.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "tests/driver/effects/stream_filters/stream_filter_formats.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/signal_generators.h"
#include "tests/support/signal_meters.h"

namespace {

using filtertest::StereoFormat;

constexpr LONG kDb = 65536;  // one decibel in the filter's 16.16 levels

// Round half away from zero and clip, in double: the reference for 16 and 24 bits.
int32_t RoundClip(double y, int bits) {
  const double hi = std::ldexp(1.0, bits - 1) - 1, lo = -std::ldexp(1.0, bits - 1);
  if (y >= hi) return static_cast<int32_t>(hi);
  if (y <= lo) return static_cast<int32_t>(lo);
  return static_cast<int32_t>(y >= 0 ? std::floor(y + 0.5) : std::ceil(y - 0.5));
}

class VolumeFilterTest : public ktest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    ASSERT_EQ(CVolumeFilter::Create(&filter_, 16, nullptr), STATUS_SUCCESS);
  }
  void TearDown() override {
    if (filter_ != nullptr) filter_->Release();
    KernelTest::TearDown();
  }
  void SetLevels(LONG left, LONG right, ULONG width = 0) { ASSERT_EQ(filter_->SetValues(&left, &right, width), STATUS_SUCCESS); }
  SHORT Peak() {
    SHORT slots[2] = {-1, -1};
    EXPECT_EQ(filter_->Get(slots, sizeof(slots)), STATUS_SUCCESS);
    EXPECT_EQ(slots[0], slots[1]);
    return slots[0];
  }
  // A 16-bit stereo block whose largest magnitude is `peak`.
  void Block16(SHORT peak) {
    std::vector<SHORT> block = {0, 10, static_cast<SHORT>(-peak / 2), peak, 3, -3};
    ASSERT_EQ(filter_->Process(block.data(), 3), STATUS_SUCCESS);
  }
  IParameterBlock* filter_ = nullptr;
};

TEST_F(VolumeFilterTest, MeasuredGainsOfEachChannelAtEveryWidth) {
  const ktest::Signal tone = ktest::Sine(1000, 48000, 4800, 20000);
  for (const ULONG width : {16u, 24u, 32u}) {
    SetLevels(-6 * kDb, -20 * kDb - kDb / 2, width);
    const double scale = std::ldexp(1.0, static_cast<int>(width) - 16);
    std::vector<int32_t> samples(2 * tone.size());
    for (size_t i = 0; i < tone.size(); ++i) samples[2 * i] = samples[2 * i + 1] = static_cast<int32_t>(std::lround(tone[i] * scale));
    std::vector<uint8_t> bytes(samples.size() * width / 8);
    for (size_t i = 0; i < samples.size(); ++i) {
      for (ULONG b = 0; b < width / 8; ++b) bytes[i * width / 8 + b] = static_cast<uint8_t>(samples[i] >> (8 * b));
    }
    ASSERT_EQ(filter_->Process(bytes.data(), static_cast<ULONG>(tone.size())), STATUS_SUCCESS);
    ktest::Signal left(tone.size()), right(tone.size());
    for (size_t i = 0; i < tone.size(); ++i) {
      int32_t v[2];
      for (int c = 0; c < 2; ++c) {
        uint32_t u = 0;
        for (ULONG b = 0; b < width / 8; ++b) u |= static_cast<uint32_t>(bytes[(2 * i + c) * width / 8 + b]) << (8 * b);
        v[c] = static_cast<int32_t>(u << (32 - width)) >> (32 - width);
      }
      left[i] = v[0] / scale;
      right[i] = v[1] / scale;
    }
    EXPECT_NEAR(ktest::ToneLevelDb(left, 1000, 48000, 20000), -6.0, 0.02) << width << " bits";
    EXPECT_NEAR(ktest::ToneLevelDb(right, 1000, 48000, 20000), -20.5, 0.02) << width << " bits";
  }
}

TEST_F(VolumeFilterTest, MuteSilencesAndBoostsStayAtUnity) {
  // The hosts mute a channel with the most negative level.
  SetLevels(INT_MIN, 3 * kDb);
  std::vector<SHORT> block = {32767, 32767, -32768, -32768, 1, 1};
  ASSERT_EQ(filter_->Process(block.data(), 3), STATUS_SUCCESS);
  EXPECT_EQ(block, (std::vector<SHORT>{0, 32767, 0, -32768, 0, 1}));
  EXPECT_EQ(VolumeDbToLinear(3 * kDb), VolumeDbToLinear(0));
  EXPECT_FLOAT_EQ(VolumeDbToLinear(0), 0.9999848f);
}

TEST_F(VolumeFilterTest, SixteenBitsRoundHalfAwayFromZeroAndClip) {
  // With the creation gain of exactly 1.0 every sample passes unchanged.
  std::vector<SHORT> all(65536);
  for (int i = 0; i < 65536; ++i) all[i] = static_cast<SHORT>(i - 32768);
  std::vector<SHORT> copy = all;
  ASSERT_EQ(filter_->Process(copy.data(), 32768), STATUS_SUCCESS);
  EXPECT_EQ(copy, all);

  for (const LONG level : {LONG{0}, -6 * kDb, -6 * kDb - kDb / 3, -40 * kDb}) {
    SetLevels(level, level);
    const float gain = VolumeDbToLinear(level);
    std::vector<SHORT> in = {32767, -32768, 1, -1, 3, -3, 12345, -12345, 16383, -16384};
    std::vector<SHORT> out = in;
    ASSERT_EQ(filter_->Process(out.data(), static_cast<ULONG>(in.size() / 2)), STATUS_SUCCESS);
    for (size_t i = 0; i < in.size(); ++i) {
      EXPECT_EQ(out[i], RoundClip(static_cast<float>(in[i]) * gain, 16)) << in[i] << " at " << level / double(kDb) << " dB";
    }
  }
  // 0 dB (0.9999848): full scale stays full scale.
  SetLevels(0, 0);
  std::vector<SHORT> edge = {32767, -32768};
  filter_->Process(edge.data(), 1);
  EXPECT_EQ(edge, (std::vector<SHORT>{32767, -32768}));
  EXPECT_EQ(Peak(), 32767);
}

TEST_F(VolumeFilterTest, ThirtyTwoBitsTruncateAndClipSymmetrically) {
  SetLevels(-6 * kDb, -6 * kDb, 32);
  const float gain = VolumeDbToLinear(-6 * kDb);
  std::vector<LONG> samples = {3, -3, 1000001, -1000001};
  std::vector<LONG> out = samples;
  ASSERT_EQ(filter_->Process(out.data(), 2), STATUS_SUCCESS);
  for (size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(out[i], static_cast<LONG>(std::trunc(static_cast<double>(static_cast<float>(samples[i]) * gain))));
  }
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], -1);

  // At the creation gain the extremes clip to +-(2^31 - 1).
  IParameterBlock* unity = nullptr;
  ASSERT_EQ(CVolumeFilter::Create(&unity, 32, nullptr), STATUS_SUCCESS);
  std::vector<LONG> extremes = {INT_MAX, INT_MIN, 1 << 20, -(1 << 20)};
  ASSERT_EQ(unity->Process(extremes.data(), 2), STATUS_SUCCESS);
  EXPECT_EQ(extremes, (std::vector<LONG>{INT_MAX, -INT_MAX, 1 << 20, -(1 << 20)}));
  unity->Release();
}

TEST_F(VolumeFilterTest, TwentyFourBitPackedSamplesAreScaledToo) {
  SetLevels(-6 * kDb, 0, 24);
  const float gain = VolumeDbToLinear(-6 * kDb);
  const int32_t left[] = {8388607, -8388608, 5};
  std::vector<uint8_t> bytes;
  for (int32_t v : left) {
    for (int32_t s : {v, v}) {
      for (int b = 0; b < 3; ++b) bytes.push_back(static_cast<uint8_t>(s >> (8 * b)));
    }
  }
  ASSERT_EQ(filter_->Process(bytes.data(), 3), STATUS_SUCCESS);
  for (int i = 0; i < 3; ++i) {
    const uint8_t* p = &bytes[6 * i];
    const int32_t l = static_cast<int32_t>(static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) << 8) >> 8;
    EXPECT_EQ(l, RoundClip(static_cast<float>(left[i]) * gain, 24));
  }
  EXPECT_EQ(Peak(), 32767);  // the right channel at 0 dB reached full scale
}

TEST_F(VolumeFilterTest, SetTakesTheStreamWidthFromASixteenByteRecord) {
  PCMWAVEFORMAT format = StereoFormat(32);
  EXPECT_EQ(filter_->Set(&format, 15), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(filter_->Set(&format, 17), STATUS_UNSUCCESSFUL);
  // Still 16 bits: a 32-bit word is two 16-bit samples here.
  SetLevels(-6 * kDb, -6 * kDb);
  std::vector<SHORT> probe = {1000, 1000};
  filter_->Process(probe.data(), 1);
  EXPECT_EQ(probe[0], 501);

  ASSERT_EQ(filter_->Set(&format, 16), STATUS_SUCCESS);
  std::vector<LONG> wide = {1 << 24, -(1 << 24)};
  filter_->Process(wide.data(), 1);
  EXPECT_NEAR(wide[0], (1 << 24) * 0.50118, 200);

  // A width the filter cannot scale is refused, and the stream passes untouched.
  format = StereoFormat(8);
  EXPECT_EQ(filter_->Set(&format, 16), STATUS_INVALID_PARAMETER);
  std::vector<SHORT> untouched = {1000, -1000};
  filter_->Process(untouched.data(), 1);
  EXPECT_EQ(untouched, (std::vector<SHORT>{1000, -1000}));
  EXPECT_EQ(filter_->Set(nullptr, 16), STATUS_INVALID_PARAMETER);
}

TEST_F(VolumeFilterTest, CreateAndSetGainsTakeOnlyWidthsTheFilterHandles) {
  IParameterBlock* other = reinterpret_cast<IParameterBlock*>(0x1);
  EXPECT_EQ(CVolumeFilter::Create(&other, 20, nullptr), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(CVolumeFilter::Create(&other, 0, nullptr), STATUS_INVALID_PARAMETER);

  // A null level keeps that channel; a width argument of 0 keeps the width.
  LONG left = -6 * kDb;
  ASSERT_EQ(filter_->SetValues(&left, nullptr, 0), STATUS_SUCCESS);
  std::vector<SHORT> block = {1000, 1000};
  filter_->Process(block.data(), 1);
  EXPECT_EQ(block, (std::vector<SHORT>{501, 1000}));
}

TEST_F(VolumeFilterTest, PeakMeterHoldsTheLargestOfTheLastFiftyBlocks) {
  EXPECT_EQ(Peak(), 0);
  Block16(1000);
  Block16(20000);
  Block16(300);
  EXPECT_EQ(Peak(), 20000);  // the other 47 entries are still 0
  for (int i = 0; i < 47; ++i) Block16(500);
  EXPECT_EQ(Peak(), 20000);  // 50 blocks: the 20000 is the second oldest
  Block16(500);
  EXPECT_EQ(Peak(), 20000);  // the 1000 went
  Block16(500);
  EXPECT_EQ(Peak(), 500);  // and now the 20000

  // Empty blocks count as blocks with no level.
  for (int i = 0; i < 50; ++i) ASSERT_EQ(filter_->Process(nullptr, 0), STATUS_SUCCESS);
  EXPECT_EQ(Peak(), 0);

  // The meter reads the output, after the gain.
  SetLevels(-6 * kDb, -6 * kDb);
  Block16(20000);
  EXPECT_EQ(Peak(), RoundClip(20000.0f * VolumeDbToLinear(-6 * kDb), 16));
  EXPECT_EQ(filter_->Reset(), STATUS_SUCCESS);
  EXPECT_EQ(Peak(), 0);

  SHORT small[1];
  EXPECT_EQ(filter_->Get(small, sizeof(small)), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(filter_->Get(nullptr, 4), STATUS_INVALID_PARAMETER);
}

TEST_F(VolumeFilterTest, PeaksOfEveryWidthReadOnTheSixteenBitScale) {
  // A full-scale negative sample is the loudest 16-bit peak there is.
  std::vector<SHORT> negative = {-32768, 0};
  filter_->Process(negative.data(), 1);
  EXPECT_EQ(Peak(), 32767);
  filter_->Reset();

  PCMWAVEFORMAT format = StereoFormat(32);
  ASSERT_EQ(filter_->Set(&format, sizeof(format)), STATUS_SUCCESS);
  std::vector<LONG> wide = {0x40000000, -5};
  filter_->Process(wide.data(), 1);
  EXPECT_EQ(Peak(), 16384);

  format = StereoFormat(24);
  ASSERT_EQ(filter_->Set(&format, sizeof(format)), STATUS_SUCCESS);  // Set clears the meter
  EXPECT_EQ(Peak(), 0);
  const uint8_t packed[6] = {0x00, 0x00, 0xC0, 0x00, 0x10, 0x00};  // -4194304, 4096
  std::vector<uint8_t> bytes(packed, packed + 6);
  filter_->Process(bytes.data(), 1);
  EXPECT_EQ(Peak(), 16384);
}

}  // namespace
