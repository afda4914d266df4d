// Level meters, the tone reader and THD+N against signals of known content.
#include "tests/support/signal_meters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tests/support/sample_formats.h"
#include "tests/support/signal_generators.h"

namespace ktest {
namespace {

constexpr double kRate = 48000;

TEST(LevelTest, RmsPeakAndDecibels) {
  const Signal s = Sine(1000, kRate, 4800, 0.5);  // whole cycles
  EXPECT_NEAR(Rms(s), 0.5 / std::numbers::sqrt2, 1e-12);
  EXPECT_NEAR(Peak(s), 0.5, 1e-12);
  EXPECT_NEAR(DbFs(Peak(Sine(1000, kRate, 4800, kDriverFullScale / 2)), kDriverFullScale), -6.0206, 1e-4);
  EXPECT_NEAR(AmplitudeToDb(DbToAmplitude(-37.5)), -37.5, 1e-12);
  EXPECT_NEAR(PowerToDb(100.0), 20.0, 1e-12);
  EXPECT_EQ(Rms({}), 0.0);
  EXPECT_TRUE(std::isinf(AmplitudeToDb(0.0)));
}

struct ToneCase {
  double hz;
  size_t frames;
  Window window;
};

TEST(MeasureToneTest, ReadsAmplitudeAndPhaseWhateverTheCycleCount) {
  // Lengths deliberately not whole cycles; 20 Hz over 0.1 s is two cycles.
  const ToneCase cases[] = {
      {20, 4800, Window::kHann},      {20, 4801, Window::kRectangular}, {997, 4799, Window::kHann},
      {1000, 1000, Window::kBlackmanHarris}, {19999, 3333, Window::kHann},  {23000, 4800, Window::kRectangular},
  };
  for (const ToneCase& c : cases) {
    const Signal s = Sine(c.hz, kRate, c.frames, kDriverFullScale, -2.5);
    const ToneReading r = MeasureTone(s, c.hz, kRate, c.window);
    EXPECT_NEAR(AmplitudeToDb(r.amplitude / kDriverFullScale), 0.0, 0.001) << c.hz << " Hz, " << c.frames;
    EXPECT_NEAR(r.phaseRad, -2.5, 1e-6) << c.hz << " Hz, " << c.frames;
    EXPECT_NEAR(ToneLevelDb(s, c.hz, kRate, kDriverFullScale, c.window), 0.0, 0.01);
  }
}

TEST(MeasureToneTest, RejectsANeighbouringToneAndNoise) {
  // A -40 dB tone 10.5 bins (105 Hz over 0.1 s, between the window's zeros)
  // below a full-level one: the window decides how much of the neighbour leaks in.
  const Signal s = MultiTone({{1000, 0.01, 0.3}, {1105, 1.0}}, kRate, 4800);
  EXPECT_NEAR(ToneLevelDb(s, 1000, kRate, 1.0, Window::kHann), -40.0, 0.1);
  EXPECT_NEAR(ToneLevelDb(s, 1000, kRate, 1.0, Window::kBlackmanHarris), -40.0, 0.01);
  EXPECT_GT(std::fabs(ToneLevelDb(s, 1000, kRate, 1.0, Window::kRectangular) + 40.0), 3.0);
  EXPECT_NEAR(ToneLevelDb(s, 1105, kRate), 0.0, 0.001);

  Signal noisy = Sine(440, kRate, 48000, 0.1);
  const Signal noise = WhiteNoise(noisy.size(), 0.1, 4);
  for (size_t i = 0; i < noisy.size(); ++i) noisy[i] += noise[i];
  // 0 dB SNR broadband; the one-second reading is still within a few hundredths of a dB.
  EXPECT_NEAR(ToneLevelDb(noisy, 440, kRate, 0.1), 0.0, 0.05);
}

// A tone a resampler's rounded step plays a little flat: read at its nominal
// frequency over a long window it loses level, read where it is it does not.
TEST(MeasureToneTest, ReadsATonePlayedOffItsPitchWhereItIs) {
  const struct {
    double hz, ppm;
    size_t frames;
  } cases[] = {{10000, -51.9, 24000}, {10000, -336, 24000}, {10000, -244, 12000},
               {10000, -51.9, 240000},  // the range spans 40 bins, the search finds the main lobe
               {1500, -51.9, 9600},     {60, 0, 12000}};
  for (const auto& c : cases) {
    const double played = c.hz * (1 + c.ppm * 1e-6);
    const Signal s = MultiTone({{played, 0.05, 1.0}, {c.hz > 1000 ? 250.0 : 1000.0, 0.05}}, kRate, c.frames);
    const ToneReading r = MeasureToneNear(s, c.hz, kRate, kVoicePitchTolerance);
    EXPECT_NEAR(AmplitudeToDb(r.amplitude / 0.05), 0.0, 0.01) << c.hz << " Hz, " << c.ppm << " ppm";
    EXPECT_NEAR(r.frequencyHz, played, 0.01 * kRate / static_cast<double>(c.frames)) << c.hz << " Hz";
    EXPECT_NEAR(r.phaseRad, 1.0, 0.01) << c.hz << " Hz";
  }
  // What it mends: a 10 kHz tone 51.9 ppm flat reads 0.37 dB low at exactly
  // 10 kHz over half a second.
  const Signal flat = Sine(10000 * (1 - 51.9e-6), kRate, 24000, 0.05);
  EXPECT_LT(ToneLevelDb(flat, 10000, kRate, 0.05), -0.3);
  EXPECT_EQ(MeasureToneNear(flat, 10000, kRate, 0).amplitude, MeasureTone(flat, 10000, kRate).amplitude);
}

TEST(MeasureToneTest, RefusesFrequenciesItCannotResolve) {
  const Signal s = Sine(1000, kRate, 480);
  EXPECT_THROW(MeasureTone(s, 0, kRate), std::invalid_argument);
  EXPECT_THROW(MeasureTone(s, kRate / 2, kRate), std::invalid_argument);
  EXPECT_THROW(MeasureTone({}, 1000, kRate), std::invalid_argument);
}

TEST(ThdPlusNoiseTest, MeasuresEverythingExceptTheTone) {
  // 1 % third harmonic: -40 dB.
  const Signal distorted = MultiTone({{1000, 1.0, 0.7}, {3000, 0.01}}, kRate, 10007);
  const ToneResidual d = ThdPlusNoise(distorted, 1000, kRate);
  // Over a span of not whole cycles the harmonic is not quite orthogonal to the fit.
  EXPECT_NEAR(d.toneAmplitude, 1.0, 1e-5);
  EXPECT_NEAR(d.ratioDb, -40.0, 0.01);

  // Noise 50 dB below the tone's RMS.
  Signal noisy = Sine(1234.5, kRate, 48000, 0.5);
  const double toneRms = 0.5 / std::numbers::sqrt2;
  const Signal noise = WhiteNoise(noisy.size(), toneRms * DbToAmplitude(-50), 8);
  for (size_t i = 0; i < noisy.size(); ++i) noisy[i] += noise[i];
  EXPECT_NEAR(ThdPlusNoise(noisy, 1234.5, kRate).ratioDb, AmplitudeToDb(Rms(noise) / toneRms), 0.01);

  EXPECT_LT(ThdPlusNoise(Sine(1000, kRate, 4801), 1000, kRate).ratioDb, -250);
}

// A tone 51.9 ppm flat is no distortion when the fit may find its pitch; a
// stream with one frame missing still is.
TEST(ThdPlusNoiseTest, FitsThePitchWithinTheToleranceButNotAGap) {
  const double played = 1500 * (1 - 51.9e-6);
  const Signal flat = Sine(played, kRate, 9600, 0.25);
  EXPECT_GT(ThdPlusNoise(flat, 1500, kRate).ratioDb, -35.0) << "fitted at its nominal frequency";
  EXPECT_LT(ThdPlusNoise(flat, 1500, kRate, kVoicePitchTolerance).ratioDb, -100.0);

  Signal gap = Sine(played, kRate, 9601, 0.25);
  gap.erase(gap.begin() + 4800);
  EXPECT_GT(ThdPlusNoise(gap, 1500, kRate, kVoicePitchTolerance).ratioDb, -40.0);
}

}  // namespace
}  // namespace ktest
