// Effect module C (harmonic exciter) measured: exact latency of the dry path,
// harmonics added to a tone in the exciter band and none to a tone below it,
// aligned extra channels, the excite amount bounded where the shelf stays stable, and the factory's
// null-on-failure with every allocation failed in turn.
#include "driver/voice/modules/capture_voice_effect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <ksim/pool.h>

#include "driver/voice/modules/effect_module_factories.h"
#include "tests/support/allocation_sweep.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/sample_formats.h"
#include "tests/support/signal_generators.h"
#include "tests/support/signal_meters.h"

namespace {

constexpr int kBlock = 256;
constexpr int kLatency = kBlock + 128;

struct ModuleHolder {
  CCaptureVoiceModule* m = nullptr;
  ~ModuleHolder() {
    if (m != nullptr) m->Destroy();
  }
};

// Runs the module over equal-length planes in calls of 128 frames, in place.
void RunModule(CCaptureVoiceModule* m, std::vector<std::vector<float>>& planes) {
  const size_t n = planes[0].size();
  std::vector<float*> p(planes.size());
  for (size_t pos = 0; pos < n; pos += 128) {
    for (size_t c = 0; c < planes.size(); ++c) p[c] = planes[c].data() + pos;
    const ULONG frames = static_cast<ULONG>(std::min<size_t>(128, n - pos));
    m->Process(p.data(), static_cast<ULONG>(p.size()), p.data(), static_cast<ULONG>(p.size()), frames);
  }
}

class CaptureVoiceEffectTest : public ktest::KernelTest {};

TEST_F(CaptureVoiceEffectTest, ExciteZeroDelaysEveryChannelBy128PlusOneBlock) {
  ModuleHolder h;
  ASSERT_EQ(CreateCaptureVoiceModule(48000, 4, &h.m), 1);
  ASSERT_NE(h.m, nullptr);
  EXPECT_EQ(h.m->GetExcite(), 5);
  h.m->SetExcite(0);
  std::vector<std::vector<float>> planes;
  for (int c = 0; c < 4; ++c) planes.push_back(ktest::ToFloat(ktest::WhiteNoise(8192, 3000, 20 + c)));
  const auto input = planes;
  RunModule(h.m, planes);
  for (int c = 0; c < 4; ++c) {
    for (size_t i = kLatency; i < 8192; ++i) {
      ASSERT_NEAR(planes[c][i], input[c][i - kLatency], 1e-3f) << c << " " << i;
    }
  }
}

TEST_F(CaptureVoiceEffectTest, BelowThirtyTwoKilohertzTheModulePassesThroughOneBlockLate) {
  ModuleHolder h;
  CreateCaptureVoiceModule(16000, 2, &h.m);
  ASSERT_NE(h.m, nullptr);
  std::vector<std::vector<float>> planes = {ktest::ToFloat(ktest::WhiteNoise(4096, 3000, 1)),
                                            ktest::ToFloat(ktest::WhiteNoise(4096, 3000, 2))};
  const auto input = planes;
  RunModule(h.m, planes);
  for (int c = 0; c < 2; ++c) {
    for (size_t i = kBlock; i < 4096; ++i) ASSERT_NEAR(planes[c][i], input[c][i - kBlock], 1e-3f);
  }
}

// Rectifying a 7 kHz tone makes its second harmonic at 14 kHz, above the
// 12 kHz high-pass; a 1 kHz tone lies below the exciter band and gains none.
// At 88200 Hz the band is the same: a 2 kHz tone stays below it (with the
// filters designed for 192000 Hz the band would start near 1.6 kHz and the
// high-pass near 5.5 kHz).
TEST_F(CaptureVoiceEffectTest, ToneInTheExciterBandGainsItsSecondHarmonic) {
  struct Case {
    double rate;
    double tone;
    LONG excite;
    bool harmonic;
    double ceilingDb = -80.0;  // the second harmonic's level when none is made
  };
  for (const Case& c : {Case{48000, 7000, 5, true}, Case{48000, 7000, 10, true}, Case{48000, 7000, 0, false},
                        Case{48000, 1000, 5, false}, Case{88200, 7000, 5, true}, Case{88200, 2000, 5, false, -40.0}}) {
    const double rate = c.rate;
    ModuleHolder h;
    CreateCaptureVoiceModule(static_cast<ULONG>(rate), 1, &h.m);
    ASSERT_NE(h.m, nullptr);
    h.m->SetExcite(c.excite);
    std::vector<std::vector<float>> planes = {ktest::ToFloat(ktest::Sine(c.tone, rate, 24000, 8000))};
    RunModule(h.m, planes);
    const auto y = ktest::ToDouble(planes[0]);
    const std::span<const double> settled(y.data() + 4096, 16384);
    const double fundamental = ktest::ToneLevelDb(settled, c.tone, rate, 8000, ktest::Window::kBlackmanHarris);
    const double second = ktest::ToneLevelDb(settled, 2 * c.tone, rate, 8000, ktest::Window::kBlackmanHarris);
    if (c.harmonic) {
      EXPECT_GT(second - fundamental, -30.0) << rate << " " << c.tone << " v=" << c.excite;
    } else {
      EXPECT_LT(second - fundamental, c.ceilingDb) << rate << " " << c.tone << " v=" << c.excite;
    }
  }
}

// The shelf (zero phase, 0.25 at DC applied twice) takes a constant to
// 1 + g_s / 16 with g_s = 10^(1.2 v / 20). Amounts up to 29 apply as given;
// from 30 the shelf's pole would leave the unit circle, so larger amounts
// run exactly as 29 and stay bounded.
TEST_F(CaptureVoiceEffectTest, ExciteAppliesUpTo29AndLargerAmountsRunAs29) {
  const auto dcLevel = [](LONG v, LONG reference) {
    ModuleHolder h, ref;
    CreateCaptureVoiceModule(48000, 2, &h.m);
    CreateCaptureVoiceModule(48000, 2, &ref.m);
    EXPECT_NE(h.m, nullptr);
    EXPECT_NE(ref.m, nullptr);
    if (h.m == nullptr || ref.m == nullptr) return 0.0;
    h.m->SetExcite(v);
    EXPECT_EQ(h.m->GetExcite(), v);  // the request, so the engine does not set it again every block
    ref.m->SetExcite(reference);
    std::vector<std::vector<float>> planes = {ktest::ToFloat(ktest::WhiteNoise(48000, 3000, 3)),
                                              ktest::ToFloat(ktest::Dc(48000, 3000))};
    auto same = planes;
    RunModule(h.m, planes);
    RunModule(ref.m, same);
    EXPECT_EQ(planes, same) << v << " runs as " << reference;
    double level = 0;
    for (size_t i = 8192; i < planes[1].size(); ++i) level = std::max(level, std::fabs(double(planes[1][i])));
    return level / 3000;
  };
  const auto expected = [](LONG v) { return 1.0 + std::pow(10.0, 1.2 * v / 20.0) / 16.0; };
  for (LONG v : {10, 20, 29}) EXPECT_NEAR(dcLevel(v, v), expected(v), 0.01 * expected(v)) << v;
  for (LONG v : {30, 50, 1000}) EXPECT_NEAR(dcLevel(v, 29), expected(29), 0.01 * expected(29)) << v;
  ModuleHolder off;
  CreateCaptureVoiceModule(48000, 2, &off.m);
  ASSERT_NE(off.m, nullptr);
  auto* effect = static_cast<CCaptureVoiceEffect*>(off.m);
  effect->SetExcite(-3);
  EXPECT_EQ(effect->HarmonicGain(), 0.0f);
}

TEST_F(CaptureVoiceEffectTest, FactoryAnswersNullOnEveryAllocationFailureWithoutLeaks) {
  EXPECT_EQ(CreateCaptureVoiceModule(48000, 2, nullptr), 1);
  for (const auto& [rate, channels] : {std::pair<ULONG, ULONG>{48000, 9}, {48000, 0}, {0, 2}, {400000, 2}}) {
    CCaptureVoiceModule* m = reinterpret_cast<CCaptureVoiceModule*>(1);
    EXPECT_EQ(CreateCaptureVoiceModule(rate, channels, &m), 1);
    EXPECT_EQ(m, nullptr) << rate << " " << channels;
  }
  EXPECT_TRUE(ktest::SweepAllocationFailures(
      [] {
        CCaptureVoiceModule* m = reinterpret_cast<CCaptureVoiceModule*>(1);
        EXPECT_EQ(CreateCaptureVoiceModule(48000, 4, &m), 1);
        if (m == nullptr) return false;
        m->Destroy();
        return true;
      }));
}

}  // namespace
