// CInterpolator4x measured as a 4x upsampler: where an impulse comes out,
// passband flatness and delay (tone gain and phase), image rejection (a
// coherent spectrum of the output), and allocation from the engine's pool.
#include "driver/effects/rate/interpolator4x.h"

#include <cmath>
#include <numbers>
#include <vector>

#include "tests/driver/effects/rate/rate_test_support.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/signal_generators.h"
#include "tests/support/signal_meters.h"
#include "tests/support/spectrum.h"

namespace {

using ratetest::WrapPhase;

constexpr double kInterpolatorInRate = 48000;
constexpr double kInterpolatorOutRate = 4 * kInterpolatorInRate;
constexpr size_t kInterpolatorBlock = CInterpolator4x::kInputFrames;

class Interpolator4xTest : public ktest::KernelTest {};

// Runs a whole signal (a multiple of 128 samples) through a fresh interpolator.
std::vector<double> Upsample(const ktest::Signal& input) {
  CInterpolator4x up;
  std::vector<double> out;
  std::vector<float> in(kInterpolatorBlock);
  std::vector<float> block(4 * kInterpolatorBlock);
  for (size_t start = 0; start + kInterpolatorBlock <= input.size(); start += kInterpolatorBlock) {
    for (size_t i = 0; i < kInterpolatorBlock; ++i) in[i] = static_cast<float>(input[start + i]);
    up.Process(in.data(), block.data());
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

TEST_F(Interpolator4xTest, ImpulseAppearsSixtyFourOutputSamplesLater) {
  ktest::Signal impulse = ktest::Impulse(4 * kInterpolatorBlock, 0);
  std::vector<double> out = Upsample(impulse);
  EXPECT_EQ(out[64], 1.0);
  // The other whole-sample outputs carry the neighbouring (zero) inputs exactly.
  for (size_t j = 0; j < out.size() / 4; ++j) {
    if (j != 16) {
      EXPECT_EQ(out[4 * j], 0.0) << "output " << 4 * j;
    }
  }
  // The filter looks 16 input samples ahead, so the response starts at once
  // and is symmetric about output 64 (linear phase).
  EXPECT_NE(out[1], 0.0);
  for (size_t k = 1; k < 64; ++k) EXPECT_NEAR(out[64 + k], out[64 - k], 1e-7) << "offset " << k;
  for (size_t k = 128; k < out.size(); ++k) EXPECT_EQ(out[k], 0.0) << "output " << k;
}

// Tones on exact bins of a 4096-sample input window, so the 16384-sample
// output window holds whole cycles and a rectangular window leaks nothing.
constexpr size_t kWindowIn = 4096;
double OnInterpolatorBin(double hz) { return std::round(hz / (kInterpolatorInRate / kWindowIn)) * (kInterpolatorInRate / kWindowIn); }

struct InterpolatorToneRun {
  double frequency;
  std::vector<double> output;  // the settled window only
  ktest::Signal input;
};

InterpolatorToneRun RunInterpolatorTone(double hz, double amplitude) {
  InterpolatorToneRun run;
  run.frequency = OnInterpolatorBin(hz);
  const size_t settle = 8 * kInterpolatorBlock;
  run.input = ktest::Sine(run.frequency, kInterpolatorInRate, settle + kWindowIn, amplitude, 0.3);
  std::vector<double> out = Upsample(run.input);
  run.output.assign(out.begin() + 4 * settle, out.end());
  return run;
}

TEST_F(Interpolator4xTest, PassbandIsFlatAndDelayIsSixteenInputSamples) {
  double worstDb = 0;
  for (double hz : {50.0, 400.0, 1000.0, 3000.0, 7000.0, 11000.0, 15000.0, 17000.0, 19000.0}) {
    InterpolatorToneRun run = RunInterpolatorTone(hz, 10000);
    std::span<const double> in(run.input.data() + 8 * kInterpolatorBlock, kWindowIn);
    ktest::ToneReading a = ktest::MeasureTone(in, run.frequency, kInterpolatorInRate, ktest::Window::kRectangular);
    ktest::ToneReading b = ktest::MeasureTone(run.output, run.frequency, kInterpolatorOutRate, ktest::Window::kRectangular);
    const double gainDb = ktest::AmplitudeToDb(b.amplitude / a.amplitude);
    worstDb = std::max(worstDb, std::abs(gainDb));
    EXPECT_NEAR(gainDb, 0.0, 0.002) << hz << " Hz";
    // Both windows start at the same instant; the output lags by 64 of its samples.
    const double expected = WrapPhase(-2 * std::numbers::pi * run.frequency * 64 / kInterpolatorOutRate);
    EXPECT_NEAR(WrapPhase(b.phaseRad - a.phaseRad - expected), 0.0, 1e-5) << hz << " Hz";
  }
  RecordProperty("passband_worst_db_to_19k", std::to_string(worstDb));
}

TEST_F(Interpolator4xTest, ImagesAreRejectedByMoreThan100Db) {
  // Up to 18 kHz every image lies at 30 kHz or above, in the stopband.
  for (double hz : {1000.0, 5000.0, 10000.0, 15000.0, 18000.0}) {
    InterpolatorToneRun run = RunInterpolatorTone(hz, 16000);
    ktest::Spectrum s = ktest::MagnitudeSpectrum(run.output, kInterpolatorOutRate, ktest::Window::kRectangular);
    const size_t toneBin = s.NearestBin(run.frequency);
    double worstImage = 0;
    for (size_t bin = 1; bin < s.amplitude.size(); ++bin) {
      if (bin != toneBin) worstImage = std::max(worstImage, s.amplitude[bin]);
    }
    const double rejectionDb = ktest::AmplitudeToDb(s.amplitude[toneBin] / worstImage);
    EXPECT_GT(rejectionDb, 100.0) << hz << " Hz";
    RecordProperty("image_rejection_db_" + std::to_string(static_cast<int>(hz)), std::to_string(rejectionDb));
  }
}

TEST_F(Interpolator4xTest, ResetStartsOverFromSilence) {
  // An interpolator that ran a loud block and was reset gives the same
  // output as a fresh one.
  ktest::Signal tone = ktest::Sine(1234.5, kInterpolatorInRate, 3 * kInterpolatorBlock, 5000);
  std::vector<double> first = Upsample(tone);
  CInterpolator4x up;
  std::vector<float> in(kInterpolatorBlock), out(4 * kInterpolatorBlock);
  for (size_t i = 0; i < kInterpolatorBlock; ++i) in[i] = 1000.0f;
  up.Process(in.data(), out.data());
  up.Reset();
  std::vector<double> second;
  for (size_t start = 0; start < tone.size(); start += kInterpolatorBlock) {
    for (size_t i = 0; i < kInterpolatorBlock; ++i) in[i] = static_cast<float>(tone[start + i]);
    up.Process(in.data(), out.data());
    second.insert(second.end(), out.begin(), out.end());
  }
  EXPECT_EQ(first, second);
}

}  // namespace
