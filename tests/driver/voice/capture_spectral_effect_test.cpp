// Effect module A (capture spectral module) measured: exact one-block pass
// through when both functions are off, SNR gain of the suppressor on noisy
// speech, the depth's 6 dB minimum, the presence peaks, the adaptive centre
// gain's limits and timing, the multichannel centre boost, the band split at
// 96 kHz and the factory's null-on-failure.
#include "driver/voice/modules/capture_spectral_effect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include <ksim/pool.h>

#include "driver/voice/modules/effect_module_factories.h"
#include "tests/driver/voice/module_test_support.h"
#include "tests/driver/voice/voice_signal_lab.h"
#include "tests/support/allocation_sweep.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/sample_formats.h"
#include "tests/support/signal_generators.h"
#include "tests/support/signal_meters.h"

namespace {

struct Holder {
  CCaptureSpectralModule* m = nullptr;
  explicit Holder(ULONG rate, ULONG channels) { CreateCaptureSpectralModule(rate, channels, &m); }
  ~Holder() {
    if (m != nullptr) m->Destroy();
  }
  CCaptureSpectralEffect* effect() { return static_cast<CCaptureSpectralEffect*>(m); }
};

class CaptureSpectralEffectTest : public ktest::KernelTest {};

TEST_F(CaptureSpectralEffectTest, BothFunctionsOffPassEveryChannelOneBlockLate) {
  struct Case {
    ULONG rate, channels;
    size_t block;
  };
  for (const Case& c : {Case{48000, 2, 256}, Case{16000, 2, 128}, Case{8000, 1, 64}, Case{44100, 6, 256},
                        Case{48000, 3, 256}, Case{48000, 5, 256}, Case{48000, 7, 256}}) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
    Holder h(c.rate, c.channels);
    ASSERT_NE(h.m, nullptr);
    EXPECT_EQ(h.m->GetClarity(), 5);
    EXPECT_EQ(h.m->GetSuppression(), 0);
    h.m->SetClarity(0);
    vmtest::Planes planes;
    for (ULONG ch = 0; ch < c.channels; ++ch) planes.push_back(ktest::ToFloat(ktest::WhiteNoise(4096, 3000, 30 + ch)));
    const auto input = planes;
    vmtest::RunInPlace(h.m, planes, 100);
    for (ULONG ch = 0; ch < c.channels; ++ch) {
      for (size_t i = c.block; i < 4096; ++i) ASSERT_NEAR(planes[ch][i], input[ch][i - c.block], 1e-3f) << ch << " " << i;
    }
  }
}

// Noisy speech (12 dB SNR, noise filling the band the suppressor handles):
// the suppressor takes the pauses down by more than 15 dB and keeps the syllables.
TEST_F(CaptureSpectralEffectTest, SuppressionRaisesTheSnrOfNoisySpeech) {
  for (const ULONG rate : {16000u, 48000u}) {
    SCOPED_TRACE(rate);
    Holder h(rate, 2);
    ASSERT_NE(h.m, nullptr);
    h.m->SetClarity(0);
    h.m->SetSuppression(30);
    const size_t frames = rate * 8;
    const auto speech = vlab::SpeechLike(frames, rate, 3000, 21);
    const auto active = vlab::SpeechActivity(frames, rate, 21);
    vmtest::Planes planes;
    std::vector<ktest::Signal> inputs;
    for (int c = 0; c < 2; ++c) {
      const auto noise = vmtest::BandNoise(frames, 100, 7000, rate, 750, 40 + c);
      ktest::Signal x(frames);
      for (size_t i = 0; i < frames; ++i) x[i] = speech[i] + noise[i];
      inputs.push_back(x);
      planes.push_back(ktest::ToFloat(x));
    }
    vmtest::RunInPlace(h.m, planes, 128);
    const size_t delay = 2 * static_cast<size_t>(h.effect()->Hop());  // block + STFT hop
    for (int c = 0; c < 2; ++c) {
      double pauseIn = 0, pauseOut = 0, speechIn = 0, speechOut = 0;
      size_t since = 0;
      for (size_t i = rate * 3; i < frames; ++i) {
        const size_t j = i - delay;
        since = active[j] ? 0 : since + 1;
        const double in = inputs[c][j], out = planes[c][i];
        if (active[j]) {
          speechIn += in * in;
          speechOut += out * out;
        } else if (since > rate / 5) {
          pauseIn += in * in;
          pauseOut += out * out;
        }
      }
      const double pauseDb = 10 * std::log10(pauseOut / pauseIn);
      const double speechDb = 10 * std::log10(speechOut / speechIn);
      EXPECT_LT(pauseDb, -15.0) << c;
      EXPECT_GT(speechDb, -4.0) << c;
    }
  }
}

