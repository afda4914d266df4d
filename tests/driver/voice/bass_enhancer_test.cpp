// Effect module D (bass enhancer) measured: the dry path's exact alignment at
// every rate for both stages, harmonics of a low tone from the time-domain
// stage and none for content above the cut-off, the spectral stage's band,
// multichannel routing, selector and frequency handling, and the factory's
// null-on-failure.
#include "driver/voice/modules/bass_enhancer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <ksim/pool.h>

#include "driver/voice/modules/effect_module_factories.h"
#include "tests/driver/voice/module_test_support.h"
#include "tests/support/allocation_sweep.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/sample_formats.h"
#include "tests/support/signal_generators.h"
#include "tests/support/signal_meters.h"

namespace {

struct Holder {
  CBassEnhancer* m = nullptr;
  Holder(ULONG rate, ULONG channels) { CreateBassEnhancer(rate, channels, &m); }
  ~Holder() {
    if (m != nullptr) m->Destroy();
  }
  CBassEnhancerEffect* effect() { return static_cast<CBassEnhancerEffect*>(m); }
};

class BassEnhancerTest : public ktest::KernelTest {};

// Device samples from input to output of a stage's dry path: one device
// block, the resampling filters' look-back and the stage's own delay
// (generator latency or one hop) at the internal rate.
double DryDelay(const CEffectModule& stage, int internalDelay) {
  double own = internalDelay;
  if (stage.Relation() > 0) own *= stage.Factor();
  if (stage.Relation() < 0) own /= stage.Factor();
  return stage.DeviceBlock() + stage.ResamplingDelay() + own;
}

// With level 0 only the dry path is left: it must come out as the input,
// delayed by exactly the delay the harmonics have, at every rate and for
// every frequency set's latency.
TEST_F(BassEnhancerTest, DryPathIsAlignedAtEveryRate) {
  for (const ULONG rate : {8000u, 11025u, 16000u, 22050u, 32000u, 44100u, 48000u, 88200u, 96000u, 192000u}) {
    for (const LONG stage : {0, 1}) {
      for (const LONG frequency : {100, 200, 400}) {
        if (stage == 1 && frequency != 200) continue;
        SCOPED_TRACE(testing::Message() << rate << " Hz, stage " << stage << ", " << frequency << " Hz");
        Holder h(rate, 2);
        ASSERT_NE(h.m, nullptr);
        h.m->SetStage(stage);
        h.m->SetFrequency(frequency);
        h.m->SetLevel(0);
        const CEffectModule& s = stage == 0 ? static_cast<const CEffectModule&>(*h.effect()->TimeStage())
                                            : *h.effect()->SpectralStage();
        const int own = stage == 0 ? h.effect()->TimeStage()->Latency() : h.effect()->SpectralStage()->Hop();
        const double expected = DryDelay(s, own);
        const size_t frames = 16384;
        const auto x = vmtest::BandNoise(frames, 20, 0.2 * rate, rate, 3000, 2);
        vmtest::Planes planes = {ktest::ToFloat(x), ktest::ToFloat(x)};
        vmtest::RunInPlace(h.m, planes, 128);
        const auto y = ktest::ToDouble(planes[1]);
        const auto est = ktest::EstimateDelay(x, y, 3000, ktest::DelayRefinement::kBandLimited);
        EXPECT_NEAR(est.delay, expected, 0.1);
        // Not 1: at 96 and 192 kHz the two bands of the split overlap a little
        // around 24 kHz, and a half-sample delay at 11025 Hz is interpolated.
        EXPECT_GT(est.correlation, 0.9);
      }
    }
  }
}

struct HarmonicReading {
  double second, third, fundamental;  // dB against the input tone
};
HarmonicReading ReadHarmonics(LONG frequency, LONG level, double tone, ULONG channels = 2) {
  const ULONG rate = 48000;
  Holder h(rate, channels);
  h.m->SetStage(0);
  h.m->SetFrequency(frequency);
  h.m->SetLevel(level);
  const size_t frames = rate * 2;
  const auto x = ktest::Sine(tone, rate, frames, 8000);
  vmtest::Planes planes(channels, ktest::ToFloat(x));
  vmtest::RunInPlace(h.m, planes, 256);
  const auto y = ktest::ToDouble(planes[0]);
  const std::span<const double> settled(y.data() + rate, rate);
  const auto w = ktest::Window::kBlackmanHarris;
  return {ktest::ToneLevelDb(settled, 2 * tone, rate, 8000, w), ktest::ToneLevelDb(settled, 3 * tone, rate, 8000, w),
          ktest::ToneLevelDb(settled, tone, rate, 8000, w)};
}

// A tone below the cut-off gains audible harmonics (and keeps its own
// level within a few dB); with level 0 nothing is added.
TEST_F(BassEnhancerTest, TimeDomainStageAddsHarmonicsOfALowTone) {
  struct Case {
    LONG frequency;
    double tone;
  };
  for (const Case& c : {Case{100, 55}, Case{150, 70}, Case{200, 90}, Case{300, 130}, Case{400, 170}}) {
    SCOPED_TRACE(c.frequency);
    const HarmonicReading on = ReadHarmonics(c.frequency, 10, c.tone);
    const HarmonicReading off = ReadHarmonics(c.frequency, 0, c.tone);
    EXPECT_GT(on.second, -20.0);
    EXPECT_LT(std::max(off.second, off.third), -100.0);
    EXPECT_NEAR(off.fundamental, 0.0, 0.05);
    EXPECT_NEAR(on.fundamental, 0.0, 8.0);
  }
}

// Content well above the cut-off is not bass: it passes without added harmonics.
TEST_F(BassEnhancerTest, ToneAboveTheCutOffPassesWithoutHarmonics) {
  for (const LONG frequency : {100, 200, 400}) {
    const HarmonicReading r = ReadHarmonics(frequency, 10, 2000);
    EXPECT_LT(std::max(r.second, r.third), -50.0) << frequency;
    EXPECT_NEAR(r.fundamental, 0.0, 0.1) << frequency;
  }
}

// The spectral stage adds only inside its band, from half the cut-off to
// 150 Hz above it: what it adds to bass noise lies there.
TEST_F(BassEnhancerTest, SpectralStageAddsOnlyInsideItsBand) {
  const ULONG rate = 48000;
  for (const LONG frequency : {200, 400}) {
    SCOPED_TRACE(frequency);
    const size_t frames = rate * 2;
    const auto x = vmtest::BandNoise(frames, 30, 2000, rate, 3000, 8);
    auto run = [&](LONG level) {
      Holder h(rate, 1);
      h.m->SetStage(1);
      h.m->SetFrequency(frequency);
      h.m->SetLevel(level);
      vmtest::Planes planes = {ktest::ToFloat(x)};
      vmtest::RunInPlace(h.m, planes, 256);
      return ktest::ToDouble(planes[0]);
    };
    const auto wet = run(10);
    const auto dry = run(0);
    ktest::Signal added(frames / 2);
    for (size_t i = 0; i < added.size(); ++i) added[i] = wet[frames / 2 + i] - dry[frames / 2 + i];
    const double inside = vmtest::BandRms(added, rate, frequency / 2.0 - 30, frequency + 180.0);
    const double total = ktest::Rms(added);
    EXPECT_GT(inside / total, 0.95);
    EXPECT_GT(vmtest::Db(total / vmtest::BandRms(std::span<const double>(x.data() + frames / 2, frames / 2), rate,
                                                    frequency / 2.0, frequency + 150.0)),
              -10.0);
  }
}

// 5.1: harmonics of the mono sum go to the front pair only, with the stage
// gain; the other planes carry the dry signal, aligned.
TEST_F(BassEnhancerTest, MultichannelHarmonicsGoToTheFrontPairOnly) {
  const ULONG rate = 48000;
  Holder h(rate, 6);
  ASSERT_NE(h.m, nullptr);
  h.m->SetStage(0);
  h.m->SetFrequency(200);
  h.m->SetLevel(10);
  const auto x = ktest::Sine(90, rate, rate * 2, 4000);
  vmtest::Planes planes(6, ktest::ToFloat(x));
  vmtest::RunInPlace(h.m, planes, 256);
  const int delay = 256 + h.effect()->TimeStage()->Latency();
  for (int c = 0; c < 6; ++c) {
    const auto y = ktest::ToDouble(planes[c]);
    const std::span<const double> settled(y.data() + rate, rate);
    const double second = ktest::ToneLevelDb(settled, 180, rate, 4000, ktest::Window::kBlackmanHarris);
    const double third = ktest::ToneLevelDb(settled, 270, rate, 4000, ktest::Window::kBlackmanHarris);
    if (c < 2) {
      EXPECT_GT(std::max(second, third), -30.0) << c;
    } else {
      for (size_t i = rate; i < rate + 2000; ++i) ASSERT_NEAR(planes[c][i], x[i - delay], 0.05) << c;
    }
  }
}

TEST_F(BassEnhancerTest, SelectorAndFrequencyAreChecked) {
  Holder h(48000, 2);
  ASSERT_NE(h.m, nullptr);
  EXPECT_EQ(h.m->GetStage(), 0);
  EXPECT_EQ(h.m->GetLevel(), 5);
  EXPECT_EQ(h.m->GetFrequency(), 150);
  // The stages keep their own defaults until a valid frequency arrives.
  EXPECT_EQ(h.effect()->TimeStage()->Frequency(), 200);
  EXPECT_EQ(h.effect()->SpectralStage()->Frequency(), 100);
  // Another value is kept as the setting (so the engine's word compares
  // equal) while both stages stay on their cut-offs.
  for (const LONG bad : {0, 250, -100, 700, 1000000}) {
    h.m->SetFrequency(bad);
    EXPECT_EQ(h.m->GetFrequency(), bad);
    EXPECT_EQ(h.effect()->TimeStage()->Frequency(), 200) << bad;
    EXPECT_EQ(h.effect()->SpectralStage()->Frequency(), 100) << bad;
  }
  h.m->SetFrequency(300);
  EXPECT_EQ(h.m->GetFrequency(), 300);
  EXPECT_EQ(h.effect()->TimeStage()->Frequency(), 300);
  EXPECT_EQ(h.effect()->SpectralStage()->Frequency(), 300);
  // Selector 2: no stage runs and the planes keep the input.
  h.m->SetStage(2);
  std::vector<float> a(300, 1000.0f), b(300, -1000.0f);
  float* p[2] = {a.data(), b.data()};
  EXPECT_EQ(h.m->Process(p, 2, p, 2, 300), 2);
  EXPECT_EQ(a, std::vector<float>(300, 1000.0f));
  EXPECT_EQ(b, std::vector<float>(300, -1000.0f));
  // Silence stays silence in both stages (the spectral stage's floor keeps the division finite).
  for (const LONG stage : {0, 1}) {
    h.m->SetStage(stage);
    vmtest::Planes planes = {std::vector<float>(4096, 0.0f), std::vector<float>(4096, 0.0f)};
    vmtest::RunInPlace(h.m, planes);
    for (const auto& plane : planes) {
      for (float v : plane) ASSERT_LT(std::fabs(v), 1e-3f) << stage;
    }
  }
}

TEST_F(BassEnhancerTest, FactoryAnswersNullOnEveryAllocationFailureWithoutLeaks) {
  for (const auto& [rate, channels] : {std::pair<ULONG, ULONG>{48000, 9}, {48000, 0}, {0, 2}, {400000, 2}}) {
    CBassEnhancer* m = reinterpret_cast<CBassEnhancer*>(1);
    EXPECT_EQ(CreateBassEnhancer(rate, channels, &m), 1);
    EXPECT_EQ(m, nullptr) << rate << " " << channels;
  }
  EXPECT_TRUE(ktest::SweepAllocationFailures(
      [] {
        CBassEnhancer* m = reinterpret_cast<CBassEnhancer*>(1);
        EXPECT_EQ(CreateBassEnhancer(96000, 2, &m), 1);
        if (m == nullptr) return false;
        m->Destroy();
        return true;
      }));
}

}  // namespace
