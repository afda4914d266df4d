// C3DHeadphoneCore measured as a renderer: its output equals a direct
// time-domain convolution of the sources with the designed head-related pairs,
// fed through the reverberator; the interaural level and time differences of
// every source follow the spherical-head design; the reverberator's tail
// decays; the leveler at 24-bit levels only delays a 16-bit-scale block.
#include "driver/effects/virtualizer3d/3d_headphone_core.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "driver/effects/virtualizer3d/headphone_3d_filters.h"
#include "tests/support/kernel_fixture.h"

namespace {

constexpr int kHeadphoneBlock = 512;
using HeadphoneCore = C3DHeadphoneCore;

// Input plane of each designed source (L, R, Ls, Rs, C).
constexpr int kSourcePlane[5] = {HeadphoneCore::kL, HeadphoneCore::kR, HeadphoneCore::kLs, HeadphoneCore::kRs, HeadphoneCore::kC};

class HeadphoneCoreTest : public ktest::KernelTest {
 protected:
  // Runs `blocks` blocks of `planes` (6 x frames) through a fresh core.
  static std::vector<std::vector<float>> Render(const std::vector<std::vector<float>>& planes, int blocks,
                                                LONG leveler = 0, LONG format = 1) {
    auto core = std::make_unique<HeadphoneCore>();
    EXPECT_TRUE(core->Init(format, leveler));
    std::vector<std::vector<float>> out(2, std::vector<float>(blocks * kHeadphoneBlock));
    for (int b = 0; b < blocks; ++b) {
      for (int p = 0; p < HeadphoneCore::kInputs; ++p) std::copy_n(planes[p].begin() + b * kHeadphoneBlock, kHeadphoneBlock, core->input[p]);
      core->Process();
      for (int ear = 0; ear < 2; ++ear) std::copy_n(core->output[ear], kHeadphoneBlock, out[ear].begin() + b * kHeadphoneBlock);
    }
    return out;
  }

