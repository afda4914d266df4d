// Generators checked as signals: noise statistics and spectral slopes, sweep
// coverage and end frequency, tone level and phase, seeded determinism.
#include "tests/support/signal_generators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "tests/support/sample_formats.h"
#include "tests/support/signal_meters.h"
#include "tests/support/spectrum.h"

namespace ktest {
namespace {

constexpr double kRate = 48000;

// Power density (per Hz) of each octave band from 93.75 Hz up to 12 kHz, in dB.
std::vector<double> OctaveDensitiesDb(const Signal& x) {
  const Spectrum s = MagnitudeSpectrum(x, kRate, Window::kHann);
  std::vector<double> db;
  for (double lo = 93.75; lo < 12000; lo *= 2) db.push_back(PowerToDb(BandPower(s, lo, 2 * lo) / lo));
  return db;
}

// Least-squares slope of the octave densities, in dB per octave.
double SlopePerOctave(const std::vector<double>& db) {
  const double n = static_cast<double>(db.size());
  const double meanX = (n - 1) / 2;
  const double meanY = std::accumulate(db.begin(), db.end(), 0.0) / n;
  double sxy = 0, sxx = 0;
  for (size_t i = 0; i < db.size(); ++i) {
    sxy += (static_cast<double>(i) - meanX) * (db[i] - meanY);
    sxx += (static_cast<double>(i) - meanX) * (static_cast<double>(i) - meanX);
  }
  return sxy / sxx;
}

TEST(NoiseTest, WhiteNoiseIsGaussianFlatAndOfTheGivenLevel) {
  const Signal x = WhiteNoise(1 << 18, 0.1, 1234);
  EXPECT_NEAR(AmplitudeToDb(Rms(x) / 0.1), 0.0, 0.05);
  const double mean = std::accumulate(x.begin(), x.end(), 0.0) / static_cast<double>(x.size());
  EXPECT_NEAR(mean, 0.0, 0.001);
  // Kurtosis 3 tells Gaussian from uniform (1.8) or clipped noise.
  double m2 = 0, m4 = 0;
  for (double v : x) {
    m2 += v * v;
    m4 += v * v * v * v;
  }
  EXPECT_NEAR(m4 * static_cast<double>(x.size()) / (m2 * m2), 3.0, 0.05);

  const std::vector<double> bands = OctaveDensitiesDb(x);
  EXPECT_NEAR(SlopePerOctave(bands), 0.0, 0.1);
  // Density s^2 / (rate / 2) in every octave; the lowest holds ~500 bins, so
  // its own estimate scatters by ~0.25 dB.
  for (double db : bands) EXPECT_NEAR(db, PowerToDb(0.1 * 0.1 / (kRate / 2)), 0.75);
}

TEST(NoiseTest, PinkNoiseFallsThreeDbPerOctave) {
  const Signal x = PinkNoise(1 << 18, 0.2, 99);
  EXPECT_NEAR(Rms(x), 0.2, 1e-12);
  const std::vector<double> bands = OctaveDensitiesDb(x);
  EXPECT_NEAR(SlopePerOctave(bands), -10 * std::log10(2.0), 0.15);
  for (size_t i = 1; i < bands.size(); ++i) EXPECT_NEAR(bands[i] - bands[i - 1], -3.01, 0.6) << "octave " << i;
}

TEST(NoiseTest, UniformNoiseStaysInsideItsPeak) {
  const Signal x = UniformNoise(1 << 16, 0.5, 3);
  EXPECT_LT(Peak(x), 0.5);
  EXPECT_GT(Peak(x), 0.499);
  EXPECT_NEAR(Rms(x), 0.5 / std::sqrt(3.0), 0.002);
}

TEST(NoiseTest, SameSeedSameBitsOtherSeedOtherSignal) {
  EXPECT_EQ(WhiteNoise(1000, 1.0, 7), WhiteNoise(1000, 1.0, 7));
  EXPECT_EQ(PinkNoise(1000, 1.0, 7), PinkNoise(1000, 1.0, 7));
  EXPECT_NE(WhiteNoise(1000, 1.0, 7), WhiteNoise(1000, 1.0, 8));
  EXPECT_NE(PinkNoise(1000, 1.0, 7), PinkNoise(1000, 1.0, 8));
  // Pinned to the engine's raw output, which the standard fixes: the first
  // uniform draw of seed 5489 is built from mt19937's first two outputs.
  const double u = (static_cast<double>((3499211612ull >> 5) << 26 | (581869302ull >> 6))) * 0x1p-53;
  EXPECT_DOUBLE_EQ(UniformNoise(1, 1.0, 5489)[0], 2 * u - 1);
}

TEST(SweepTest, LinearSweepCoversItsBandEvenly) {
  const size_t n = 1 << 17;
  const Signal x = LinearSweep(1000, 10000, kRate, n, 0.5);
  const Spectrum s = MagnitudeSpectrum(x, kRate, Window::kHann);
  // Equal time per Hz: equal power in equal bandwidths inside the sweep.
  const double a = BandPower(s, 2000, 3000), b = BandPower(s, 8000, 9000);
  EXPECT_NEAR(PowerToDb(a / b), 0.0, 0.5);
  EXPECT_LT(BandPower(s, 12000, 24000), 1e-4 * BandPower(s, 1000, 10000));
  EXPECT_LT(BandPower(s, 0, 500), 1e-4 * BandPower(s, 1000, 10000));
  // Ends at f1.
  const Signal tail(x.end() - 2048, x.end());
  EXPECT_NEAR(LargestPeak(MagnitudeSpectrum(tail, kRate)).frequencyHz, 10000 - 0.5 * 2048 * 9000 / n, 25);
}

TEST(SweepTest, LogSweepSpendsEqualTimePerOctave) {
  const size_t n = 1 << 17;
  const Signal x = LogSweep(200, 12800, kRate, n, 0.5);
  const Spectrum s = MagnitudeSpectrum(x, kRate, Window::kHann);
  // Equal power per octave.
  EXPECT_NEAR(PowerToDb(BandPower(s, 400, 800) / BandPower(s, 3200, 6400)), 0.0, 0.5);
  // The frequency at a segment's middle is f0 * e^(k t), k = ln(f1/f0) / duration.
  const double k = std::log(12800.0 / 200.0) * kRate / static_cast<double>(n);
  const Signal head(x.begin(), x.begin() + 4096), tail(x.end() - 2048, x.end());
  EXPECT_NEAR(LargestPeak(MagnitudeSpectrum(head, kRate)).frequencyHz, 200 * std::exp(k * 2048 / kRate), 10);
  EXPECT_NEAR(LargestPeak(MagnitudeSpectrum(tail, kRate)).frequencyHz, 12800 * std::exp(-k * 1024 / kRate), 60);
}

TEST(ToneTest, SineAndMultiToneCarryTheirLevelAndPhase) {
  const Signal s = Sine(997, kRate, 9600, 0.5 * kDriverFullScale, 1.0);
  EXPECT_NEAR(Peak(s), 0.5 * kDriverFullScale, 1.0);
  EXPECT_NEAR(s[0], 0.5 * kDriverFullScale * std::sin(1.0), 1e-9);
  const Signal m = MultiTone({{500, 0.3, 0.2}, {2500, 0.1, -1.0}}, kRate, 9600);
  const ToneReading a = MeasureTone(m, 500, kRate), b = MeasureTone(m, 2500, kRate);
  EXPECT_NEAR(a.amplitude, 0.3, 1e-6);
  EXPECT_NEAR(a.phaseRad, 0.2, 1e-5);
  EXPECT_NEAR(b.amplitude, 0.1, 1e-6);
  EXPECT_NEAR(b.phaseRad, -1.0, 1e-5);
}

TEST(SimpleSignalTest, ImpulseDcAndSilence) {
  const Signal i = Impulse(16, 5, -0.5);
  EXPECT_EQ(i[5], -0.5);
  EXPECT_EQ(Peak(i), 0.5);
  EXPECT_EQ(Rms(Dc(10, -2.0)), 2.0);
  EXPECT_EQ(Peak(Silence(10)), 0.0);
  EXPECT_THROW(Impulse(16, 16), std::invalid_argument);
}

}  // namespace
}  // namespace ktest
