// CDither16 measured: the requantisation error is carried from the last
// sample of each call into the next (any block length), its level and
// spectrum match triangular dither with first-order error feedback, draws
// come two per sample from the seeded C runtime generator, and the outputs
// stay whole 16-bit values for any input. Also: the rate-step and dither
// objects come from the engine's pool.
#include "driver/effects/rate/dither16.h"

#include <ksim/pool.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "driver/effects/rate/decimator6.h"
#include "driver/effects/rate/interpolator4x.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/signal_meters.h"
#include "tests/support/spectrum.h"

namespace {

class Dither16Test : public ktest::KernelTest {};

// Input samples on the 24-bit grid (k / 256), so the only error is the dither's.
std::vector<float> GridNoise(size_t n, double peak, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<float> x(n);
  const int32_t range = static_cast<int32_t>(peak * 256);
  for (float& v : x) v = static_cast<float>(static_cast<int32_t>(rng() % (2 * range + 1)) - range) / 256.0f;
  return x;
}

// Dithers `x` in calls of the given lengths, repeated in turn.
std::vector<float> DitherInCalls(CDither16& dither, const std::vector<float>& x, const std::vector<ULONG>& lengths) {
  std::vector<float> out(x.size());
  size_t at = 0;
  for (size_t call = 0; at < x.size(); ++call) {
    ULONG n = static_cast<ULONG>(std::min<size_t>(lengths[call % lengths.size()], x.size() - at));
    dither.Process(x.data() + at, out.data() + at, n);
    at += n;
  }
  return out;
}

TEST_F(Dither16Test, ErrorIsCarriedFromTheLastSampleOfEveryCall) {
  // With the error fed back, the output's running sum stays within two steps
  // of the input's: each sample's error is taken out of the next one, also
  // across calls. Block lengths of 8000 Hz (21, 22), 48000 Hz (128) and the
  // highest rates (512) output.
  for (const std::vector<ULONG>& lengths :
       {std::vector<ULONG>{128}, std::vector<ULONG>{21, 21, 22}, std::vector<ULONG>{512}, std::vector<ULONG>{1, 300, 7}}) {
    srand(4242);
    CDither16 dither;
    std::vector<float> x = GridNoise(40000, 3000, 5);
    std::vector<float> y = DitherInCalls(dither, x, lengths);
    double drift = 0;
    double worst = 0;
    for (size_t i = 0; i < x.size(); ++i) {
      drift += static_cast<double>(y[i]) - static_cast<double>(x[i]);
      worst = std::max(worst, std::abs(drift));
    }
    EXPECT_LT(worst, 2.0) << "calls of " << lengths[0] << "...";
  }
}

TEST_F(Dither16Test, SilenceComesOutAsOneStepNoise) {
  srand(1);
  CDither16 dither;
  std::vector<float> zeros(128, 0.0f), out(128);
  size_t nonZero = 0;
  for (int block = 0; block < 50; ++block) {
    dither.Process(zeros.data(), out.data(), 128);
    for (float v : out) {
      ASSERT_TRUE(v == -1.0f || v == 0.0f || v == 1.0f) << v;
      nonZero += v != 0.0f;
    }
  }
  EXPECT_GT(nonZero, 50u * 128 / 4);
}

// Variance of the triangular draw d = (a + b - 32767) >> 8 over all pairs.
double DrawVariance() {
  double sum = 0, sumSquares = 0, count = 0;
  for (int32_t s = 0; s <= 65534; ++s) {
    const double pairs = std::min(s, 65534 - s) + 1;
    const double d = (s - 32767) >> 8;
    sum += pairs * d;
    sumSquares += pairs * d * d;
    count += pairs;
  }
  const double mean = sum / count;
  return sumSquares / count - mean * mean;
}

TEST_F(Dither16Test, ErrorIsTriangularDitherShapedByFirstOrderFeedback) {
  constexpr size_t kSamples = 65536;
  constexpr double kRate = 48000;
  srand(777);
  CDither16 dither;
  std::vector<float> x = GridNoise(kSamples, 8000, 9);
  std::vector<float> y = DitherInCalls(dither, x, {128});
  std::vector<double> error(kSamples);
  double largest = 0;
  for (size_t i = 0; i < kSamples; ++i) {
    error[i] = static_cast<double>(y[i]) - static_cast<double>(x[i]);
    largest = std::max(largest, std::abs(error[i]));
  }
  // The fed-back error is the draw less the rounding (uniform over a step):
  // e = d - r, variance var(d) + (256^2 - 1) / 12 at 24-bit scale. The output
  // error is e[n] - e[n-1], with power density 4 sin^2(w/2) var(e).
  const double variance = (DrawVariance() + (256.0 * 256.0 - 1) / 12) / 65536.0;  // in 16-bit steps
  auto shapedPower = [&](double loHz, double hiHz) {
    const double w1 = 2 * std::numbers::pi * loHz / kRate, w2 = 2 * std::numbers::pi * hiHz / kRate;
    return variance / std::numbers::pi * (2 * (w2 - w1) - 2 * (std::sin(w2) - std::sin(w1)));
  };
  EXPECT_LT(largest, 510.0 / 256.0 + 1e-9);
  EXPECT_NEAR(ktest::Rms(error) * ktest::Rms(error) / (2 * variance), 1.0, 0.03);

  ktest::Spectrum s = ktest::MagnitudeSpectrum(error, kRate, ktest::Window::kBlackmanHarris);
  const double low = ktest::BandPower(s, 0, kRate / 128);
  const double high = ktest::BandPower(s, kRate / 4, kRate / 2);
  EXPECT_NEAR(high / shapedPower(kRate / 4, kRate / 2), 1.0, 0.05);
  // Below 375 Hz the shaped noise is 40 dB under the level white noise of the
  // same power would have there; allow a factor of two on the estimate.
  EXPECT_LT(low, 2 * shapedPower(0, kRate / 128));
  RecordProperty("noise_power_steps2", std::to_string(ktest::Rms(error) * ktest::Rms(error)));
  RecordProperty("low_band_db_below_white",
                 std::to_string(10 * std::log10((2 * variance / 64) / low)));
}

TEST_F(Dither16Test, DrawsTwoNumbersPerSampleFromTheSeededGenerator) {
  std::vector<float> x = GridNoise(661, 100, 3);
  std::vector<float> first, second;
  for (std::vector<float>* out : {&first, &second}) {
    srand(31337);
    CDither16 dither;
    *out = DitherInCalls(dither, x, {21, 128, 512});
  }
  EXPECT_EQ(first, second);
  // The generator moved on by exactly 2 x 661 draws.
  const int next = rand();
  srand(31337);
  for (size_t i = 0; i < 2 * x.size(); ++i) rand();
  EXPECT_EQ(next, rand());

  srand(31338);
  CDither16 other;
  EXPECT_NE(DitherInCalls(other, x, {128}), first);
}

TEST_F(Dither16Test, OutputIsAlwaysAWhole16BitValue) {
  struct Case {
    float input;
    float low;
    float high;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {32767.9f, 32766, 32767},  {32767.0f, 32766, 32767},   {40000.0f, 32767, 32767},  {1e30f, 32767, 32767},
      {inf, 32767, 32767},       {-32768.0f, -32768, -32767}, {-40000.0f, -32768, -32768}, {-1e30f, -32768, -32768},
      {-inf, -32768, -32768},    {std::nanf(""), -1, 1},      {0.25f, -1, 2},
  };
  srand(5);
  CDither16 dither;
  for (const Case& c : cases) {
    std::vector<float> in(64, c.input), out(64);
    dither.Process(in.data(), out.data(), 64);
    for (float v : out) {
      EXPECT_EQ(v, std::trunc(v));
      EXPECT_GE(v, c.low) << c.input;
      EXPECT_LE(v, c.high) << c.input;
    }
  }
}

TEST_F(Dither16Test, ACallNeverGoesBeyond512Samples) {
  srand(2);
  CDither16 dither;
  std::vector<float> in(600, 100.0f), out(600, -7.0f);
  dither.Process(in.data(), out.data(), 600);
  for (size_t i = 512; i < out.size(); ++i) EXPECT_EQ(out[i], -7.0f);
  const std::vector<float> before = out;
  const LONG carried = dither.CarriedError();
  dither.Process(in.data(), out.data(), 0);
  EXPECT_EQ(out, before);
  EXPECT_EQ(dither.CarriedError(), carried);
}

TEST_F(Dither16Test, RateStepAndDitherObjectsComeFromTheEnginePool) {
  const ULONG tag = ksim::PoolTagFromName("Wdm ");
  const uint64_t mark = ksim::PoolMark();
  {
    std::unique_ptr<CDither16> dither(new CDither16);
    std::unique_ptr<CDecimator6> down(new CDecimator6);
    std::unique_ptr<CInterpolator4x> up(new CInterpolator4x);
    ASSERT_TRUE(dither && down && up);
    EXPECT_EQ(ksim::LivePoolBlocksWithTag(tag, mark), 3u);
    EXPECT_EQ(dither->CarriedError(), 0);
  }
  EXPECT_EQ(ksim::LivePoolBlocksWithTag(tag, mark), 0u);
  ksim::FailAllocationsWithTag(tag, 3);
  EXPECT_EQ(new CDither16, nullptr);
  EXPECT_EQ(new CDecimator6, nullptr);
  EXPECT_EQ(new CInterpolator4x, nullptr);
}

}  // namespace
