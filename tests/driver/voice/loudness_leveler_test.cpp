// Effect module B (loudness leveler) measured: the K-weighting against the
// BS.1770 filter at several rates, the exact look-ahead delay, the 6 dB/s
// rate limit, faint steady programme, the settled output change on a 30 dB level step for both
// curves, the target level, the channel roles of the downmix and the
// factory's null-on-failure.
#include "driver/voice/modules/loudness_leveler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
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
  CLoudnessLeveler* m = nullptr;
  Holder(ULONG rate, ULONG channels) { CreateLoudnessLeveler(rate, channels, &m); }
  ~Holder() {
    if (m != nullptr) m->Destroy();
  }
  CLoudnessLevelerEffect* effect() { return static_cast<CLoudnessLevelerEffect*>(m); }
};

class LoudnessLevelerTest : public ktest::KernelTest {};

// |H| in dB of the two 48 kHz K-weighting sections as ITU-R BS.1770 gives
// them (pre-filter and RLB high-pass), evaluated in double.
double Bs1770ResponseDb(double hz) {
  const double b[2][3] = {{1.53512485958697, -2.69169618940638, 1.19839281085285}, {1.0, -2.0, 1.0}};
  const double a[2][3] = {{1.0, -1.69065929318241, 0.73248077421585}, {1.0, -1.99004745483398, 0.99007225036621}};
  const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * hz / 48000);
  const std::complex<double> z2 = z1 * z1;
  double db = 0;
  for (int s = 0; s < 2; ++s) {
    db += 20 * std::log10(std::abs((b[s][0] + b[s][1] * z1 + b[s][2] * z2) / (a[s][0] + a[s][1] * z1 + a[s][2] * z2)));
  }
  return db;
}

// At 48 kHz the sections are the standard's; at other rates the re-warped
// sections follow the same curve within 0.1 dB up to a quarter of the rate
// (and 0.3 dB up to 0.4 of it at the low rates, where the bilinear map bends the shelf).
TEST_F(LoudnessLevelerTest, KWeightingFollowsBs1770AtEveryRate) {
  for (const int rate : {48000, 44100, 32000, 96000, 192000, 16000}) {
    for (const double hz : {30.0, 60.0, 100.0, 200.0, 500.0, 1000.0, 1500.0, 2000.0, 4000.0, 8000.0, 12000.0, 16000.0}) {
      if (hz > 0.4 * rate || hz > 16000.0) continue;
      CLevelerBiquad s1 = CLevelerBiquad::KWeighting(1, rate);
      CLevelerBiquad s2 = CLevelerBiquad::KWeighting(2, rate);
      const size_t n = static_cast<size_t>(rate);  // 1 s; the RLB pole needs a few hundred ms
      std::vector<float> x = ktest::ToFloat(ktest::Sine(hz, rate, n, 0.25));
      s1.Process(x.data(), static_cast<int>(n));
      s2.Process(x.data(), static_cast<int>(n));
      const auto y = ktest::ToDouble(x);
      const double measured = ktest::ToneLevelDb(std::span<const double>(y.data() + n / 2, n / 2), hz, rate, 0.25);
      const double tolerance = rate == 48000 ? 0.01 : (hz <= 0.25 * rate ? 0.1 : 0.3);
      EXPECT_NEAR(measured, Bs1770ResponseDb(hz), tolerance) << rate << " Hz rate, " << hz << " Hz";
    }
  }
  // The standard's landmarks: about +0.7 dB at 1 kHz, the +4 dB shelf, -1 dB near 60 Hz.
  EXPECT_NEAR(Bs1770ResponseDb(997), 0.69, 0.02);
  EXPECT_NEAR(Bs1770ResponseDb(10000), 4.0, 0.1);
}

