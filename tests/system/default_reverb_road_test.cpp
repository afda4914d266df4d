// The global reverb the settings load switches on when nothing is stored
// (preset 0, medium room), end to end: it takes a voice that is not 3D
// through the 44.1 kHz spatial tier, its tail is digital silence, the
// delay through the tier keeps the output's pace, and with the reverb off
// (preset 28) set before the stream opens the input arrives bit-exact.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/machine_fixture.h"
#include "tests/support/signal_generators.h"
#include "tests/support/signal_meters.h"
#include "tools/kestrel-sim/render_job.h"
#include "tools/kestrel-sim/sim_machine.h"
#include "tools/kestrel-sim/sim_settings.h"

namespace {

constexpr uint32_t kReverbRate = 48000;

ktest::WavAudio StereoOf(const ktest::Signal& s) {
  ktest::WavAudio a;
  a.sampleRate = kReverbRate;
  a.channels = 2;
  for (double v : s) a.samples.insert(a.samples.end(), {v, v});
  return a;
}

std::vector<double> Left(const ktest::WavAudio& a, size_t from, size_t to) {
  std::vector<double> l;
  for (size_t i = from; i < to && i < a.Frames(); ++i) l.push_back(a.samples[i * a.channels]);
  return l;
}

class DefaultReverbRoadTest : public ktest::MachineTest {
 protected:
  void TearDown() override {
    machine_.Shutdown();
    MachineTest::TearDown();
  }
  void Start(const std::vector<std::string>& settings) {
    std::string error;
    ASSERT_TRUE(machine_.Boot(&error)) << error;
    ASSERT_TRUE(machine_.PlugAndStart(*kestrel::sim::FindFamily("r307"), &error)) << error;
    ASSERT_TRUE(kestrel::sim::ApplySettings(machine_, settings, &error)) << error;
  }
  ktest::WavAudio Play(const ktest::WavAudio& input, double extraSeconds = 0.2) {
    std::string error;
    const double seconds = static_cast<double>(input.Frames()) / input.sampleRate + extraSeconds;
    ktest::WavAudio out = kestrel::sim::PlayAndDecode(machine_, input, seconds, &error);
    EXPECT_FALSE(out.samples.empty()) << error;
    return out;
  }
  kestrel::sim::SimMachine machine_;
};

// A 23 kHz tone of a 48 kHz stream lies above the 44.1 kHz tier's band:
// mixed there it folds to 44100 - 23000 = 21100 Hz, a tone a voice mixed at
// 48 kHz cannot make.
TEST_F(DefaultReverbRoadTest, AfterTheDefaultLoadAVoiceMixesAt44100Hz) {
  Start({});
  const std::vector<kestrel::sim::ActiveFeature> active = kestrel::sim::ActiveFeatures(machine_);
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0].off, "reverb=off");
  const ktest::WavAudio out = Play(StereoOf(ktest::Sine(23000, kReverbRate, kReverbRate / 2, 0.5)));
  const std::vector<double> left = Left(out, kReverbRate / 5, kReverbRate * 2 / 5);
  EXPECT_GT(ktest::ToneLevelDb(left, 21100, kReverbRate), -30.0) << "the fold of the 44.1 kHz tier";
  EXPECT_LT(ktest::ToneLevelDb(left, 23000, kReverbRate), 20 * std::log10(0.5) - 6) << "the tier's band ends at 22.05 kHz";
}

// Preset 0's room level is -10000 mB: after a burst the output goes back to exact zeros.
TEST_F(DefaultReverbRoadTest, PresetZerosTailAfterABurstIsDigitalZero) {
  Start({});
  ktest::Signal burst = ktest::WhiteNoise(kReverbRate / 5, 0.25, 11);
  burst.resize(kReverbRate * 3 / 2, 0.0);
  const ktest::WavAudio out = Play(StereoOf(burst));
  // The burst reaches the device, and from 0.1 s after its end every sample is 0.
  size_t first = 0;
  while (first < out.Frames() && out.samples[first * out.channels] == 0.0) ++first;
  ASSERT_LT(first, out.Frames());
  const size_t quietFrom = first + kReverbRate / 5 + kReverbRate / 10;
  ASSERT_LT(quietFrom + kReverbRate / 2, out.Frames());
  size_t nonZero = 0;
  for (size_t i = quietFrom * out.channels; i < out.samples.size(); ++i) nonZero += out.samples[i] != 0.0;
  EXPECT_EQ(nonZero, 0u);
}

// The delay through the tier, measured on noise near the start and near the
// end of a long run, grows only by what the voice's step loses: the step keeps
// 12 fraction bits, so 48000 / 44100 is 4458 / 4096 (71328 in 16.16) for
// 71331.70, the voice reads its source 51.9 ppm slow, and nothing else on the
// tier adds to that.
TEST_F(DefaultReverbRoadTest, TheDelayThroughTheTierGrowsOnlyByTheStepsRounding) {
  Start({});
  constexpr size_t kSeconds = 12;
  const ktest::Signal noise = ktest::WhiteNoise(kReverbRate * kSeconds, 0.2, 23);
  const ktest::WavAudio out = Play(StereoOf(noise), 0.5);
  auto delayAt = [&](size_t second) {
    const size_t from = second * kReverbRate, length = kReverbRate / 2;
    const std::vector<double> reference(noise.begin() + from, noise.begin() + from + length);
    const std::vector<double> played = Left(out, from, from + length + 2000);
    return ktest::EstimateDelay(reference, played, 2000, ktest::DelayRefinement::kBandLimited).delay;
  };
  const double first = delayAt(1), last = delayAt(kSeconds - 2);
  const double ppm = (last - first) / ((kSeconds - 3) * static_cast<double>(kReverbRate)) * 1e6;
  RecordProperty("delay_growth_ppm", std::to_string(ppm));
  const double exact = 4096.0 * 48000.0 / 44100.0;
  const double stepPpm = (1.0 - std::floor(exact) / exact) * 1e6;
  EXPECT_NEAR(ppm, stepPpm, 0.3) << "first " << first << ", last " << last << " frames";
}

// Preset 28 (reverb off) before the stream opens: no tier between input and device.
TEST_F(DefaultReverbRoadTest, ReverbOffBeforeTheStreamOpensGivesBitExactOutput) {
  Start({"reverb=off"});
  ktest::Signal noise = ktest::UniformNoise(kReverbRate / 2, 0.9, 5);
  for (double& v : noise) v = std::round(v * 32768) / 32768;  // whole 16-bit steps
  const ktest::WavAudio in = StereoOf(noise);
  const ktest::WavAudio out = Play(in);
  // Find where the input's first frames arrive, then every sample must match.
  long start = -1;
  for (size_t d = 0; d + 64 <= out.Frames() && start < 0; ++d) {
    bool match = true;
    for (size_t k = 0; k < 128 && match; ++k) match = out.samples[d * 2 + k] == in.samples[k];
    if (match) start = static_cast<long>(d);
  }
  ASSERT_GE(start, 0) << "the input's first frames never arrived unchanged";
  ASSERT_LE(start + in.Frames(), out.Frames());
  size_t differing = 0;
  for (size_t i = 0; i < in.samples.size(); ++i) differing += out.samples[start * 2 + i] != in.samples[i];
  EXPECT_EQ(differing, 0u);
}

}  // namespace