// Depth 3 is raised to 6 dB: steady noise settles 6 dB down, not 3.
TEST_F(CaptureSpectralEffectTest, SuppressionDepthIsAtLeastSixDecibels) {
  for (const auto& [depth, expectDb] : {std::pair{3, -6.0}, {12, -12.0}}) {
    Holder h(16000, 1);
    ASSERT_NE(h.m, nullptr);
    h.m->SetClarity(0);
    h.m->SetSuppression(depth);
    EXPECT_EQ(h.m->GetSuppression(), depth);
    const size_t frames = 16000 * 8;
    const auto x = vmtest::BandNoise(frames, 100, 7000, 16000, 1000, 3);
    vmtest::Planes planes = {ktest::ToFloat(x)};
    vmtest::RunInPlace(h.m, planes);
    const std::span<const double> in(x.data() + frames - 32000 - 256, 32000);
    const auto y = ktest::ToDouble(planes[0]);
    const std::span<const double> out(y.data() + frames - 32000, 32000);
    EXPECT_NEAR(vmtest::Db(ktest::Rms(out) / ktest::Rms(in)), expectDb, 0.7) << depth;
  }
}

// Mono clarity: two peaking filters of +3.9 dB (clarity 5) at 1750 and
// 3250 Hz, unity far below and near Nyquist.
TEST_F(CaptureSpectralEffectTest, MonoClarityAddsPresencePeaks) {
  const double peakDb = 3.0 + 3.0 * 2.0 / 7.0;
  struct Case {
    double hz, lowDb, highDb;
  };
  for (const Case& c : {Case{100, -0.2, 0.2}, Case{1750, peakDb - 0.2, peakDb + 1.5},
                        Case{3250, peakDb - 0.2, peakDb + 1.5}, Case{20000, -0.2, 0.2}}) {
    Holder h(48000, 1);
    ASSERT_NE(h.m, nullptr);
    vmtest::Planes planes = {ktest::ToFloat(ktest::Sine(c.hz, 48000, 24000, 3000))};
    vmtest::RunInPlace(h.m, planes);
    const auto y = ktest::ToDouble(planes[0]);
    const double db = ktest::ToneLevelDb(std::span<const double>(y.data() + 8000, 16000), c.hz, 48000, 3000);
    EXPECT_GT(db, c.lowDb) << c.hz;
    EXPECT_LT(db, c.highDb) << c.hz;
  }
}