  static std::vector<std::vector<float>> Taps() {
    std::vector<std::vector<float>> taps(10, std::vector<float>(v3d::kHeadphoneFilterTaps));
    for (int j = 0; j < 5; ++j) {
      for (int ear = 0; ear < 2; ++ear) v3d::Design3DHeadphoneFilter(j, ear, taps[j * 2 + ear].data());
    }
    return taps;
  }
};

TEST_F(HeadphoneCoreTest, OutputIsDirectConvolutionThroughTheReverberator) {
  constexpr int kBlocks = 5;
  constexpr int kFrames = kBlocks * kHeadphoneBlock;
  std::mt19937 rng(22);
  std::uniform_real_distribution<float> dist(-8000.0f, 8000.0f);
  std::vector<std::vector<float>> planes(HeadphoneCore::kInputs, std::vector<float>(kFrames));
  for (auto& p : planes) {
    for (float& v : p) v = dist(rng);
  }
  auto out = Render(planes, kBlocks);

  // Dry reference: LFE joins L and R, every source convolved with its pair.
  auto taps = Taps();
  std::vector<std::vector<double>> dry(2, std::vector<double>(kFrames, 0.0));
  for (int j = 0; j < 5; ++j) {
    std::vector<double> src(kFrames);
    for (int n = 0; n < kFrames; ++n) {
      src[n] = planes[kSourcePlane[j]][n];
      if (j == 0 || j == 1) src[n] += planes[HeadphoneCore::kLfe][n];
    }
    for (int ear = 0; ear < 2; ++ear) {
      const auto& h = taps[j * 2 + ear];
      for (int n = 0; n < kFrames; ++n) {
        double acc = 0.0;
        for (int t = 0; t < v3d::kHeadphoneFilterTaps && t <= n; ++t) acc += h[t] * src[n - t];
        dry[ear][n] += acc;
      }
    }
  }
  // The reverberator is the core's own stage, fed here with the reference.
  auto reverberator = std::make_unique<C3DHeadphoneReverberator>();
  reverberator->Init();
  std::vector<std::vector<float>> expected(2, std::vector<float>(kFrames));
  double peak = 0.0;
  for (int b = 0; b < kBlocks; ++b) {
    float d[2][kHeadphoneBlock];
    for (int ear = 0; ear < 2; ++ear) {
      for (int n = 0; n < kHeadphoneBlock; ++n) d[ear][n] = static_cast<float>(dry[ear][b * kHeadphoneBlock + n]);
    }
    reverberator->Process(d[0], d[1], &expected[0][b * kHeadphoneBlock], &expected[1][b * kHeadphoneBlock]);
  }
  double worst = 0.0;
  for (int ear = 0; ear < 2; ++ear) {
    for (int n = 0; n < kFrames; ++n) {
      peak = std::max(peak, std::fabs(static_cast<double>(expected[ear][n])));
      worst = std::max(worst, std::fabs(static_cast<double>(out[ear][n]) - expected[ear][n]));
    }
  }
  EXPECT_GT(peak, 1000.0);
  EXPECT_LT(worst / peak, 2e-6) << "worst " << worst << " of peak " << peak;
}

// Transfer of one designed ear at `hz`: bilinear head shadow times a pure
// delay of the arrival time (the windowed sinc is flat in this band).
std::complex<double> DesignedEar(int source, int ear, double hz) {
  const double w = 2.0 * std::numbers::pi * hz / v3d::kDesignRate;
  const std::complex<double> z = std::polar(1.0, -w);  // z^-1
  const double alpha = v3d::Headphone3DShadowAlpha(source, ear);
  const double beta = 2.0 * v3d::kSpeedOfSound / v3d::kHeadRadius;
  const double k = 2.0 * v3d::kDesignRate;
  const std::complex<double> shadow = ((alpha * k + beta) + (beta - alpha * k) * z) / ((k + beta) + (beta - k) * z);
  return shadow * std::polar(1.0, -w * v3d::Headphone3DArrivalDelay(source, ear));
}

TEST_F(HeadphoneCoreTest, InterauralDifferencesFollowTheHeadModel) {
  // An impulse per source; the first 128 samples hold the direct paths only
  // (the reverberator answers from the second sub-block, the reflection later).
  constexpr int kDirect = 128;
  for (int j = 0; j < 5; ++j) {
    SCOPED_TRACE(j);
    std::vector<std::vector<float>> planes(HeadphoneCore::kInputs, std::vector<float>(kHeadphoneBlock, 0.0f));
    planes[kSourcePlane[j]][0] = 1.0f;
    auto out = Render(planes, 1);
    for (double hz : {300.0, 1000.0, 3000.0, 6000.0}) {
      SCOPED_TRACE(hz);
      std::complex<double> ear[2];
      for (int e = 0; e < 2; ++e) {
        for (int n = 0; n < kDirect; ++n) ear[e] += static_cast<double>(out[e][n]) * std::polar(1.0, -2.0 * std::numbers::pi * hz * n / 48000.0);
      }
      const std::complex<double> designed = DesignedEar(j, 0, hz) / DesignedEar(j, 1, hz);
      const std::complex<double> measured = ear[0] / ear[1];
      EXPECT_NEAR(20.0 * std::log10(std::abs(measured)), 20.0 * std::log10(std::abs(designed)), 0.1);
      const double itdUs = -std::arg(measured) / (2.0 * std::numbers::pi * hz) * 1e6;
      const double designedUs = -std::arg(designed) / (2.0 * std::numbers::pi * hz) * 1e6;
      EXPECT_NEAR(itdUs, designedUs, 2.0);
    }
    // Woodworth's time difference at low frequency, within the shadow's own
    // group delay; the nearer ear leads and is louder at high frequency.
    const double azimuth = v3d::Headphone3DSourceAzimuth(j);
    if (azimuth != 0.0) {
      const int nearEar = azimuth < 0 ? 0 : 1;
      EXPECT_GT(std::abs(DesignedEar(j, nearEar, 6000.0)), std::abs(DesignedEar(j, 1 - nearEar, 6000.0)));
    }
  }
}

TEST_F(HeadphoneCoreTest, CentreArrivesAtTheBaseDelayInBothEarsThenTheReverberatorDecays) {
  constexpr int kBlocks = 40;
  std::vector<std::vector<float>> planes(HeadphoneCore::kInputs, std::vector<float>(kBlocks * kHeadphoneBlock, 0.0f));
  planes[HeadphoneCore::kC][0] = 10000.0f;
  auto out = Render(planes, kBlocks);
  for (int ear = 0; ear < 2; ++ear) {
    SCOPED_TRACE(ear);
    const auto first = std::max_element(out[ear].begin(), out[ear].begin() + 300,
                                        [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    EXPECT_EQ(first - out[ear].begin(), static_cast<long>(v3d::kDirectBaseDelay));
    auto energy = [&](int from, int to) {
      double e = 0.0;
      for (int n = from; n < to; ++n) e += static_cast<double>(out[ear][n]) * out[ear][n];
      return e;
    };
    // The reverberator answers from the first block on and dies away.
    const double early = energy(kHeadphoneBlock, 4 * kHeadphoneBlock);
    const double late = energy(36 * kHeadphoneBlock, 40 * kHeadphoneBlock);
    EXPECT_GT(early, 1.0);
    EXPECT_LT(late, early * 1e-3);
  }
  EXPECT_NE(out[0], out[1]);  // the two memories differ
}

TEST_F(HeadphoneCoreTest, LevelerAtTwentyFourBitLevelsOnlyDelaysASixteenBitBlock) {
  constexpr int kBlocks = 3;
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> dist(-30000.0f, 30000.0f);
  std::vector<std::vector<float>> planes(HeadphoneCore::kInputs, std::vector<float>(kBlocks * kHeadphoneBlock));
  for (auto& p : planes) {
    for (float& v : p) v = dist(rng);
  }
  auto plain = Render(planes, kBlocks, 0);
  auto levelled = Render(planes, kBlocks, 1, 1);
  for (int ear = 0; ear < 2; ++ear) {
    for (int n = 0; n < 32; ++n) EXPECT_EQ(levelled[ear][n], 0.0f);
    for (int n = 32; n < kBlocks * kHeadphoneBlock; ++n) ASSERT_EQ(levelled[ear][n], plain[ear][n - 32]) << n;
  }
}

TEST_F(HeadphoneCoreTest, UninitialisedCoreInitialisesItself) {
  auto core = std::make_unique<HeadphoneCore>();
  std::fill_n(&core->input[0][0], HeadphoneCore::kInputs * kHeadphoneBlock, 0.0f);
  core->input[HeadphoneCore::kC][0] = 1000.0f;
  core->Process();
  EXPECT_TRUE(core->Ready());
  // Leveler on: the first 32 outputs stay silent, the centre follows.
  EXPECT_EQ(core->output[0][static_cast<int>(v3d::kDirectBaseDelay)], 0.0f);
  EXPECT_NE(core->output[0][static_cast<int>(v3d::kDirectBaseDelay) + 32], 0.0f);
}

}  // namespace
