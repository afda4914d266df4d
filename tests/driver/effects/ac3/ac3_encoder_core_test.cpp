// The AC-3 core's analysis against direct computation: the transform against
// the A/52 analysis formula evaluated term by term, the window against the
// Kaiser-Bessel-derived construction, and the log-addition table against the
// log-addition it tabulates.
#include <gtest/gtest.h>

#include <numbers>

#include <cmath>
#include <random>
#include <vector>

#include "driver/effects/ac3/ac3_encoder_core.h"
#include "driver/effects/ac3/ac3_tables.h"
#include "driver/effects/signal_kit.h"

namespace {


// A/52: X[k] = -(2/N) sum x[n] cos(2pi/(4N) (2n+1)(2k+1) + pi/4 (2k+1)(1+alpha)).
std::vector<double> A52Analysis(const std::vector<double>& x, double alpha) {
  const size_t n = x.size();
  std::vector<double> out(n / 2);
  for (size_t k = 0; k < n / 2; ++k) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
      sum += x[i] * std::cos(2 * std::numbers::pi / (4.0 * n) * (2.0 * i + 1) * (2.0 * k + 1) + std::numbers::pi / 4 * (2.0 * k + 1) * (1 + alpha));
    }
    out[k] = -2.0 / n * sum;
  }
  return out;
}

double Window512(size_t n) { return n < 256 ? ac3::window[n] : ac3::window[511 - n]; }

class Ac3TransformTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    SignalKitInitialize();
    ASSERT_EQ(ippsFFTInitAlloc_C_64fc(&fft64_, 6, IPP_FFT_DIV_FWD_BY_N, ippAlgHintAccurate), ippStsNoErr);
    ASSERT_EQ(ippsFFTInitAlloc_C_64fc(&fft128_, 7, IPP_FFT_DIV_FWD_BY_N, ippAlgHintAccurate), ippStsNoErr);
  }
  void TearDown() override {
    ippsFFTFree_C_64fc(fft64_);
    ippsFFTFree_C_64fc(fft128_);
  }
  IppsFFTSpec_C_64fc* fft64_ = nullptr;
  IppsFFTSpec_C_64fc* fft128_ = nullptr;
};

// Three blocks in a row: the overlap carries the previous block, and block
// 2's coefficients are twice the A/52 analysis of the windowed blocks 1 and 2
// (one 512-point transform, or two 256-point ones with alpha -1 and +1 whose
// coefficients interleave).
TEST_P(Ac3TransformTest, MatchesTheStandardsAnalysisAtTwiceItsScale) {
  const bool shortBlocks = GetParam();
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> uniform(-1, 1);
  std::vector<double> signal(3 * 256);
  for (auto& v : signal) v = uniform(rng);
  double overlap[128] = {};
  Ipp64fc scratch[128];
  Ipp8u work[2048];
  double coefficients[256];
  for (int block = 0; block < 3; ++block) {
    Ac3ForwardTransform(signal.data() + 256 * block, overlap, block == 2 && shortBlocks, fft64_, fft128_, scratch,
                        work, coefficients);
  }
  std::vector<double> windowed(512);
  for (size_t n = 0; n < 512; ++n) windowed[n] = signal[256 + n] * Window512(n);
  if (!shortBlocks) {
    const auto reference = A52Analysis(windowed, 0);
    for (size_t k = 0; k < 256; ++k) EXPECT_NEAR(coefficients[k], 2 * reference[k], 1e-12) << k;
  } else {
    const auto first = A52Analysis({windowed.begin(), windowed.begin() + 256}, -1);
    const auto second = A52Analysis({windowed.begin() + 256, windowed.end()}, 1);
    for (size_t k = 0; k < 128; ++k) {
      EXPECT_NEAR(coefficients[2 * k], 2 * first[k], 1e-12) << k;
      EXPECT_NEAR(coefficients[2 * k + 1], 2 * second[k], 1e-12) << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(LongAndShort, Ac3TransformTest, ::testing::Bool());

// w[n] = sqrt(sum_{j<=n} K(j) / sum_{j<=256} K(j)), K the Kaiser window of 257
// points with pi * alpha = 5 pi; the halves are power complementary.
TEST(Ac3Tables, WindowIsTheKaiserBesselDerivedWindow) {
  auto besselI0 = [](double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 60; ++k) {
      term *= (x / 2) * (x / 2) / (static_cast<double>(k) * k);
      sum += term;
    }
    return sum;
  };
  std::vector<double> kaiser(257);
  double total = 0;
  for (int j = 0; j <= 256; ++j) {
    const double r = (j - 128) / 128.0;
    kaiser[j] = besselI0(5 * std::numbers::pi * std::sqrt(1 - r * r));
    total += kaiser[j];
  }
  double running = 0;
  for (int n = 0; n < 256; ++n) {
    running += kaiser[n];
    EXPECT_NEAR(ac3::window[n], std::sqrt(running / total), 1e-12) << n;
    EXPECT_NEAR(ac3::window[n] * ac3::window[n] + ac3::window[255 - n] * ac3::window[255 - n], 1.0, 1e-12) << n;
  }
}

// latab[i] adds two densities i/2 apart: exponents are 6 dB steps of 128
// units, so an entry is the dB of the power sum, in those units, rounded down.
TEST(Ac3Tables, LogAdditionTableIsTheFlooredLogAddition) {
  const double dbPerUnit = 6.0 / 128.0;
  for (int i = 0; i < 256; ++i) {
    const double db = 10 * std::log10(1 + std::pow(10.0, -2.0 * i * dbPerUnit / 10));
    EXPECT_EQ(ac3::latab[i], static_cast<int>(std::floor(db / dbPerUnit))) << i;
  }
}

// Band edges and the bin-to-band map agree, and the bands end where the
// highest coded bin (252) does.
TEST(Ac3Tables, BandsTileTheBins) {
  int bin = 0;
  for (int band = 0; band < ac3::kBands; ++band) {
    EXPECT_EQ(ac3::bndtab[band], bin);
    for (int i = 0; i < ac3::bndsz[band]; ++i, ++bin) EXPECT_EQ(ac3::masktab[bin], band) << bin;
  }
  EXPECT_EQ(bin, 253);
}

}  // namespace
