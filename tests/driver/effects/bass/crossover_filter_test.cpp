// CCrossoverFilter measured as a filter pair: the corner at -3 dB in both
// bands, the slopes on either side, and the bands adding up to an allpass
// (power complementary: |L|^2 + |H|^2 = 1 and |L + H| = 1).
#include "driver/effects/bass/crossover_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/support/block_response.h"
#include "tests/support/signal_meters.h"

namespace {

struct Bands {
  ktest::ResponsePoint low, high, sum;
};

// Channel 0 carries the input and comes back as the low band, channel 1 as
// the high band, channel 2 as their sum.
std::vector<Bands> Measure(float crossoverHz, float rate, const std::vector<double>& frequencies) {
  CCrossoverFilter filter;
  filter.Init(crossoverHz, rate);
  std::vector<float> low, high;
  const ktest::BlockProcessor processor = [&](std::span<const std::span<float>> ch) {
    const size_t n = ch[0].size();
    low.resize(n);
    high.resize(n);
    filter.Process(ch[0].data(), high.data(), low.data(), static_cast<ULONG>(n));
    for (size_t i = 0; i < n; ++i) {
      ch[0][i] = low[i];
      ch[1][i] = high[i];
      ch[2][i] = low[i] + high[i];
    }
  };
  ktest::ResponseOptions options;
  options.sampleRate = rate;
  options.channels = 3;
  options.blockFrames = 128;
  options.amplitude = 8000;
  options.settleSeconds = 0.5;  // the low corners ring for a while
  options.measureSeconds = 0.25;
  options.reset = [&] { filter.Init(crossoverHz, rate); };
  const auto response = ktest::MeasureResponse(processor, frequencies, options);
  std::vector<Bands> bands;
  for (size_t i = 0; i < frequencies.size(); ++i) bands.push_back({response[0][i], response[1][i], response[2][i]});
  return bands;
}

TEST(CrossoverFilterTest, BandsMeetAtMinus3dBAtTheCornerAndAddUpToAnAllpass) {
  struct Case {
    float crossoverHz;
    float rate;
  };
  const Case cases[] = {{40, 48000}, {100, 48000}, {250, 44100}, {1000, 48000}, {100, 96000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.crossoverHz << " Hz at " << c.rate);
    const double fc = c.crossoverHz;
    const std::vector<double> frequencies = {fc / 4, fc / 2, fc, 2 * fc, 4 * fc, 8 * fc};
    const auto bands = Measure(c.crossoverHz, c.rate, frequencies);
    const auto& corner = bands[2];
    EXPECT_NEAR(corner.low.gainDb, -3.0103, 0.02);
    EXPECT_NEAR(corner.high.gainDb, -3.0103, 0.02);
    // An octave from the corner each band is down by at least 30 dB (fifth
    // order), two octaves by at least 60 dB; the other band is flat there.
    EXPECT_LT(bands[1].high.gainDb, -30.0);
    EXPECT_LT(bands[3].low.gainDb, -30.0);
    EXPECT_LT(bands[0].high.gainDb, -60.0);
    EXPECT_LT(bands[4].low.gainDb, -60.0);
    EXPECT_LT(bands[5].low.gainDb, -60.0);
    EXPECT_NEAR(bands[0].low.gainDb, 0.0, 0.01);
    EXPECT_NEAR(bands[4].high.gainDb, 0.0, 0.01);
    for (const Bands& b : bands) {
      SCOPED_TRACE(testing::Message() << "at " << b.sum.frequencyHz << " Hz");
      EXPECT_NEAR(b.sum.gainDb, 0.0, 0.001);
      const double power = std::pow(10.0, b.low.gainDb / 10) + std::pow(10.0, b.high.gainDb / 10);
      EXPECT_NEAR(power, 1.0, 1e-3);
    }
  }
}

// A frequency change keeps the histories running: the bands go on from where
// they were (a restart from empty histories would drop the low band of a
// loud 60 Hz tone towards zero in one step) and settle to the new split.
TEST(CrossoverFilterTest, SetFrequencyKeepsTheHistories) {
  const double amplitude = 8000;
  CCrossoverFilter filter;
  filter.Init(100, 48000);
  std::vector<float> x(9600), low(9600), high(9600);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * 60 * i / 48000.0));
  filter.Process(x.data(), high.data(), low.data(), 4800);
  filter.SetFrequency(300, 48000);
  filter.Process(x.data() + 4800, high.data() + 4800, low.data() + 4800, 4800);
  EXPECT_LT(std::abs(double(low[4800]) - low[4799]), 0.02 * amplitude);
  // 60 Hz is a fifth of the new corner: the low band carries it whole, and
  // the bands still add up to the allpass of the input.
  std::vector<double> lowTail(low.begin() + 7200, low.end()), sum(2400);
  for (size_t i = 0; i < sum.size(); ++i) sum[i] = double(low[7200 + i]) + high[7200 + i];
  EXPECT_NEAR(ktest::ToneLevelDb(lowTail, 60, 48000, amplitude), 0.0, 0.01);
  EXPECT_NEAR(ktest::ToneLevelDb(sum, 60, 48000, amplitude), 0.0, 0.01);
}

}  // namespace
