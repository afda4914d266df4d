// CDcBlocker: measured as a filter (step decay, DC removed, frequency
// response against its first-order transfer function), plus rounding,
// clipping, the record checks and Reset.
#include "driver/effects/stream_filters/dc_blocker.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "tests/support/block_response.h"
#include "tests/driver/effects/stream_filters/stream_filter_formats.h"
#include "tests/support/kernel_fixture.h"

namespace {

using filtertest::StereoFormat;

// |H(f)| of y[n] = a (x[n] - x[n-1]) + b y[n-1], the filter the blocker must be.
double ReferenceGainDb(double hz, double rate) {
  const double a = 0.999529, b = 0.99905795;
  const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * hz / rate);
  return 20 * std::log10(std::abs(a * (1.0 - z1) / (1.0 - b * z1)));
}

class DcBlockerTest : public ktest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    ASSERT_EQ(CDcBlocker::Create(&filter_, nullptr), STATUS_SUCCESS);
  }
  void TearDown() override {
    if (filter_ != nullptr) filter_->Release();
    KernelTest::TearDown();
  }
  void SetWidth(WORD bits) {
    PCMWAVEFORMAT format = StereoFormat(bits);
    ASSERT_EQ(filter_->Set(&format, sizeof(format)), STATUS_SUCCESS);
  }
  // `frames` frames of the constant `left` (right channel 0) at 16 bits.
  std::vector<SHORT> Constant16(SHORT left, size_t frames) {
    std::vector<SHORT> block(2 * frames, 0);
    for (size_t i = 0; i < frames; ++i) block[2 * i] = left;
    EXPECT_EQ(filter_->Process(block.data(), static_cast<ULONG>(frames)), STATUS_SUCCESS);
    return block;
  }
  IParameterBlock* filter_ = nullptr;
};

