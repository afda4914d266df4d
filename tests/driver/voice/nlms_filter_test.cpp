// The NLMS filter as an adaptive system identifier: convergence on a known
// path, gating by the weights, its clamps, and the divergence reset.
#include "driver/voice/nlms_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/driver/voice/voice_signal_lab.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/signal_generators.h"

#include <ksim/pool.h>

namespace {

using NlmsFilterTest = ktest::KernelTest;

// Runs x through the unknown path h (plus a little noise) and the filter, hop by hop.
void Identify(CNlmsFilter& filter, const std::vector<double>& h, size_t samples, uint32_t seed, double noiseRms,
              std::vector<float>* errorOut = nullptr) {
  const auto x = vlab::ToFloats(ktest::WhiteNoise(samples, 3000.0, seed));
  auto d = vlab::Convolve(vlab::ToDoubles(x), h);
  const auto noise = ktest::WhiteNoise(samples, noiseRms, seed + 100);
  for (size_t i = 0; i < samples; ++i) d[i] += noise[i];
  const auto df = vlab::ToFloats(d);
  const int b = filter.BlockLength();
  std::vector<float> e(samples), y(samples);
  for (size_t start = 0; start + static_cast<size_t>(b) <= samples; start += static_cast<size_t>(b)) {
    filter.Process(x.data() + start, df.data() + start, e.data() + start, y.data() + start, b);
  }
  if (errorOut != nullptr) *errorOut = e;
}

double MisalignmentDb(const CNlmsFilter& filter, const std::vector<double>& h) {
  double error = 0, reference = 0;
  for (int k = 0; k < filter.TapCount(); ++k) {
    const double target = k < static_cast<int>(h.size()) ? h[static_cast<size_t>(k)] : 0.0;
    error += (filter.Coefficients()[k] - target) * (filter.Coefficients()[k] - target);
    reference += target * target;
  }
  return 10.0 * std::log10(error / reference);
}

TEST_F(NlmsFilterTest, IdentifiesARandomFirPath) {
  // 64 taps at 16 kHz = 4 ms; the path is a random 64-tap FIR.
  CNlmsFilter filter(16000, 4.0f, 16.0f, 32768.0f);
  ASSERT_TRUE(filter.IsValid());
  ASSERT_EQ(filter.TapCount(), 64);
  for (auto step : {std::pair{0.4f, 5.0f}, std::pair{0.7f, 0.75f}}) {
    filter.Reset();
    filter.SetStep(step.first, step.second);
    const auto h = ktest::WhiteNoise(64, 0.2, 11);
    std::vector<float> e;
    Identify(filter, h, 32000, 5, 3.0, &e);  // noise 60 dB below the input
    EXPECT_LT(MisalignmentDb(filter, h), -25.0) << "step " << step.first;
    // The error has fallen to the noise floor (a-posteriori values, so below it).
    const auto ed = vlab::ToDoubles(e);
    EXPECT_LT(std::sqrt(vlab::Energy(ed, 28000, 32000) / 4000.0), 6.0);
  }
}

// Tap counts that fill the filter's partial sums exactly and that leave a
// remainder: the filter still identifies the path, and every output is the
// a-posteriori one, the new coefficients applied to the newest L inputs.
TEST_F(NlmsFilterTest, OutputsAreTheNewCoefficientsFilterAtAnyLength) {
  for (float ms : {4.0f, 4.8125f, 0.0625f}) {  // 64, 77 and 1 taps
    CNlmsFilter filter(16000, ms, 16.0f, 32768.0f);
    filter.SetStep(0.4f, 5.0f);
    const int taps = filter.TapCount();
    SCOPED_TRACE(taps);
    const auto h = ktest::WhiteNoise(static_cast<size_t>(taps), 0.2, 13);
    Identify(filter, h, 24000, 9, 0.0);
    if (taps > 1) {
      EXPECT_LT(MisalignmentDb(filter, h), -25.0);
    }

    const auto x = vlab::ToFloats(ktest::WhiteNoise(256, 3000.0, 21));
    std::vector<float> d(256, 500.0f), e(256), y(256);
    filter.Process(x.data(), d.data(), e.data(), y.data(), 256);
    double expected = 0, scale = 0;
    for (int k = 0; k < taps; ++k) {
      expected += static_cast<double>(filter.Coefficients()[k]) * x[255 - k];
      scale += std::fabs(static_cast<double>(filter.Coefficients()[k]) * x[255 - k]);
    }
    EXPECT_NEAR(y[255], expected, 1e-5 * scale);
    EXPECT_EQ(e[255], d[255] - y[255]);
  }
}

TEST_F(NlmsFilterTest, ZeroWeightsFreezeTheCoefficients) {
  CNlmsFilter filter(16000, 4.0f, 16.0f, 32768.0f);
  filter.SetStep(0.4f, 5.0f);
  const auto h = ktest::WhiteNoise(64, 0.2, 12);
  Identify(filter, h, 8000, 6, 0.0);
  const std::vector<float> learned(filter.Coefficients(), filter.Coefficients() + 64);
  ASSERT_GT(std::fabs(learned[3]), 0.0f);
  const LONG counter = filter.AdaptationCounter();
  float* weights = filter.Weights();
  std::vector<float> x(256, 1000.0f), d(256, 5000.0f), e(256), y(256);
  for (int i = 0; i < 256; ++i) weights[i] = (i % 2) ? 0.0f : 1e-6f;  // at or below the gate
  filter.Process(x.data(), d.data(), e.data(), y.data(), 256);
  EXPECT_EQ(std::vector<float>(filter.Coefficients(), filter.Coefficients() + 64), learned);
  EXPECT_EQ(filter.AdaptationCounter(), counter);
  for (int i = 0; i < 256; ++i) ASSERT_FLOAT_EQ(e[i], d[i] - y[i]);

  // A fresh filter with weight 0 passes d unchanged as the error.
  CNlmsFilter fresh(16000, 4.0f, 16.0f, 32768.0f);
  fresh.SetStep(0.4f, 5.0f);
  for (int i = 0; i < 256; ++i) fresh.Weights()[i] = 0.0f;
  fresh.Process(x.data(), d.data(), e.data(), y.data(), 256);
  EXPECT_EQ(e, d);
}

TEST_F(NlmsFilterTest, LengthStepAndSmoothingAreClamped) {
  struct Case {
    ULONG rate;
    float ms;
    int taps;
    double lambda;
  } cases[] = {
      {16000, 32.0f, 512, std::exp(-1.0 / 512.0)},
      {16000, 6.0f, 96, std::exp(-1000.0 / (16000.0 * 20.0))},   // 6 ms uses T = 20 ms
      {8000, 32.0f, 256, std::exp(-1.0 / 256.0)},
      {16000, 100.0f, 1024, std::exp(-1000.0 / (16000.0 * 64.0))},  // cut to 1024 taps, T = 64 ms
  };
  for (const auto& c : cases) {
    CNlmsFilter filter(c.rate, c.ms, 16.0f, 32768.0f);
    EXPECT_EQ(filter.TapCount(), c.taps) << c.ms;
    filter.SetStep(0.4f, 5.0f);
    EXPECT_NEAR(filter.Lambda(), c.lambda, 1e-6) << c.ms;
    EXPECT_FLOAT_EQ(filter.Step(), 0.4f / static_cast<float>(c.taps)) << c.ms;
  }
  CNlmsFilter shortFilter(16000, 2.0f, 16.0f, 32768.0f);
  shortFilter.SetStep(0.7f, 0.75f);
  EXPECT_FLOAT_EQ(shortFilter.Step(), 0.01f);  // 0.7 / 32 would be larger
}

TEST_F(NlmsFilterTest, DivergenceCheckResetsOnlyALateHeavyFilter) {
  // The same 64-tap filter identifies an early path and a late one.
  auto early = std::vector<double>(64, 0.0);
  early[2] = 0.8;
  early[5] = -0.3;
  auto late = std::vector<double>(64, 0.0);
  late[50] = 0.8;
  {
    CNlmsFilter filter(16000, 4.0f, 16.0f, 32768.0f);
    filter.SetStep(0.4f, 5.0f);
    Identify(filter, early, 16384, 7, 0.0);
    ASSERT_GE(filter.AdaptationCounter(), 32000);
    filter.CheckDivergence(32000, 16000);
    EXPECT_EQ(filter.AdaptationCounter(), 16000);
    EXPECT_NEAR(filter.Coefficients()[2], 0.8f, 0.01f);
  }
  {
    CNlmsFilter filter(16000, 4.0f, 16.0f, 32768.0f);
    filter.SetStep(0.4f, 5.0f);
    Identify(filter, late, 16384, 8, 0.0);
    filter.CheckDivergence(1 << 30, 0);  // below the threshold: nothing happens
    EXPECT_NEAR(filter.Coefficients()[50], 0.8f, 0.01f);
    filter.CheckDivergence(32000, 16000);
    EXPECT_EQ(filter.AdaptationCounter(), 0);
    for (int k = 0; k < 64; ++k) ASSERT_EQ(filter.Coefficients()[k], 0.0f) << k;
  }
}

TEST_F(NlmsFilterTest, AFailedAllocationLeavesAnInvalidFilter) {
  ksim::FailAllocationsWithTag(kVoiceCorePoolTag, 1);
  CNlmsFilter filter(16000, 32.0f, 16.0f, 32768.0f);
  ksim::ClearPoolFaults();
  EXPECT_FALSE(filter.IsValid());
  std::vector<float> x(256, 1.0f), d(256, 2.0f), e(256, -7.0f), y(256);
  filter.Process(x.data(), d.data(), e.data(), y.data(), 256);  // refused
  EXPECT_EQ(e[0], -7.0f);
}

}  // namespace
