// Delay estimation and SNR after delay and gain fit, on signals whose delay,
// gain and noise are known by construction.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "tests/support/signal_generators.h"
#include "tests/support/signal_meters.h"
#include "tests/support/spectrum.h"

namespace ktest {
namespace {

// White noise band-limited to `bandFraction` of Nyquist, and a copy delayed by
// `delay` samples (any real number), both circular over their length: the
// delay is applied exactly, as a linear phase on each bin.
struct DelayedPair {
  Signal reference;
  Signal delayed;
};

DelayedPair MakeDelayedPair(size_t n, double delay, double bandFraction, uint32_t seed) {
  std::vector<std::complex<double>> x(n);
  const Signal noise = WhiteNoise(n, 1.0, seed);
  for (size_t i = 0; i < n; ++i) x[i] = noise[i];
  Fft(x);
  std::vector<std::complex<double>> y(n);
  const size_t top = static_cast<size_t>(bandFraction * static_cast<double>(n / 2));
  for (size_t k = 1; k < n / 2; ++k) {
    if (k >= top) {
      x[k] = x[n - k] = 0;
      continue;
    }
    y[k] = x[k] * std::polar(1.0, -2 * std::numbers::pi * static_cast<double>(k) * delay / static_cast<double>(n));
    y[n - k] = std::conj(y[k]);
  }
  x[0] = x[n / 2] = 0;
  InverseFft(x);
  InverseFft(y);
  DelayedPair pair{Signal(n), Signal(n)};
  for (size_t i = 0; i < n; ++i) {
    pair.reference[i] = x[i].real();
    pair.delayed[i] = y[i].real();
  }
  return pair;
}

void AddNoise(Signal& s, double rms, uint32_t seed) {
  const Signal noise = WhiteNoise(s.size(), rms, seed);
  for (size_t i = 0; i < s.size(); ++i) s[i] += noise[i];
}

TEST(DelayTest, FindsIntegerDelaysEitherWayAndInvertedPolarity) {
  const Signal ref = WhiteNoise(8192, 1.0, 21);
  for (int64_t delay : {0, 1, 37, 700, -12}) {
    Signal proc(ref.size() + 800, 0.0);
    for (size_t n = 0; n < ref.size(); ++n) {
      const int64_t at = static_cast<int64_t>(n) + delay;
      if (at >= 0 && at < static_cast<int64_t>(proc.size())) proc[static_cast<size_t>(at)] = 0.3 * ref[n];
    }
    AddNoise(proc, 0.3 * DbToAmplitude(-20), 22);
    const DelayEstimate e = EstimateDelay(ref, proc, 1000, DelayRefinement::kNone);
    EXPECT_EQ(e.lag, delay);
    EXPECT_EQ(e.delay, static_cast<double>(delay));
    EXPECT_GT(e.correlation, 0.9);

    for (double& v : proc) v = -v;
    const DelayEstimate inverted = EstimateDelay(ref, proc, 1000);
    EXPECT_EQ(inverted.lag, delay);
    EXPECT_LT(inverted.correlation, -0.9);
    EXPECT_NEAR(inverted.delay, static_cast<double>(delay), 0.2);
  }
}

TEST(DelayTest, SearchStaysInsideMaxLag) {
  const Signal ref = WhiteNoise(4096, 1.0, 23);
  Signal proc(ref.size() + 100, 0.0);
  std::copy(ref.begin(), ref.end(), proc.begin() + 100);
  EXPECT_EQ(EstimateDelay(ref, proc, 200).lag, 100);
  EXPECT_LT(std::abs(EstimateDelay(ref, proc, 50).correlation), 0.2);  // the true lag is out of reach
}

TEST(DelayTest, RefinesFractionalDelaysInNoise) {
  for (double delay : {12.3, -4.75, 100.5, 7.0}) {
    // Full-band noise: only the band-limited interpolation is accurate.
    DelayedPair wide = MakeDelayedPair(16384, delay, 1.0, 31);
    AddNoise(wide.delayed, Rms(wide.delayed) * DbToAmplitude(-30), 32);
    const DelayEstimate sinc = EstimateDelay(wide.reference, wide.delayed, 200, DelayRefinement::kBandLimited);
    EXPECT_NEAR(sinc.delay, delay, 0.01) << "band-limited, delay " << delay;
    EXPECT_LE(std::fabs(static_cast<double>(sinc.lag) - delay), 0.5) << "integer peak next to the true delay";

    // A quarter-band signal has a smooth correlation peak that a parabola fits.
    DelayedPair narrow = MakeDelayedPair(16384, delay, 0.25, 33);
    AddNoise(narrow.delayed, Rms(narrow.delayed) * DbToAmplitude(-30), 34);
    EXPECT_NEAR(EstimateDelay(narrow.reference, narrow.delayed, 200, DelayRefinement::kParabolic).delay, delay, 0.05)
        << "parabolic, delay " << delay;
    EXPECT_NEAR(EstimateDelay(narrow.reference, narrow.delayed, 200, DelayRefinement::kBandLimited).delay, delay,
                0.01);
  }
}

TEST(SnrTest, DelayedScaledCopyHasNoResidual) {
  const Signal ref = PinkNoise(20000, 0.5, 41);
  Signal proc(ref.size() + 25, 0.0);
  for (size_t n = 0; n < ref.size(); ++n) proc[n + 25] = -0.37 * ref[n];
  const SnrFit fit = SnrAfterFit(ref, proc, 100);
  EXPECT_EQ(fit.lag, 25);
  EXPECT_NEAR(fit.gain, -0.37, 1e-12);
  EXPECT_GT(fit.snrDb, 250);
  EXPECT_EQ(fit.overlap, ref.size());
}

TEST(SnrTest, MatchesTheAddedNoiseLevel) {
  const Signal ref = WhiteNoise(48000, 1.0, 51);
  for (double snr : {20.0, 40.0, 60.0}) {
    Signal proc(ref.size() + 10, 0.0);
    for (size_t n = 0; n < ref.size(); ++n) proc[n + 10] = 2.0 * ref[n];
    AddNoise(proc, 2.0 * DbToAmplitude(-snr), 52);
    const SnrFit fit = SnrAfterFit(ref, proc, 50);
    EXPECT_EQ(fit.lag, 10);
    EXPECT_NEAR(fit.gain, 2.0, 0.01);
    EXPECT_NEAR(fit.snrDb, snr, 0.5);
  }
}

TEST(SnrTest, SilentOutputAndNoOverlap) {
  const Signal ref = WhiteNoise(1000, 1.0, 61);
  EXPECT_TRUE(std::isinf(SnrAtLag(ref, Silence(1000), 0).snrDb));
  EXPECT_LT(SnrAtLag(ref, Silence(1000), 0).snrDb, 0);
  EXPECT_THROW(SnrAtLag(ref, Silence(1000), 1000), std::invalid_argument);
}

}  // namespace
}  // namespace ktest
