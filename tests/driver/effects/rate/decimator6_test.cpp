// CDecimator6 measured as a 48000 -> 8000 Hz decimator: output counts per
// block, continuity across calls of any length, passband flatness and delay,
// and alias rejection of tones above the new band.
#include "driver/effects/rate/decimator6.h"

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

constexpr double kInRate = 48000;
constexpr double kOutRate = 8000;
constexpr size_t kBlock = 128;

class Decimator6Test : public ktest::KernelTest {};

std::vector<double> Decimate(const ktest::Signal& input, size_t block) {
  CDecimator6 down;
  std::vector<double> out;
  std::vector<float> in(block);
  std::vector<float> piece(block / 6 + 1);
  for (size_t start = 0; start < input.size(); start += block) {
    const size_t n = std::min(block, input.size() - start);
    for (size_t i = 0; i < n; ++i) in[i] = static_cast<float>(input[start + i]);
    ULONG written = down.Process(in.data(), piece.data(), static_cast<ULONG>(n));
    out.insert(out.end(), piece.begin(), piece.begin() + written);
  }
  return out;
}

TEST_F(Decimator6Test, BlocksOf128GiveTwentyOneTwentyOneTwentyTwo) {
  CDecimator6 down;
  std::vector<float> in(kBlock, 1.0f), out(kBlock);
  const ULONG expected[] = {21, 21, 22, 21, 21, 22, 21, 21, 22};
  ULONG total = 0;
  for (ULONG count : expected) {
    ULONG written = down.Process(in.data(), out.data(), kBlock);
    EXPECT_EQ(written, count);
    total += written;
  }
  EXPECT_EQ(total, 9 * kBlock / 6);
}

TEST_F(Decimator6Test, OutputDoesNotDependOnHowTheInputIsSplit) {
  ktest::Signal x = ktest::WhiteNoise(6000, 3000, 11);
  std::vector<double> whole = Decimate(x, x.size());
  ASSERT_EQ(whole.size(), x.size() / 6);
  for (size_t block : {1, 5, 7, 22, 128, 1000}) EXPECT_EQ(Decimate(x, block), whole) << "blocks of " << block;

  // In place: the output may overwrite the input it has already consumed.
  CDecimator6 down;
  std::vector<float> buffer(x.begin(), x.end());
  ASSERT_EQ(down.Process(buffer.data(), buffer.data(), static_cast<ULONG>(buffer.size())), whole.size());
  for (size_t i = 0; i < whole.size(); ++i) ASSERT_EQ(buffer[i], whole[i]) << "output " << i;
}

// Tones on exact bins of a 4096-sample output window (24576 input samples).
constexpr size_t kWindowOut = 4096;
double OnBin(double hz) { return std::round(hz / (kOutRate / kWindowOut)) * (kOutRate / kWindowOut); }

struct ToneRun {
  double frequency;
  ktest::Signal input;          // from the first sample
  std::vector<double> settled;  // output window after the settle time
  size_t settleOut;
};

ToneRun RunTone(double hz, double amplitude) {
  ToneRun run;
  run.frequency = OnBin(hz);
  run.settleOut = 64;
  run.input = ktest::Sine(run.frequency, kInRate, 6 * (run.settleOut + kWindowOut), amplitude, 0.7);
  std::vector<double> out = Decimate(run.input, kBlock);
  run.settled.assign(out.begin() + static_cast<std::ptrdiff_t>(run.settleOut), out.end());
  return run;
}

TEST_F(Decimator6Test, PassbandIsFlatAndDelayIsThirtyInputSamples) {
  double worstDb = 0;
  for (double hz : {30.0, 300.0, 1000.0, 2000.0, 2500.0, 3000.0}) {
    ToneRun run = RunTone(hz, 10000);
    ktest::ToneReading b = ktest::MeasureTone(run.settled, run.frequency, kOutRate, ktest::Window::kRectangular);
    const double gainDb = ktest::AmplitudeToDb(b.amplitude / 10000);
    worstDb = std::max(worstDb, std::abs(gainDb));
    EXPECT_NEAR(gainDb, 0.0, 0.1) << hz << " Hz";
    // Output m stands for input 6 m - 30: the settled window starts at
    // input 6 x settleOut - 30 of a sine whose phase was 0.7 at input 0.
    const double instant = 6.0 * static_cast<double>(run.settleOut) - 30.0;
    const double expected = WrapPhase(0.7 + 2 * std::numbers::pi * run.frequency * instant / kInRate);
    EXPECT_NEAR(WrapPhase(b.phaseRad - expected), 0.0, 1e-4) << hz << " Hz";
  }
  RecordProperty("passband_worst_db_to_3k", std::to_string(worstDb));
}

TEST_F(Decimator6Test, TonesAboveSixKilohertzAliasBelowMinus62Db) {
  double worstDb = -1000;
  for (double hz : {6100.0, 7300.0, 9300.0, 12700.0, 15100.0, 17900.0, 19900.0, 22300.0, 23700.0}) {
    ToneRun run = RunTone(hz, 16000);
    ktest::Spectrum s = ktest::MagnitudeSpectrum(run.settled, kOutRate, ktest::Window::kRectangular);
    double largest = 0;
    for (size_t bin = 1; bin + 1 < s.amplitude.size(); ++bin) largest = std::max(largest, s.amplitude[bin]);
    const double aliasDb = ktest::AmplitudeToDb(largest / 16000);
    worstDb = std::max(worstDb, aliasDb);
    EXPECT_LT(aliasDb, -62.0) << hz << " Hz";
  }
  RecordProperty("worst_alias_db_above_6k", std::to_string(worstDb));
}

}  // namespace
