// The tools' own FFT against a direct DFT, and the magnitude spectrum's
// scaling, peak finding and band power against known tones and noise.
#include "tests/support/spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tests/support/signal_generators.h"

namespace ktest {
namespace {

using Complex = std::complex<double>;

std::vector<Complex> DirectDft(const std::vector<Complex>& x) {
  const size_t n = x.size();
  std::vector<Complex> out(n);
  for (size_t k = 0; k < n; ++k) {
    for (size_t i = 0; i < n; ++i) {
      // (k * i) mod n keeps the reference's own angles exact.
      const double angle = -2 * std::numbers::pi * static_cast<double>((k * i) % n) / static_cast<double>(n);
      out[k] += x[i] * std::polar(1.0, angle);
    }
  }
  return out;
}

TEST(FftTest, MatchesDirectDftForEveryLength) {
  // Powers of two take the radix-2 path, the rest Bluestein's.
  for (size_t n : {1u, 2u, 8u, 64u, 1024u, 3u, 5u, 12u, 100u, 127u, 480u}) {
    const Signal re = WhiteNoise(n, 1.0, 11);
    const Signal im = WhiteNoise(n, 1.0, 12);
    std::vector<Complex> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = {re[i], im[i]};
    std::vector<Complex> fast = x;
    Fft(fast);
    const std::vector<Complex> direct = DirectDft(x);
    double err = 0;
    for (size_t k = 0; k < n; ++k) err = std::max(err, std::abs(fast[k] - direct[k]));
    EXPECT_LT(err, 1e-11 * std::sqrt(static_cast<double>(n))) << "length " << n;

    InverseFft(fast);
    double back = 0;
    for (size_t i = 0; i < n; ++i) back = std::max(back, std::abs(fast[i] - x[i]));
    EXPECT_LT(back, 1e-12) << "inverse, length " << n;
  }
}

TEST(MagnitudeSpectrumTest, BinCentredToneReadsItsAmplitudeInEveryWindow) {
  const double rate = 48000;
  const size_t n = 4800;  // 10 Hz bins
  for (Window w : {Window::kRectangular, Window::kHann, Window::kBlackmanHarris}) {
    const Spectrum s = MagnitudeSpectrum(Sine(1000, rate, n, 0.25, 0.4), rate, w);
    ASSERT_EQ(s.amplitude.size(), n / 2 + 1);
    EXPECT_NEAR(s.amplitude[100], 0.25, 1e-12);
    // Power of the tone is A^2/2 whatever the window spreads it over.
    EXPECT_NEAR(BandPower(s, 900, 1100), 0.25 * 0.25 / 2, 1e-12);
  }
}

TEST(MagnitudeSpectrumTest, LargestPeakFindsAnOffBinTone) {
  const double rate = 48000;
  const size_t n = 4096;  // 11.72 Hz bins
  const Signal x = MultiTone({{60, 2.0}, {3333.3, 1.0}, {7000, 0.1}}, rate, n);
  for (Window w : {Window::kHann, Window::kBlackmanHarris}) {
    const Spectrum s = MagnitudeSpectrum(x, rate, w);
    const SpectralPeak peak = LargestPeak(s, 200);  // above the stronger 60 Hz tone
    EXPECT_EQ(peak.bin, s.NearestBin(3333.3));
    EXPECT_NEAR(peak.frequencyHz, 3333.3, 0.1 * s.BinHz());
    // Within the window's scalloping loss.
    EXPECT_GT(peak.amplitude, 0.8);
    EXPECT_LE(peak.amplitude, 1.0 + 1e-9);
    EXPECT_NEAR(LargestPeak(s).frequencyHz, 60, 0.1 * s.BinHz());
  }
}

TEST(MagnitudeSpectrumTest, WhiteNoiseBandPowerIsItsVariance) {
  const double rate = 48000;
  const Signal x = WhiteNoise(1 << 16, 0.3, 5);
  double variance = 0;
  for (double v : x) variance += v * v;
  variance /= static_cast<double>(x.size());
  for (Window w : {Window::kRectangular, Window::kHann, Window::kBlackmanHarris}) {
    const Spectrum s = MagnitudeSpectrum(x, rate, w);
    EXPECT_NEAR(10 * std::log10(BandPower(s, 0, rate / 2) / variance), 0.0, 0.1);
    // Half the band carries half the power.
    EXPECT_NEAR(10 * std::log10(BandPower(s, 0, rate / 4) / variance), 10 * std::log10(0.5), 0.1);
  }
}

}  // namespace
}  // namespace ktest