TEST_F(DcBlockerTest, WithoutAFormatTheStreamPassesUntouched) {
  std::vector<SHORT> block = {1000, -1000, 1000, -1000};
  ASSERT_EQ(filter_->Process(block.data(), 2), STATUS_SUCCESS);
  EXPECT_EQ(block, (std::vector<SHORT>{1000, -1000, 1000, -1000}));

  PCMWAVEFORMAT format = StereoFormat(16);
  EXPECT_EQ(filter_->Set(&format, 15), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(filter_->Set(&format, 17), STATUS_UNSUCCESSFUL);
  filter_->Process(block.data(), 2);
  EXPECT_EQ(block, (std::vector<SHORT>{1000, -1000, 1000, -1000}));

  // A width it cannot filter is refused and still leaves the data alone.
  format = StereoFormat(8);
  EXPECT_EQ(filter_->Set(&format, sizeof(format)), STATUS_INVALID_PARAMETER);
  filter_->Process(block.data(), 2);
  EXPECT_EQ(block, (std::vector<SHORT>{1000, -1000, 1000, -1000}));
}

TEST_F(DcBlockerTest, ADcStepDecaysAtThePoleRateAndIsRemoved) {
  SetWidth(16);
  const std::vector<SHORT> out = Constant16(1000, 12000);
  EXPECT_EQ(out[0], 1000);  // 1000 x 0.999529 rounds to 1000
  for (size_t n = 0; n < 12000; n += 250) {
    EXPECT_NEAR(out[2 * n], 1000 * 0.999529 * std::pow(0.99905795, static_cast<double>(n)), 0.5) << "frame " << n;
    EXPECT_EQ(out[2 * n + 1], 0) << "the other channel stays silent";
  }
  // After 10000 frames (about 0.2 s) nothing of the step is left.
  for (size_t n = 10000; n < 12000; ++n) ASSERT_EQ(out[2 * n], 0) << "frame " << n;

  // At 32 bits the decay rate itself can be read: b^1000 between frames 1000 apart.
  IParameterBlock* wide = nullptr;
  ASSERT_EQ(CDcBlocker::Create(&wide, nullptr), STATUS_SUCCESS);
  PCMWAVEFORMAT format = StereoFormat(32);
  ASSERT_EQ(wide->Set(&format, sizeof(format)), STATUS_SUCCESS);
  std::vector<LONG> step(2 * 3000, 1 << 28);
  ASSERT_EQ(wide->Process(step.data(), 3000), STATUS_SUCCESS);
  EXPECT_NEAR(static_cast<double>(step[2 * 2500]) / step[2 * 1500], std::pow(0.99905795, 1000.0), 1e-5);
  wide->Release();
}

TEST_F(DcBlockerTest, MeasuredResponseIsTheFirstOrderHighPass) {
  SetWidth(32);
  ktest::BlockProcessor process = [this](std::span<const std::span<float>> ch) {
    std::vector<LONG> block(2 * ch[0].size());
    for (size_t i = 0; i < ch[0].size(); ++i) {
      for (int c = 0; c < 2; ++c) block[2 * i + c] = static_cast<LONG>(std::lround(ch[c][i] * 65536.0));
    }
    filter_->Process(block.data(), static_cast<ULONG>(ch[0].size()));
    for (size_t i = 0; i < ch[0].size(); ++i) {
      for (int c = 0; c < 2; ++c) ch[c][i] = static_cast<float>(block[2 * i + c] / 65536.0);
    }
  };
  const double frequencies[] = {3, 5, 7.2, 10, 20, 50, 200, 1000, 10000, 20000};
  ktest::ResponseOptions options;
  options.channels = 2;
  options.amplitude = 16384;
  options.settleSeconds = 0.3;
  const auto response = ktest::MeasureResponse(process, frequencies, options);
  for (int c = 0; c < 2; ++c) {
    for (const ktest::ResponsePoint& point : response[c]) {
      EXPECT_NEAR(point.gainDb, ReferenceGainDb(point.frequencyHz, 48000), 0.02) << point.frequencyHz << " Hz";
      if (point.frequencyHz >= 200) {
        EXPECT_NEAR(point.gainDb, 0.0, 0.01) << "flat from 200 Hz";
      }
    }
    // The -3 dB corner lies at about (1 - pole) x rate / 2 pi = 7.2 Hz.
    EXPECT_NEAR(response[c][2].gainDb, -3.0, 0.1);
  }
}

TEST_F(DcBlockerTest, OutputsRoundHalfAwayAndClipAtEachWidth) {
  SetWidth(16);
  // From the most negative to the most positive sample: the step clips.
  std::vector<SHORT> edge = {-32768, 32767, 32767, -32768};
  filter_->Process(edge.data(), 2);
  EXPECT_EQ(edge[0], -32753);  // -32768 x 0.999529 = -32752.57 rounds away from zero
  EXPECT_EQ(edge[2], 32767);
  EXPECT_EQ(edge[3], -32768);

  IParameterBlock* wide = nullptr;
  ASSERT_EQ(CDcBlocker::Create(&wide, nullptr), STATUS_SUCCESS);
  PCMWAVEFORMAT format = StereoFormat(32);
  ASSERT_EQ(wide->Set(&format, sizeof(format)), STATUS_SUCCESS);
  std::vector<LONG> big = {-INT_MAX, INT_MAX, INT_MAX, -INT_MAX - 1};
  wide->Process(big.data(), 2);
  EXPECT_EQ(big[2], INT_MAX);
  EXPECT_EQ(big[3], -INT_MAX);  // symmetric limit
  wide->Release();

  SetWidth(24);
  const uint8_t constant[6] = {0x00, 0x00, 0x10, 0x00, 0x00, 0xF0};  // 1048576, -1048576
  std::vector<uint8_t> packed;
  for (int i = 0; i < 4000; ++i) packed.insert(packed.end(), constant, constant + 6);
  filter_->Process(packed.data(), 4000);
  auto sample = [&](size_t i) {
    return static_cast<int32_t>(static_cast<uint32_t>(packed[3 * i] | packed[3 * i + 1] << 8 | packed[3 * i + 2] << 16)
                                << 8) >> 8;
  };
  EXPECT_EQ(sample(0), static_cast<int32_t>(std::lround(1048576 * 0.999529)));
  EXPECT_EQ(sample(1), -sample(0));
  EXPECT_NEAR(sample(2 * 3999), 1048576 * 0.999529 * std::pow(0.99905795, 3999.0), 1.0);
}

TEST_F(DcBlockerTest, ResetAndSetStartTheFilterAfresh) {
  SetWidth(16);
  Constant16(1000, 20000);  // settled: the DC is gone
  EXPECT_EQ(Constant16(1000, 1)[0], 0);
  ASSERT_EQ(filter_->Reset(), STATUS_SUCCESS);
  EXPECT_EQ(Constant16(1000, 1)[0], 1000);  // a fresh step again
  Constant16(1000, 20000);
  SetWidth(16);
  EXPECT_EQ(Constant16(1000, 1)[0], 1000);
}

}  // namespace