// The signal is delayed by three 10 ms frames plus the frame's block.
TEST_F(LoudnessLevelerTest, OutputIsTheInputThirtyMillisecondsAndOneBlockLate) {
  for (const ULONG rate : {48000u, 44100u}) {
    Holder h(rate, 2);
    ASSERT_NE(h.m, nullptr);
    const int latency = h.effect()->Latency() + 256;
    EXPECT_EQ(h.effect()->Latency(), 3 * static_cast<int>(std::lround(rate / 100.0)));
    const auto x = ktest::WhiteNoise(rate, 3000, 9);
    vmtest::Planes planes = {ktest::ToFloat(x), ktest::ToFloat(x)};
    vmtest::RunInPlace(h.m, planes, 512);
    const auto y = ktest::ToDouble(planes[0]);
    const auto est = ktest::EstimateDelay(x, y, 4000, ktest::DelayRefinement::kNone);
    EXPECT_EQ(est.lag, latency) << rate;
    EXPECT_GT(est.correlation, 0.95) << rate;  // not 1: the gain moves
  }
}

// Gain after each call of 256 samples (at most one 10 ms frame step each)
// with the same signal on both channels.
struct GainTrack {
  std::vector<double> gainDb;
  std::vector<bool> onset;
  double At(double seconds) const { return gainDb[static_cast<size_t>(seconds * 48000 / 256)]; }
};
GainTrack TrackGain(const std::vector<float>& x) {
  Holder h(48000, 2);
  vmtest::Planes planes = {x, x};
  GainTrack t;
  for (size_t pos = 0; pos + 256 <= x.size(); pos += 256) {
    float* p[2] = {planes[0].data() + pos, planes[1].data() + pos};
    h.m->Process(p, 2, p, 2, 256);
    t.gainDb.push_back(h.effect()->CurrentGainDb());
    t.onset.push_back(h.effect()->OnsetActive());
  }
  return t;
}

// Noise bursts (0.3 s on, 0.3 s off) at -30 dBFS for 8 s, then at -60 dBFS:
// the quieter programme sits about 14 dB higher on the curve and the gain
// climbs there no faster than 6 dB per second (0.06 dB a frame) while no
// onset runs.
TEST_F(LoudnessLevelerTest, GainMovesAtMostSixDecibelsPerSecond) {
  auto x = ktest::ToFloat(ktest::WhiteNoise(48000 * 16, 32768.0 * std::pow(10.0, -60.0 / 20), 21));
  for (size_t i = 0; i < x.size(); ++i) {
    if ((i / 14400) % 2 == 1) x[i] = 0.0f;
    if (i < 48000 * 8) x[i] *= std::pow(10.0f, 30.0f / 20);
  }
  const GainTrack t = TrackGain(x);
  double largest = 0;
  for (size_t i = 1; i < t.gainDb.size(); ++i) {
    if (!t.onset[i]) largest = std::max(largest, std::fabs(t.gainDb[i] - t.gainDb[i - 1]));
  }
  EXPECT_NEAR(largest, 0.06, 1e-4);
  EXPECT_GT(t.gainDb.back() - t.At(8.0), 12.0);
  EXPECT_NEAR(t.At(11.0) - t.At(9.5), 9.0, 0.1);  // mid-climb
  EXPECT_FLOAT_EQ(Holder(48000, 2).effect()->CurveGainDb(-200.0f), 20.0f);
}

// Faint steady hiss (about -74 dB K-weighted, below the curve's -70 dB knee)
// is still programme: its energy never dips, so the low-energy ratio is 0;
// once its onset has run out the gain goes back to 0 dB instead of lifting
// the hiss by 20 dB.
TEST_F(LoudnessLevelerTest, FaintSteadyProgrammeIsNotLifted) {
  const auto hiss = ktest::WhiteNoise(48000 * 16, 32768.0 * std::pow(10.0, -77.0 / 20), 21);
  const GainTrack t = TrackGain(ktest::ToFloat(hiss));
  EXPECT_FALSE(t.onset.back());
  EXPECT_NEAR(t.gainDb.back(), 0.0, 0.5);
}

struct StepResult {
  double quietDb, loudDb;
  std::vector<double> gain;  // per 10 ms
};

