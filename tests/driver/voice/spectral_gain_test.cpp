// The post-filters' estimators: the LSA gain against the exact formula, the
// MCRA noise tracker's start, floor and tracking speed, and the two-channel
// post-filter's transient decisions.
#include "driver/voice/spectral_gain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "driver/voice/echo_mcra_estimator.h"
#include "driver/voice/mcra_estimator.h"
#include "driver/voice/two_channel_post_filter.h"
#include "tests/support/kernel_fixture.h"

namespace {

using SpectralGainTest = ktest::KernelTest;
constexpr int kBins = 257;  // 32 ms at 16 kHz

// Exponential integral E1 by its series (small v) or continued fraction.
double ExpInt1(double v) {
  if (v < 1.0) {
    double sum = 0, term = 1;
    for (int k = 1; k < 60; ++k) {
      term *= -v / k;
      sum += term / k;
    }
    return -0.57721566490153286 - std::log(v) - sum;
  }
  double b = v + 1, c = 1e300, d = 1 / b, h = d;
  for (int i = 1; i < 200; ++i) {
    const double a = -static_cast<double>(i) * i;
    b += 2;
    d = 1 / (a * d + b);
    c = b + a / c;
    const double del = c * d;
    h *= del;
    if (std::fabs(del - 1) < 1e-15) break;
  }
  return h * std::exp(-v);
}

TEST_F(SpectralGainTest, LsaGainFollowsTheExactFormula) {
  // After a reset (G = 1, previous SNR 1) one update at a-posteriori SNR gamma
  // gives xi = 0.92 + 0.08 (gamma - 1) and the LSA gain of (xi, gamma).
  for (double gamma : {0.5, 1.0, 2.0, 4.0, 10.0, 30.0, 100.0, 1000.0}) {
    CSpectralGain estimator(32.0f, 16000);
    ASSERT_TRUE(estimator.IsValid());
    std::vector<float> noise(kBins, 1000.0f), power(kBins, static_cast<float>(1000.0 * gamma)), gains(kBins);
    estimator.Feed(noise.data(), nullptr);  // initialises the noise
    estimator.Feed(power.data(), nullptr);
    estimator.GetGains(gains.data());
    const double xi = 0.92 + 0.08 * std::max(gamma - 1.0, 0.0);
    const double v = xi / (1 + xi) * gamma;
    const double exact = std::max(xi / (1 + xi) * std::exp(0.5 * ExpInt1(v)), 0.1);
    EXPECT_NEAR(20 * std::log10(gains[40] / exact), 0.0, 0.5) << "gamma " << gamma;
  }
}

TEST_F(SpectralGainTest, McraStartsAtUnityAndSettlesAtTheFloorOnStationaryNoise) {
  CMcraEstimator estimator(32.0f, 16.0f, 16000, FALSE);
  ASSERT_TRUE(estimator.IsValid());
  std::vector<float> power(kBins, 5e5f), gains(kBins);
  estimator.Feed(power.data(), nullptr);
  estimator.GetGains(gains.data());
  for (float g : gains) ASSERT_EQ(g, 1.0f);
  // Constant power: gamma -> 1, xi -> 0, presence -> 0: G^p Gmin^(1-p) -> Gmin.
  for (int frame = 0; frame < 200; ++frame) estimator.Feed(power.data(), nullptr);
  estimator.GetGains(gains.data());
  for (int k = 0; k < kBins; ++k) ASSERT_NEAR(gains[static_cast<size_t>(k)], 0.1f, 0.002f) << k;
}

TEST_F(SpectralGainTest, McraNoiseFollowsStepsDownAtOnceAndStepsUpWithinTheMinimumWindow) {
  CMcraEstimator estimator(32.0f, 16.0f, 16000, FALSE);
  std::vector<float> quiet(kBins, 1e4f), loud(kBins, 1e6f);
  for (int frame = 0; frame < 150; ++frame) estimator.Feed(loud.data(), nullptr);
  EXPECT_NEAR(estimator.Noise()[60], 1e6f, 1e4f);
  int framesDown = 0;
  while (estimator.Noise()[60] > 2e4f && framesDown < 200) {
    estimator.Feed(quiet.data(), nullptr);
    ++framesDown;
  }
  EXPECT_LE(framesDown, 40);
  // A rise is taken for speech until the minimum window has moved past it:
  // noise follows only after up to U x V + V frames, and not within the
  // first sub-window.
  int framesUp = 0;
  while (estimator.Noise()[60] < 5e5f && framesUp < 400) {
    estimator.Feed(loud.data(), nullptr);
    ++framesUp;
  }
  EXPECT_GT(framesUp, 12);
  EXPECT_LE(framesUp, 96 + 12 + 20);
}

TEST_F(SpectralGainTest, EchoEstimatorCountsAShareOfTheEchoAsNoise) {
  CMcraEstimator plain(32.0f, 16.0f, 16000, FALSE);
  CEchoMcraEstimator echo(32.0f, 16.0f, 16000);
  std::vector<float> power(kBins, 1e4f), echoPower(kBins, 1e8f);
  for (int frame = 0; frame < 50; ++frame) {
    plain.Feed(power.data(), echoPower.data());
    echo.Feed(power.data(), echoPower.data());
  }
  // 0.001 x 1e8 = 1e5 added every frame to a recursion that keeps 0.85 of
  // the noise while speech is absent: 1e5 / 0.15 on top of plain MCRA.
  EXPECT_NEAR(echo.Noise()[30] - plain.Noise()[30], 1e5f / 0.15f, 1e4f);
}

TEST_F(SpectralGainTest, TwoChannelPostFilterTellsSpeechFromNoiseTransients) {
  // Bins 16..95 are the 500..3000 Hz band at 32 ms / 16 kHz. A rise in the
  // beam alone is speech (measure 1); the same rise in beam and reference is
  // noise (Omega = 1: measure (1 - 0.8) / (1.5 - 0.8)); with nothing rising
  // every bin stays at the speech-absent floor.
  struct Case {
    const char* what;
    float beamRise;
    float referenceRise;
    float measureLow, measureHigh;
  } cases[] = {
      {"speech", 30.0f, 1.0f, 1.0f, 1.0f},
      {"noise", 30.0f, 30.0f, 0.2f, 0.4f},
      {"stationary", 1.0f, 1.0f, 0.0f, 0.0f},
  };
  float gain[3] = {};
  for (int i = 0; i < 3; ++i) {
    const auto& c = cases[i];
    CTwoChannelPostFilter filter(32.0f, 16.0f, 16000);
    ASSERT_TRUE(filter.IsValid());
    filter.m_TransientThreshold = 0.04f;
    filter.m_OmegaLow = 0.8f;
    filter.m_OmegaHigh = 1.5f;
    std::vector<float> beam(kBins, 1e5f), reference(kBins, 1e5f), gains(kBins);
    for (int frame = 0; frame < 150; ++frame) {
      filter.Feed(beam.data(), reference.data());
      filter.GetGains(gains.data());
    }
    for (int k = 16; k < 96; ++k) {
      beam[static_cast<size_t>(k)] *= c.beamRise;
      reference[static_cast<size_t>(k)] *= c.referenceRise;
    }
    for (int frame = 0; frame < 4; ++frame) {
      filter.Feed(beam.data(), reference.data());
      filter.GetGains(gains.data());
    }
    EXPECT_GE(filter.TransientMeasure()[50], c.measureLow) << c.what;
    EXPECT_LE(filter.TransientMeasure()[50], c.measureHigh) << c.what;
    gain[i] = gains[50];
  }
  EXPECT_LT(gain[2], 0.12f);
  EXPECT_GT(gain[0], 0.3f);
}

}  // namespace
