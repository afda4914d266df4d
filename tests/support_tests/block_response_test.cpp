// The frequency-response meter against processors whose response is known in
// closed form: a one-pole low-pass, a pure delay longer than a block, and a
// two-channel mix that shows which input reaches which output.
#include "tests/support/block_response.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "tests/support/signal_meters.h"

namespace ktest {
namespace {

constexpr double kRate = 48000;
constexpr double kPi = std::numbers::pi;

double WrapPhase(double phase) { return std::remainder(phase, 2 * kPi); }

// y[n] = (1 - p) x[n] + p y[n-1]: H(z) = (1 - p) / (1 - p z^-1).
class OnePoleLowPass {
 public:
  explicit OnePoleLowPass(double cornerHz) : p_(std::exp(-2 * kPi * cornerHz / kRate)) {}
  void Process(std::span<float> block) {
    for (float& v : block) {
      state_ = (1 - p_) * v + p_ * state_;
      v = static_cast<float>(state_);
    }
  }
  std::complex<double> Response(double hz) const {
    return (1 - p_) / (1.0 - p_ * std::polar(1.0, -2 * kPi * hz / kRate));
  }

 private:
  double p_;
  double state_ = 0;
};

// A delay line carried from block to block.
class Delay {
 public:
  explicit Delay(size_t samples) : line_(samples, 0.0f) {}
  void Process(std::span<float> block) {
    for (float& v : block) {
      const float out = line_[pos_];
      line_[pos_] = v;
      pos_ = (pos_ + 1) % line_.size();
      v = out;
    }
  }

 private:
  std::vector<float> line_;
  size_t pos_ = 0;
};

TEST(BlockResponseTest, OnePoleLowPassMatchesItsAnalyticResponse) {
  OnePoleLowPass filter(1000);
  const std::vector<double> freqs = {20, 100, 500, 1000, 2000, 5000, 10000, 20000, 23000};
  ResponseOptions options;
  options.amplitude = 0.5 * 32768;  // float blocks at the driver's scale
  const auto response = MeasureResponse(MonoProcessor([&](std::span<float> b) { filter.Process(b); }), freqs, options);
  ASSERT_EQ(response.size(), 1u);
  ASSERT_EQ(response[0].size(), freqs.size());
  for (const ResponsePoint& p : response[0]) {
    const std::complex<double> h = filter.Response(p.frequencyHz);
    EXPECT_NEAR(p.gainDb, AmplitudeToDb(std::abs(h)), 0.1) << p.frequencyHz << " Hz";
    EXPECT_NEAR(WrapPhase(p.phaseRad - std::arg(h)), 0.0, 0.001) << p.frequencyHz << " Hz";
  }
}

TEST(BlockResponseTest, PureDelayShowsLinearPhase) {
  constexpr size_t kDelay = 150;  // longer than a 96-frame block
  Delay delay(kDelay);
  std::vector<double> freqs;
  for (double f = 100; f <= 20000; f += 100) freqs.push_back(f);
  const auto response = MeasureResponse(MonoProcessor([&](std::span<float> b) { delay.Process(b); }), freqs, {});
  for (const ResponsePoint& p : response[0]) {
    EXPECT_NEAR(p.gainDb, 0.0, 0.001) << p.frequencyHz << " Hz";
    const double expected = -2 * kPi * p.frequencyHz * kDelay / kRate;
    EXPECT_NEAR(WrapPhase(p.phaseRad - expected), 0.0, 1e-4) << p.frequencyHz << " Hz";
  }
  // Unwrapped, the phase is a straight line whose slope is the delay.
  const std::vector<double> phase = UnwrappedPhase(response[0]);
  const double slope = (phase.back() - phase.front()) / (freqs.back() - freqs.front());
  EXPECT_NEAR(-slope * kRate / (2 * kPi), static_cast<double>(kDelay), 1e-3);
}

TEST(BlockResponseTest, MeasuresEachOutputAgainstTheDrivenInput) {
  // out0 = in0, out1 = -0.5 in0 (channel 1's own input is dropped).
  const BlockProcessor mix = [](std::span<const std::span<float>> ch) {
    ASSERT_EQ(ch.size(), 2u);
    ASSERT_EQ(ch[0].size(), 64u);  // always whole blocks, the last one padded
    for (size_t i = 0; i < ch[0].size(); ++i) ch[1][i] = -0.5f * ch[0][i];
  };
  ResponseOptions options;
  options.channels = 2;
  options.blockFrames = 64;
  const std::vector<double> freqs = {440, 3000};
  for (int drive : {-1, 0}) {
    options.driveChannel = drive;
    const auto response = MeasureResponse(mix, freqs, options);
    ASSERT_EQ(response.size(), 2u);
    for (size_t i = 0; i < freqs.size(); ++i) {
      EXPECT_NEAR(response[0][i].gainDb, 0.0, 1e-4);
      EXPECT_NEAR(response[0][i].phaseRad, 0.0, 1e-6);
      EXPECT_NEAR(response[1][i].gainDb, AmplitudeToDb(0.5), 1e-4);
      EXPECT_NEAR(std::fabs(response[1][i].phaseRad), kPi, 1e-6);
    }
  }
  options.driveChannel = 1;  // channel 0 silent: nothing comes out
  const auto silent = MeasureResponse(mix, freqs, options);
  EXPECT_LT(silent[0][0].gainDb, -200);
  EXPECT_LT(silent[1][0].gainDb, -200);
}

TEST(BlockResponseTest, RunBlocksKeepsLengthAndOrder) {
  const std::vector<Signal> input = {Sine(1000, kRate, 1000), Sine(300, kRate, 1000, 0.5)};
  size_t calls = 0;
  const auto identity = [&](std::span<const std::span<float>>) { ++calls; };
  const std::vector<Signal> out = RunBlocks(identity, input, 96);
  EXPECT_EQ(calls, 11u);  // 10 full blocks and a padded one
  ASSERT_EQ(out.size(), 2u);
  for (size_t c = 0; c < 2; ++c) {
    ASSERT_EQ(out[c].size(), input[c].size());
    for (size_t n = 0; n < out[c].size(); ++n) ASSERT_EQ(out[c][n], static_cast<float>(input[c][n]));
  }
  EXPECT_THROW(RunBlocks(identity, {Signal(10), Signal(11)}, 96), std::invalid_argument);
}

}  // namespace
}  // namespace ktest