// Without a centre (independent left and right) the extracted centre is weak
// and its gain climbs to the upper limit within about a second; a pure centre
// then takes it down to the lower limit, which takes 16 s from the top.
TEST_F(CaptureSpectralEffectTest, AdaptiveCentreGainMovesBetweenItsLimits) {
  const ULONG rate = 16000;
  Holder h(rate, 2);
  ASSERT_NE(h.m, nullptr);
  CCaptureSpectralEffect* e = h.effect();
  EXPECT_NEAR(e->AdaptiveGainHigh(), std::pow(10.0, 1.0 / 20), 1e-5);
  EXPECT_NEAR(e->AdaptiveGainLow(), std::pow(10.0, -4.0 / 20), 1e-5);
  EXPECT_FLOAT_EQ(e->AdaptiveGain(), e->AdaptiveGainLow());
  vmtest::Planes side = {ktest::ToFloat(vmtest::BandNoise(rate * 2, 300, 3000, rate, 2000, 1)),
                         ktest::ToFloat(vmtest::BandNoise(rate * 2, 300, 3000, rate, 2000, 2))};
  vmtest::RunInPlace(h.m, side);
  EXPECT_FLOAT_EQ(e->AdaptiveGain(), e->AdaptiveGainHigh());
  const auto centre = ktest::ToFloat(vmtest::BandNoise(rate * 17, 300, 3000, rate, 2000, 3));
  vmtest::Planes first = {std::vector<float>(centre.begin(), centre.begin() + rate * 8),
                          std::vector<float>(centre.begin(), centre.begin() + rate * 8)};
  vmtest::RunInPlace(h.m, first);
  const double halfWay = vmtest::Db(e->AdaptiveGain());
  EXPECT_LT(halfWay, 0.0);
  EXPECT_GT(halfWay, -3.5);
  vmtest::Planes rest = {std::vector<float>(centre.begin() + rate * 8, centre.end()),
                         std::vector<float>(centre.begin() + rate * 8, centre.end())};
  vmtest::RunInPlace(h.m, rest);
  EXPECT_FLOAT_EQ(e->AdaptiveGain(), e->AdaptiveGainLow());
}

// A lower clarity moves the limits, not the gain: a gain above the new upper
// limit falls at the adaptive rate (the full range in 16 s), not at once.
TEST_F(CaptureSpectralEffectTest, LoweringClarityLetsTheCentreGainFallAtItsRate) {
  const ULONG rate = 16000;
  Holder h(rate, 2);
  ASSERT_NE(h.m, nullptr);
  CCaptureSpectralEffect* e = h.effect();
  h.m->SetClarity(10);
  vmtest::Planes side = {ktest::ToFloat(vmtest::BandNoise(rate * 2, 300, 3000, rate, 2000, 1)),
                         ktest::ToFloat(vmtest::BandNoise(rate * 2, 300, 3000, rate, 2000, 2))};
  vmtest::RunInPlace(h.m, side);
  const auto centre = ktest::ToFloat(vmtest::BandNoise(rate, 300, 3000, rate, 2000, 3));
  const size_t lead = 32 * 128;  // the centre is seen before the setting changes
  vmtest::Planes first = {std::vector<float>(centre.begin(), centre.begin() + lead),
                          std::vector<float>(centre.begin(), centre.begin() + lead)};
  vmtest::RunInPlace(h.m, first);
  const double before = vmtest::Db(e->AdaptiveGain());
  EXPECT_GT(before, 5.0);
  h.m->SetClarity(5);
  EXPECT_NEAR(vmtest::Db(e->AdaptiveGainHigh()), 1.0, 1e-4);
  const size_t rest = 64 * 128;
  vmtest::Planes second = {std::vector<float>(centre.begin() + lead, centre.begin() + lead + rest),
                           std::vector<float>(centre.begin() + lead, centre.begin() + lead + rest)};
  vmtest::RunInPlace(h.m, second);
  const double seconds = static_cast<double>(rest) / rate;
  EXPECT_NEAR(vmtest::Db(e->AdaptiveGain()), before - 5.0 * seconds / 16.0, 0.05);
}

// 5.1 clarity: the centre channel is boosted by 1.2 x clarity dB (6 dB at 5)
// at frequencies away from the presence peaks; the other channels pass.
TEST_F(CaptureSpectralEffectTest, MultichannelClarityBoostsTheCentre) {
  Holder h(48000, 6);
  ASSERT_NE(h.m, nullptr);
  vmtest::Planes planes;
  for (int c = 0; c < 6; ++c) planes.push_back(ktest::ToFloat(ktest::Sine(150 + 50 * c, 48000, 24000, 2000)));
  vmtest::RunInPlace(h.m, planes);
  for (int c = 0; c < 6; ++c) {
    const auto y = ktest::ToDouble(planes[c]);
    const double db = ktest::ToneLevelDb(std::span<const double>(y.data() + 8000, 16000), 150 + 50 * c, 48000, 2000);
    EXPECT_NEAR(db, c == 2 ? 6.0 : 0.0, 0.25) << c;
  }
}

