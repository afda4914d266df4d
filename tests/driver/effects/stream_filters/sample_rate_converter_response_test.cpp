// The converter measured as signal processing, chain by chain: passband
// ripple from a multitone, the group delay from the tones' phases (one delay
// for every tone: linear phase), image and alias spurs and THD+N of a 1 kHz
// sine, and for the down chains the rejection of a tone above the new band.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "tests/driver/effects/stream_filters/src_test_rig.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/signal_meters.h"
#include "tests/support/spectrum.h"
#include "tests/support/test_artifacts.h"

namespace {

using namespace ktest;

struct ChainResponse {
  ULONG in;
  ULONG out;
  double passEdgeHz;     // gains measured from 50 Hz to here
  double maxRippleDb;    // largest minus smallest gain in that band
  double delay;          // output samples, from the stages' filter lengths
  double maxSpurDb;      // largest component besides a 1 kHz tone, relative to it
  double maxThdnDb;      // THD+N of the converted 1 kHz tone
  double aliasProbeHz;   // 0, or an input tone above the new band ...
  double maxAliasDb;     // ... and the most of it that may come through

  friend void PrintTo(const ChainResponse& c, std::ostream* os) { *os << c.in << " to " << c.out; }
};

// Delays in output samples: a symmetric FIR of L taps delays by (L - 1) / 2
// samples at its own rate (h2 32.5, h4 65.5, h6 35); U picks the point
// after x[p - 10] (10 input samples), D's row 0 the point 1600 / 147 input
// samples back (10 output samples). A first stage's delay is scaled by the
// second stage's ratio.
constexpr double kU = 10.0 * 160 / 147;  // in 48000 Hz samples
constexpr double kD = 1600.0 / 147 * 147 / 160;  // in 44100 Hz samples
constexpr double kToD = 147.0 / 160;

const ChainResponse kResponses[] = {
    {8000, 48000, 3000, 0.15, 35, -60, -60, 0, 0},
    {8000, 44100, 3000, 0.15, 35 * kToD + kD, -60, -60, 0, 0},
    {44100, 48000, 16000, 0.05, kU, -90, -90, 0, 0},
    {44100, 96000, 16000, 0.05, 2 * kU + 32.5, -55, -55, 0, 0},
    {44100, 192000, 16000, 0.05, 4 * kU + 65.5, -55, -54, 0, 0},
    {48000, 44100, 16000, 0.05, kD, -85, -85, 0, 0},
    {48000, 96000, 20000, 0.05, 32.5, -55, -55, 0, 0},
    {48000, 192000, 20000, 0.05, 65.5, -55, -54, 0, 0},
    {96000, 192000, 20000, 0.05, 32.5, -55, -55, 0, 0},
    {96000, 48000, 20000, 0.05, 32.5 / 2, -120, -120, 30000, -55},
    {96000, 44100, 16000, 0.05, 32.5 / 2 * kToD + kD, -85, -85, 30000, -55},
    {192000, 96000, 20000, 0.05, 32.5 / 2, -120, -120, 60000, -55},
    {192000, 48000, 20000, 0.05, 65.5 / 4, -120, -120, 40000, -55},
    {192000, 44100, 16000, 0.05, 65.5 / 4 * kToD + kD, -85, -85, 40000, -55},
};

class SampleRateConverterResponseTest : public KernelTest, public ::testing::WithParamInterface<ChainResponse> {
 protected:
  // The settled part of a converted signal: from 50 ms on, 250 ms long.
  std::span<const double> Settled(const Signal& s) const {
    const ULONG out = GetParam().out;
    return std::span<const double>(s).subspan(out / 20, out / 4);
  }
  size_t SettledStart() const { return GetParam().out / 20; }
  size_t InputFrames() const { return GetParam().in * 35 / 100; }
};

TEST_P(SampleRateConverterResponseTest, PassbandIsFlatAndEveryToneIsDelayedAlike) {
  const ChainResponse& c = GetParam();
  std::vector<Tone> tones;
  std::mt19937 rng(c.in + c.out);
  for (int k = 0; k <= 12; ++k) {
    const double hz = k == 0 ? 50.0 : c.passEdgeHz * k / 12;
    tones.push_back({hz, 1000.0, std::uniform_real_distribution<double>(-3.0, 3.0)(rng)});
  }
  const Signal x = MultiTone(tones, c.in, InputFrames());
  const std::vector<Signal> y = srctest::ConvertFloat(c.in, c.out, {x, x});
  const auto span = Settled(y[0]);
  double lowest = 1e9, highest = -1e9;
  for (const Tone& tone : tones) {
    const ToneReading r = MeasureTone(span, tone.frequencyHz, c.out, Window::kBlackmanHarris);
    const double gainDb = AmplitudeToDb(r.amplitude / tone.amplitude);
    lowest = std::min(lowest, gainDb);
    highest = std::max(highest, gainDb);
    // y[m] = g A sin(2 pi f (m - delay) / out + phase): the delay from the
    // phase, taken at the whole period nearest the expected delay.
    const double period = c.out / tone.frequencyHz;
    double delay = SettledStart() - (r.phaseRad - tone.phaseRad) * c.out / (2 * std::numbers::pi * tone.frequencyHz);
    delay += std::round((c.delay - delay) / period) * period;
    EXPECT_NEAR(delay, c.delay, 0.01) << tone.frequencyHz << " Hz";
  }
  EXPECT_LT(highest - lowest, c.maxRippleDb) << "from " << lowest << " to " << highest << " dB";
  EXPECT_NEAR(highest, 0.0, 0.1);
  SaveWavIfFailed("multitone", y[0], 1, c.out, 32768);
}

TEST_P(SampleRateConverterResponseTest, ASineComesOutCleanOfImagesAndAliases) {
  const ChainResponse& c = GetParam();
  const Signal x = Sine(1000, c.in, InputFrames(), 16384);
  const std::vector<Signal> y = srctest::ConvertFloat(c.in, c.out, {x, x});
  const auto span = Settled(y[0]);
  EXPECT_LT(ThdPlusNoise(span, 1000, c.out).ratioDb, c.maxThdnDb);

  const Spectrum spectrum = MagnitudeSpectrum(span, c.out, Window::kBlackmanHarris);
  const size_t toneBin = spectrum.NearestBin(1000);
  double spur = 0, spurHz = 0;
  for (size_t bin = 0; bin < spectrum.amplitude.size(); ++bin) {
    if (bin + 8 >= toneBin && bin <= toneBin + 8) continue;
    if (spectrum.amplitude[bin] > spur) {
      spur = spectrum.amplitude[bin];
      spurHz = spectrum.FrequencyOf(static_cast<double>(bin));
    }
  }
  EXPECT_LT(AmplitudeToDb(spur / 16384), c.maxSpurDb) << "at " << spurHz << " Hz";
  EXPECT_EQ(y[1], y[0]) << "both channels alike";
  SaveWavIfFailed("sine", y[0], 1, c.out, 32768);
}

// Down chains only: an up chain's input has nothing past the new band.
using SampleRateConverterAliasTest = SampleRateConverterResponseTest;

TEST_P(SampleRateConverterAliasTest, ATonePastTheNewBandIsRejected) {
  const ChainResponse& c = GetParam();
  const Signal x = Sine(c.aliasProbeHz, c.in, InputFrames(), 16384);
  const std::vector<Signal> y = srctest::ConvertFloat(c.in, c.out, {x, x});
  EXPECT_LT(AmplitudeToDb(Rms(Settled(y[0])) / (16384 / std::sqrt(2.0))), c.maxAliasDb);
}

std::vector<ChainResponse> DownChains() {
  std::vector<ChainResponse> down;
  for (const ChainResponse& c : kResponses) {
    if (c.aliasProbeHz > 0) down.push_back(c);
  }
  return down;
}

std::string ResponseChainName(const ::testing::TestParamInfo<ChainResponse>& info) {
  return std::to_string(info.param.in) + "to" + std::to_string(info.param.out);
}

INSTANTIATE_TEST_SUITE_P(Chains, SampleRateConverterResponseTest, ::testing::ValuesIn(kResponses), ResponseChainName);
INSTANTIATE_TEST_SUITE_P(DownChains, SampleRateConverterAliasTest, ::testing::ValuesIn(DownChains()), ResponseChainName);

}  // namespace