// Speech-like programme at -41 dBFS for 15 s, then at -11 dBFS for 15 s;
// output levels of the syllables over the last 5 s of each part.
StepResult RunLevelStep(LONG mode, float level) {
  const ULONG rate = 48000;
  Holder h(rate, 2);
  h.m->SetMode(mode);
  h.m->SetLevel(level);
  const size_t part = rate * 15;
  const auto speech = vlab::SpeechLike(2 * part, rate, 1.0, 17);
  const auto active = vlab::SpeechActivity(2 * part, rate, 17);
  ktest::Signal x(2 * part);
  for (size_t i = 0; i < 2 * part; ++i) x[i] = speech[i] * (i < part ? 300.0 : 9500.0);
  vmtest::Planes planes = {ktest::ToFloat(x), ktest::ToFloat(x)};
  StepResult r;
  std::vector<float*> p(2);
  for (size_t pos = 0; pos < 2 * part; pos += 480) {
    p[0] = planes[0].data() + pos;
    p[1] = planes[1].data() + pos;
    h.m->Process(p.data(), 2, p.data(), 2, 480);
    r.gain.push_back(h.effect()->CurrentGainDb());
  }
  const size_t delay = static_cast<size_t>(h.effect()->Latency() + 256);
  auto spanGainDb = [&](size_t from, size_t to) {
    double in = 0, out = 0;
    for (size_t i = from; i < to; ++i) {
      if (!active[i - delay]) continue;
      in += x[i - delay] * x[i - delay];
      out += planes[0][i] * planes[0][i];
    }
    return 10 * std::log10(out / in);  // gain over the span
  };
  r.quietDb = spanGainDb(part - 5 * rate, part) + 20 * std::log10(300.0);
  r.loudDb = spanGainDb(2 * part - 5 * rate, 2 * part) + 20 * std::log10(9500.0);
  return r;
}

// The curve's slope between -46 and 0 dB is 12/23 (gentle) or 3/23
// (strong): a 30 dB step comes out as about 15.7 or 3.9 dB once settled.
// The onset is caught at once: within 0.3 s of the step the gain has
// fallen further than the 6 dB/s limit would allow.
TEST_F(LoudnessLevelerTest, LevelStepSettlesOnTheCurveAndTheOnsetIsCaughtAtOnce) {
  for (const auto& [mode, slope] : {std::pair<LONG, double>{0, 12.0 / 23}, {1, 3.0 / 23}}) {
    SCOPED_TRACE(mode);
    const StepResult r = RunLevelStep(mode, 70.0f);
    EXPECT_NEAR(r.loudDb - r.quietDb, 30 * slope, 2.5);
    const size_t step = 1500;  // frames of 10 ms
    EXPECT_LT(r.gain[step + 30], r.gain[step - 1] - 3.0);
  }
}

TEST_F(LoudnessLevelerTest, TargetLevelShiftsTheSettledOutput) {
  Holder h(48000, 2);
  ASSERT_NE(h.m, nullptr);
  EXPECT_FLOAT_EQ(h.m->GetLevel(), 70.0f);
  EXPECT_FLOAT_EQ(h.effect()->TargetLevelDb(), -23.0f);
  for (const auto& [set, get] : {std::pair{70.0f, 70.0f}, {150.0f, 100.0f}, {-5.0f, 0.0f}, {33.0f, 33.0f}}) {
    h.m->SetLevel(set);
    EXPECT_NEAR(h.m->GetLevel(), get, 1e-4);
  }
  const StepResult low = RunLevelStep(0, 50.0f);   // -27 dB
  const StepResult high = RunLevelStep(0, 100.0f);  // -17 dB
  EXPECT_NEAR(high.loudDb - low.loudDb, 10.0, 1.5);
  EXPECT_NEAR(high.quietDb - low.quietDb, 10.0, 1.5);
}