// At 96 kHz the content above 24 kHz bypasses the 48 kHz processing and
// comes back aligned with it. Every path is padded to the longest one (two
// hops: clarity then suppression), so a pure side signal with clarity on (no
// mid, nothing added) and the plain pass-through both leave the module
// delayed by block + resampling + two hops at a 5 kHz and a 40 kHz tone.
TEST_F(CaptureSpectralEffectTest, BandSplitAtNinetySixKilohertzKeepsBothBandsAligned) {
  for (const LONG clarity : {5, 0}) {
    SCOPED_TRACE(clarity);
    Holder h(96000, 2);
    ASSERT_NE(h.m, nullptr);
    h.m->SetClarity(clarity);
    const size_t frames = 48000;
    const auto x = ktest::MultiTone({{5000, 3000}, {40000, 3000}}, 96000, frames);
    ktest::Signal minus(frames);
    for (size_t i = 0; i < frames; ++i) minus[i] = -x[i];
    vmtest::Planes planes = {ktest::ToFloat(x), ktest::ToFloat(minus)};
    vmtest::RunInPlace(h.m, planes, 512);
    const double delay = 512 + 128 + 2 * 2 * 256;
    const auto y = ktest::ToDouble(planes[0]);
    const std::span<const double> out(y.data() + 16384, 16384);
    const std::span<const double> in(x.data() + 16384, 16384);
    for (const double hz : {5000.0, 40000.0}) {
      const auto a = ktest::MeasureTone(in, hz, 96000);
      const auto b = ktest::MeasureTone(out, hz, 96000);
      EXPECT_NEAR(b.amplitude / a.amplitude, 1.0, 0.02) << hz;
      double diff = b.phaseRad - (a.phaseRad - 2 * std::numbers::pi * hz * delay / 96000);
      diff = std::remainder(diff, 2 * std::numbers::pi);
      EXPECT_NEAR(diff, 0.0, 0.02) << hz;
    }
  }
}

TEST_F(CaptureSpectralEffectTest, FactoryAnswersNullOnEveryAllocationFailureWithoutLeaks) {
  EXPECT_EQ(CreateCaptureSpectralModule(48000, 2, nullptr), 1);
  for (const auto& [rate, channels] : {std::pair<ULONG, ULONG>{48000, 9}, {48000, 0}, {0, 2}, {400000, 2}}) {
    CCaptureSpectralModule* m = reinterpret_cast<CCaptureSpectralModule*>(1);
    EXPECT_EQ(CreateCaptureSpectralModule(rate, channels, &m), 1);
    EXPECT_EQ(m, nullptr) << rate << " " << channels;
  }
  EXPECT_TRUE(ktest::SweepAllocationFailures(
      [] {
        CCaptureSpectralModule* m = reinterpret_cast<CCaptureSpectralModule*>(1);
        EXPECT_EQ(CreateCaptureSpectralModule(96000, 2, &m), 1);  // every part, band split included
        if (m == nullptr) return false;
        m->Destroy();
        return true;
      }));
}

}  // namespace

namespace {

// The engine's default table reaches the four modules of this subsystem.
TEST(EngineEffectModuleTable, RowsAreTheSubsystemFactories) {
  EXPECT_EQ(kEngineEffectModules.CreateCaptureSpectralModule, &CreateCaptureSpectralModule);
  EXPECT_EQ(kEngineEffectModules.CreateCaptureVoiceModule, &CreateCaptureVoiceModule);
  EXPECT_EQ(kEngineEffectModules.CreateLoudnessLeveler, &CreateLoudnessLeveler);
  EXPECT_EQ(kEngineEffectModules.CreateBassEnhancer, &CreateBassEnhancer);
}

}  // namespace