// Render planes are L, R, Ls, Rs, C, LFE, Lb, Rb: a loud LFE changes nothing,
// a loud centre does; every plane gets the same gain.
TEST_F(LoudnessLevelerTest, DownmixSkipsTheLfeAndOneGainServesAllChannels) {
  for (const ULONG channels : {6u, 8u}) {
    SCOPED_TRACE(channels);
    const size_t frames = 48000 * 6;
    const auto speech = vlab::SpeechLike(frames, 48000, 1000, 4);
    const auto loud = ktest::ToFloat(ktest::WhiteNoise(frames, 10000, 5));
    auto run = [&](int loudPlane) {
      Holder h(48000, channels);
      vmtest::Planes planes(channels, ktest::ToFloat(speech));
      if (loudPlane >= 0) planes[loudPlane] = loud;
      vmtest::RunInPlace(h.m, planes, 512);
      return planes;
    };
    const auto plain = run(-1);
    const auto withLfe = run(5);
    const auto withCentre = run(4);
    EXPECT_EQ(plain[0], withLfe[0]);
    EXPECT_NE(plain[0], withCentre[0]);
    for (ULONG c = 1; c < channels; ++c) EXPECT_EQ(plain[c], plain[0]) << c;
  }
}

// The surround pair enters the downmix with the front pair's weight: the same
// programme on Ls and Rs is measured, and levelled, as it is on L and R.
TEST_F(LoudnessLevelerTest, SurroundPairIsLevelledLikeTheFrontPair) {
  const size_t frames = 48000 * 6;
  const auto speech = ktest::ToFloat(vlab::SpeechLike(frames, 48000, 1000, 4));
  auto levelOn = [&](int first) {
    Holder h(48000, 6);
    vmtest::Planes planes(6, std::vector<float>(frames, 0.0f));
    planes[first] = speech;
    planes[first + 1] = speech;
    vmtest::RunInPlace(h.m, planes, 512);
    const auto out = ktest::ToDouble(planes[first]);
    return vmtest::Db(ktest::Rms(std::span<const double>(out.data() + frames / 2, frames / 2)));
  };
  EXPECT_NEAR(levelOn(2), levelOn(0), 0.1);
}

// Init through the interface builds the module again for the new rate and
// answers 1; a rate the frame cannot run at leaves the module as it was.
TEST_F(LoudnessLevelerTest, InitRebuildsForTheNewRateAndProcessCountsBlocks) {
  Holder h(48000, 2);
  ASSERT_NE(h.m, nullptr);
  EXPECT_EQ(h.effect()->FrameLength(), 480);
  EXPECT_EQ(h.m->Init(44100, 2, 2, 256), 1);
  EXPECT_EQ(h.effect()->FrameLength(), 441);
  EXPECT_EQ(h.m->Init(0, 2, 2, 256), 1);
  EXPECT_EQ(h.effect()->FrameLength(), 441);
  std::vector<float> l(600, 0.0f), r(600, 0.0f);
  float* p[2] = {l.data(), r.data()};
  const int block = h.effect()->DeviceBlock();
  EXPECT_EQ(h.m->Process(p, 2, p, 2, static_cast<ULONG>(block) * 2), 2);
}

TEST_F(LoudnessLevelerTest, FactoryAnswersNullOnEveryAllocationFailureWithoutLeaks) {
  for (const auto& [rate, channels] : {std::pair<ULONG, ULONG>{48000, 9}, {48000, 0}, {0, 2}, {400000, 2}}) {
    CLoudnessLeveler* m = reinterpret_cast<CLoudnessLeveler*>(1);
    EXPECT_EQ(CreateLoudnessLeveler(rate, channels, &m), 1);
    EXPECT_EQ(m, nullptr) << rate << " " << channels;
  }
  EXPECT_TRUE(ktest::SweepAllocationFailures(
      [] {
        CLoudnessLeveler* m = reinterpret_cast<CLoudnessLeveler*>(1);
        EXPECT_EQ(CreateLoudnessLeveler(44100, 6, &m), 1);
        if (m == nullptr) return false;
        m->Destroy();
        return true;
      }, 200));
}

}  // namespace
