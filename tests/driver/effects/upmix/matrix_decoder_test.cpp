// CMatrixDecoder measured on stereo noise: where in-phase, out-of-phase and
// one-sided material lands in the decoding modes, level of the centre and the
// rest values on silence; setter clamps; long blocks above 48000 Hz decoded
// in slices without overrunning the planes; allocation failures in Init; the
// fixed matrix of a quiet input worked out from the design's tables for
// every control set (modes, presets, panorama, dimension, centre width, the
// 7.1 backs); the auto-balance walk, hold and return.
#include "driver/effects/upmix/matrix_decoder.h"

#include <gtest/gtest.h>
#include <ksim/pool.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "driver/effects/bass/crossover_filter.h"
#include "tests/driver/engine/engine_test_support.h"
#include "tests/driver/effects/effect_planes.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/signal_generators.h"

namespace {

using enum effecttest::PlaneOrder;

class MatrixDecoderTest : public ktest::KernelTest {};

// Levels in dB against one input channel's RMS over the last third.
std::vector<double> Decode(CMatrixDecoder& d, const ktest::Signal& l, const ktest::Signal& r, double rms,
                           ULONG block) {
  const size_t frames = l.size();
  std::vector<std::vector<float>> planes(6, std::vector<float>(frames, 0.0f));
  for (size_t n = 0; n < frames; ++n) {
    planes[L][n] = static_cast<float>(l[n]);
    planes[R][n] = static_cast<float>(r[n]);
  }
  for (size_t at = 0; at + block <= frames; at += block) {
    float* p[6];
    for (int c = 0; c < 6; ++c) p[c] = planes[c].data() + at;
    EXPECT_EQ(d.Process(p, p, block, 0), 1);
  }
  std::vector<double> lv(6);
  for (int c = 0; c < 6; ++c) {
    double s = 0;
    for (size_t n = 2 * frames / 3; n < frames; ++n) s += double(planes[c][n]) * planes[c][n];
    lv[c] = 10 * std::log10(s / (frames - 2 * frames / 3) / (rms * rms) + 1e-30);
  }
  return lv;
}

TEST_F(MatrixDecoderTest, SteeringPutsEachDirectionOnItsChannels) {
  struct Case {
    const char* name;
    LONG mode;
    int kind;  // 0 in phase, 1 left only, 2 right only, 3 out of phase
    int loud;  // the plane that must carry the sound
    int quiet[3];  // planes that must stay at least 12 dB under it
  };
  const Case cases[] = {
      {"movie centre", 3, 0, C, {L, R, Ls}},   {"movie left", 3, 1, L, {R, C, Rs}},
      {"movie right", 3, 2, R, {L, C, Ls}},    {"movie surround", 3, 3, Ls, {C, L, R}},
      {"music centre", 2, 0, C, {Ls, Rs, Rs}}, {"music left", 2, 1, L, {R, Rs, Rs}},
  };
  const size_t frames = 48000 * 4;
  const double rms = 3000;
  const ktest::Signal a = ktest::WhiteNoise(frames, rms, 3);
  const ktest::Signal z(frames, 0.0);
  ktest::Signal neg(frames);
  for (size_t n = 0; n < frames; ++n) neg[n] = -a[n];
  for (const Case& c : cases) {
    CMatrixDecoder d(nullptr);
    ASSERT_EQ(d.Init(7, 0, 48000), 1);
    d.SetEnable(1);
    d.SetMode(c.mode);
    d.SetCenterWidth(0);
    d.SetDimension(7);
    d.SetPreset(c.mode == 3 ? &CMatrixDecoder::kPresetMovie : &CMatrixDecoder::kPresetMusic);
    const ktest::Signal& l = c.kind == 2 ? z : a;
    const ktest::Signal& r = c.kind == 1 ? z : c.kind == 3 ? neg : a;
    const auto lv = Decode(d, l, r, rms, 128);
    for (int q : c.quiet) EXPECT_LT(lv[q], lv[c.loud] - 12.0) << c.name << " plane " << q;
    // Fully out of phase the back steer (b = 1) scales the sides by 0.398:
    // 2 x (0.465 + 0.068) x 0.707 x 0.398 = -10.5 dB.
    EXPECT_GT(lv[c.loud], c.kind == 3 ? -12.0 : -6.0) << c.name;
    EXPECT_LT(lv[LFE], -100.0) << c.name;
  }
}

// The extender (the multichannel node's four-speaker variant) takes a
// surround pair in, writes only the side pair (decoded L and R) and adds the
// decoded surrounds into the back pair, leaving every other plane alone.
TEST_F(MatrixDecoderTest, ExtenderWritesTheSidesAndAddsIntoTheBacksOnly) {
  const size_t frames = 48000 * 2;
  const double rms = 3000;
  const ktest::Signal a = ktest::WhiteNoise(frames, rms, 5);
  CMatrixDecoder d(nullptr);
  ASSERT_EQ(d.Init(7, 1, 48000), 1);
  d.SetEnable(1);
  d.SetMode(2);
  d.SetPreset(&CMatrixDecoder::kPresetMusicExtender);
  // A left-only surround pair.
  std::vector<std::vector<float>> in(2, std::vector<float>(frames, 0.0f));
  for (size_t n = 0; n < frames; ++n) in[0][n] = static_cast<float>(a[n]);
  // The planes it must leave alone hold a marker; the back pair already holds a constant.
  constexpr float kMarker = 1234.0f, kBack = 100.0f;
  std::vector<std::vector<float>> out(8, std::vector<float>(frames, 0.0f));
  for (int p : {L, R, C, LFE}) std::fill(out[p].begin(), out[p].end(), kMarker);
  for (int p : {Lb, Rb}) std::fill(out[p].begin(), out[p].end(), kBack);
  for (size_t at = 0; at < frames; at += 128) {
    float* ip[2] = {in[0].data() + at, in[1].data() + at};
    float* op[8];
    for (int p = 0; p < 8; ++p) op[p] = out[p].data() + at;
    ASSERT_EQ(d.Process(ip, op, 128, 1), 1);
  }
  for (int p : {L, R, C, LFE}) {
    EXPECT_TRUE(std::all_of(out[p].begin(), out[p].end(), [](float v) { return v == kMarker; })) << p;
  }
  const size_t from = 2 * frames / 3;
  std::vector<double> lv(8);
  double backMean[2] = {};
  for (int p : {Ls, Rs, Lb, Rb}) {
    const double offset = p == Lb || p == Rb ? kBack : 0.0;
    double sum = 0, mean = 0;
    for (size_t n = from; n < frames; ++n) {
      sum += (out[p][n] - offset) * (out[p][n] - offset);
      mean += out[p][n];
    }
    lv[p] = 10 * std::log10(sum / (frames - from) / (rms * rms) + 1e-30);
    if (p == Lb || p == Rb) backMean[p - Lb] = mean / (frames - from);
  }
  EXPECT_GT(lv[Ls], -6.0) << "the left input plays on the left side";
  for (int q : {Rs, Lb, Rb}) EXPECT_LT(lv[q], lv[Ls] - 12.0) << "plane " << q;
  // Added into the back pair, not written over it.
  for (double mean : backMean) EXPECT_NEAR(mean, kBack, 5.0);
}

TEST_F(MatrixDecoderTest, SilenceRestsTheSteering) {
  CMatrixDecoder d(nullptr);
  ASSERT_EQ(d.Init(7, 0, 48000), 1);
  d.SetEnable(1);
  const ktest::Signal z(48000, 0.0);
  Decode(d, z, z, 1, 128);
  EXPECT_NEAR(d.SteeringLr(), 0, 1e-9);
  EXPECT_NEAR(d.SteeringCs(), 0, 1e-9);
  for (ULONG i = 0; i < 4; ++i) EXPECT_NEAR(d.DetectorGain(i), 0.06961370028, 2e-4);
}

TEST_F(MatrixDecoderTest, SettersClamp) {
  CMatrixDecoder d(nullptr);
  ASSERT_EQ(d.Init(7, 0, 48000), 1);
  d.SetMode(12);
  EXPECT_EQ(d.Mode(), 10);
  d.SetDimension(20);
  EXPECT_EQ(d.Dimension(), 14);
  d.SetCenterWidth(9);
  EXPECT_EQ(d.CenterWidth(), 7);
}

// 512-frame blocks at 192000 Hz: decoded in slices, delay lines sized for
// 20 ms at the rate; every slice carries sound (sanitizer catches overruns).
TEST_F(MatrixDecoderTest, LongBlocksAtHighRatesAreDecodedWhole) {
  CMatrixDecoder d(nullptr);
  ASSERT_EQ(d.Init(7, 0, 192000), 1);
  EXPECT_GE(d.DelayLineLength(), 3840u + 128u);
  d.SetEnable(1);
  d.SetMode(3);
  d.SetPreset(&CMatrixDecoder::kPresetMovie);
  const ktest::Signal a = ktest::WhiteNoise(192000, 3000, 9);
  const auto lv = Decode(d, a, a, 3000, 512);
  EXPECT_GT(lv[C], -6.0);
}

TEST_F(MatrixDecoderTest, InitFailsCleanlyOnEveryAllocation) {
  for (uint64_t nth = 1; nth <= 7; ++nth) {
    CMatrixDecoder d(nullptr);
    ksim::FailNthAllocation(nth);
    const int ok = d.Init(7, 0, 48000);
    ksim::ClearPoolFaults();
    EXPECT_EQ(ok, 0) << nth;
    d.Free();
  }
  CMatrixDecoder e(nullptr);
  EXPECT_EQ(e.Init(6, 1, 48000), 1);  // the extender allocates nothing
}

// ---- The decoding matrix at rest, against the design's tables -----------------------------

// A quiet input leaves the detector on its floor: lr = cs = 0, every g at
// E(-0.24) and s = p = Es(0). The decoder is then one fixed matrix from the
// input pair to every output, which the helpers below work out from the
// design's tables, step by step as the steering builds its targets.
constexpr double kRestG = 0.06961370028;
constexpr double kHalfRoot2 = 0.707106781;
constexpr double kWidthTable[8] = {0, 0.35511, 0.46947, 0.58779, 0.80902, 0.88295, 0.93483, 0.999969};
constexpr double kDimensionB[7] = {0.8125, 0.875, 0.9375, 0.999969, 0.9375, 0.875, 0.8125};
constexpr double kDimensionA[7] = {-0.1875, -0.125, -0.0625, 0, 0.0625, 0.125, 0.1875};
// The 48000 Hz first-order surround filter (a1, b0, b1).
constexpr double kFirstOrder[3] = {-0.622688391, 0.656897666, -0.279586058};

using MatrixSet = std::array<std::array<double, 10>, 7>;  // base, V0..V5

MatrixSet DesignSet(int set) {
  const MatrixSet sets[4] = {
      {{{0.37, 0, 0.262, 0.262, 0, 0.37, 0.2685, -0.2685, 0.2685, -0.2685},
        {0.16, 0, -0.27, 0, 0, 0, -0.273, 0, -0.273, 0},
        {0, 0, 0, -0.27, 0, 0.16, 0, 0.273, 0, 0.273},
        {-0.19055, -0.19055, 0.1125, 0.1125, -0.19055, -0.19055, 0, 0, 0, 0},
        {-0.19055, 0.19055, 0, 0, 0.19055, -0.19055, 0, 0, 0, 0},
        {},
        {}}},
      {{{0.37, 0, 0.262, 0.262, 0, 0.37, 0.38, -0.085, -0.085, 0.38},
        {0.16, 0, -0.27, 0, 0, 0, -0.386, 0, 0.096, 0},
        {0, 0, 0, -0.27, 0, 0.16, 0, 0.096, 0, -0.386},
        {-0.19065, -0.19065, 0.1120, 0.1120, -0.19065, -0.19065, -0.1465, -0.1465, -0.1465, -0.1465},
        {-0.19245, 0.19245, 0, 0, 0.19245, -0.19245, 0.03485, -0.03485, -0.03485, 0.03485},
        {-0.1425, 0.1425, 0, 0, 0, 0, 0.1755, -0.1755, 0.185, -0.185},
        {0, 0, 0, 0, 0.1425, -0.1425, -0.185, 0.185, -0.1755, 0.1755}}},
      {},
      {{{0.37, 0, 0.262, -0.262, 0, 0.37, 0.38, 0.085, 0.085, 0.38},
        {0.16, 0, -0.27, 0, 0, 0, -0.386, 0, -0.096, 0},
        {0, 0, 0, 0.27, 0, 0.16, 0, -0.096, 0, -0.386},
        {-0.19245, -0.19245, 0, 0, -0.19245, -0.19245, 0.03485, 0.03485, 0.03485, 0.03485},
        {-0.19065, 0.19065, 0.1120, -0.1120, 0.19065, -0.19065, -0.1465, 0.1465, 0.1465, -0.1465},
        {-0.1425, -0.1425, 0, 0, 0, 0, 0.1755, 0.1755, -0.185, -0.185},
        {0, 0, 0, 0, -0.1425, -0.1425, -0.185, -0.185, 0.1755, 0.1755}}},
  };
  if (set != 2) return sets[set];
  MatrixSet panorama = sets[1];  // set 1 with its own V0 and V1
  panorama[1] = {0.16, 0, -0.27, 0, 0, 0, 0.127, 0, 0.096, 0};
  panorama[2] = {0, 0, 0, -0.27, 0, 0.16, 0, 0.096, 0, 0.127};
  return panorama;
}

// 2^(16 a) by the design's parabola on the fraction, halved per whole step.
double E16(double a) {
  double f = 16 * a;
  int steps = 0;
  while (f < -1) {
    f += 1;
    ++steps;
  }
  return std::ldexp(0.999969 + 0.6715729 * f + 0.1715729 * f * f, -steps);
}
double SurroundRest() { return (E16(-0.15415) - 0.1798371156511683) * 1.21927; }

struct Controls {
  const char* name;
  LONG mode;  // 2, 3 or 7: the modes that write outputs
  CMatrixDecoder::Preset preset;
  LONG layout;  // 6, 7 or 9
  LONG panorama, dimension, width;
};

// What the decoder plays at rest: per engine plane, the gains from input L
// and R, the delay in samples after the look-ahead, and whether the
// first-order surround filter runs on it.
struct RestPlay {
  double gain[8][2] = {};
  ULONG delay[8] = {};
  bool firstOrder[8] = {};
};

RestPlay PlayAtRest(const Controls& c) {
  const bool music = c.mode == 2 || c.mode == 7;
  const bool swap = (c.preset.Word0 & 1) != 0;
  const bool invertRs = c.preset.Word2 != 0;
  bool filter = music && c.preset.Word1 != 0;
  bool panorama = music && c.panorama != 0;
  LONG d = music ? c.dimension : 7;
  const LONG w = music ? c.width : 0;
  int set = 1;
  if (swap) {
    set = 3;
    panorama = false;
    d = 7;
  }
  int index = 3;
  double f = 1;
  if (d <= 3) {
    index = 3 - d;
    f = d * 0.25;
    filter = false;
  } else if (d <= 10) {
    index = d - 4;
  } else {
    index = 17 - d;
    f = (d - 10) * 0.25;
  }
  if (panorama) set = 2;
  const double wf = kWidthTable[w], wc = kWidthTable[7 - w];

  // Targets: the rest gains, scaled for the dimension.
  double g[4] = {kRestG, kRestG, kRestG, kRestG};
  double s = panorama ? 0 : SurroundRest(), p = s;
  if (d < 4) {
    g[2] *= f * f;
    g[3] *= f * f;
    s *= f;
    p *= f;
  } else if (d >= 11) {
    g[3] *= 1 - f;
    s *= 1 - f;
    p *= 1 - f;
  }
  const MatrixSet m = DesignSet(set);
  const double weight[6] = {g[0], g[1], g[2], g[3], s, p};
  double t[10];
  for (int i = 0; i < 10; ++i) {
    t[i] = m[0][i];
    for (int v = 0; v < 6; ++v) t[i] += weight[v] * m[v + 1][i];
  }
  if (c.layout == 6) {  // no centre speaker: the centre folds into the fronts
    const double a = kHalfRoot2 * t[2], b = kHalfRoot2 * t[3];
    t[0] += a;
    t[1] += b;
    t[4] += swap ? -a : a;
    t[5] += swap ? -b : b;
    t[2] = t[3] = 0;
  }
  if (wf != 0 || d < 4 || d >= 11) {
    if (swap && c.layout == 6) {
      t[0] += wf * t[6];
      t[1] += wf * t[7];
      t[4] += wf * t[8];
      t[5] += wf * t[9];
      for (int i = 6; i < 10; ++i) t[i] *= wc;
    } else {
      if (d < 4) {
        t[6] += 0.941559724 * t[0] - 0.871668312 * t[2];
        t[9] += 0.941559724 * t[5] - 0.871668312 * t[3];
        t[7] *= f;
        t[8] *= f;
      }
      t[2] *= wc;  // J is 0 at rest: g2 sits on E(-0.24)
      t[3] *= wc;
      if (d < 4) {
        t[0] *= f * f;
        t[5] *= f * f;
        t[1] *= f;
        t[4] *= f;
        t[2] *= (2 - f) * f;
        t[3] *= (2 - f) * f;
      } else if (d >= 11) {
        t[0] += f / 3 * t[6];
        t[1] += f / 3 * t[7];
        t[4] += f / 3 * t[8];
        t[5] += f / 3 * t[9];
        for (int i = 6; i < 10; ++i) t[i] *= 1 - f * f;
      }
    }
  }

  // The audio path: balance gains and the dimension matrix, then the matrix.
  const double in[2][2] = {{kHalfRoot2 * kDimensionB[index], kHalfRoot2 * kDimensionA[index]},
                           {kHalfRoot2 * kDimensionA[index], kHalfRoot2 * kDimensionB[index]}};  // [l', r'][L, R]
  auto row = [&](double k0, double k1, double scale, double* out) {
    for (int x = 0; x < 2; ++x) out[x] = scale * (k0 * in[0][x] + k1 * in[1][x]);
  };
  RestPlay play;
  row(t[0], t[1], 2, play.gain[L]);
  row(t[4], t[5], 2, play.gain[R]);
  if (c.layout != 6) row(t[2], t[3], 2, play.gain[C]);
  const double rsSign = invertRs ? -1 : 1;
  if (c.layout == 9) {
    row(t[6], t[7], 2 * 0.81752303794365, play.gain[Ls]);
    row(t[8], t[9], rsSign * 2 * 0.81752303794365, play.gain[Rs]);
    row(t[6], t[7], 2 * 0.74989420933246, play.gain[Lb]);
    row(t[8], t[9], rsSign * 2 * 0.74989420933246, play.gain[Rb]);
  } else {
    row(t[6], t[7], 2, play.gain[Ls]);
    row(t[8], t[9], rsSign * 2, play.gain[Rs]);
  }
  const ULONG surroundMs = c.mode == 2 ? 0 : 10, backMs = c.mode == 3 ? 20 : (c.mode == 2 ? 10 : 0);
  for (int q : {Ls, Rs}) play.delay[q] = surroundMs * 48;
  for (int q : {Lb, Rb}) play.delay[q] = backMs * 48;
  for (int q : {Ls, Rs, Lb, Rb}) play.firstOrder[q] = filter && !panorama;
  return play;
}

class MatrixDecoderRestTest : public ktest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    ksim::UseTemporaryStateFolder();
    ASSERT_EQ(EffectsEngineFactory(&engine, &host, nullptr), S_OK);
    ASSERT_EQ(engine->SetOutputChannels(8), S_OK);  // an owner with back outputs
    owner = CWdmDriverContext::FromInterface(engine);
  }
  void TearDown() override {
    if (engine != nullptr) {
      EXPECT_EQ(engine->Release(), 0u);
    }
    ksim::RemoveTemporaryStateFolder();
    KernelTest::TearDown();
  }
  enginetest::FakeEngineHost host;
  IEffectsEngine* engine = nullptr;
  CWdmDriverContext* owner = nullptr;
};

// Each case decodes two independent quiet noises; every plane is fitted as
// a L' + b R', where L' and R' are the inputs through the plane's own
// delays and filters (the 5 ms look-ahead, the per-mode output delay, the
// first-order surround filter, the 80 Hz crossover), and (a, b) must be the
// gains worked out above.
TEST_F(MatrixDecoderRestTest, QuietInputPlaysTheRestMatrixOfEveryControlSet) {
  const CMatrixDecoder::Preset swapped = {1, 0, 1, 0};
  const Controls cases[] = {
      {"movie", 3, CMatrixDecoder::kPresetMovie, 7, 0, 7, 0},
      {"movie without centre", 3, CMatrixDecoder::kPresetMovie, 6, 0, 7, 0},
      {"movie swapped", 3, swapped, 7, 0, 7, 0},
      {"movie swapped without centre", 3, swapped, 6, 0, 7, 0},
      {"movie 7.1", 3, CMatrixDecoder::kPresetMovie, 9, 0, 7, 0},
      {"music", 2, CMatrixDecoder::kPresetMusic, 7, 0, 7, 0},
      {"music 7.1", 2, CMatrixDecoder::kPresetMusic, 9, 0, 7, 0},
      {"music panorama", 2, CMatrixDecoder::kPresetMusic, 7, 1, 7, 0},
      {"music width 3", 2, CMatrixDecoder::kPresetMusic, 7, 0, 7, 3},
      {"music width 7", 2, CMatrixDecoder::kPresetMusic, 7, 0, 7, 7},
      {"music dimension 1", 2, CMatrixDecoder::kPresetMusic, 7, 0, 1, 2},
      {"music dimension 9", 2, CMatrixDecoder::kPresetMusic, 7, 0, 9, 0},
      {"music dimension 13", 2, CMatrixDecoder::kPresetMusic, 7, 0, 13, 0},
      {"mode 7 swapped without centre", 7, CMatrixDecoder::kPresetHeadphones, 6, 1, 2, 5},
  };
  const size_t frames = 48000;
  const size_t from = frames / 4;
  constexpr double kQuiet = 1e-4;  // 16-bit scale: far under the detector's floor
  const ktest::Signal inL = ktest::WhiteNoise(frames, kQuiet, 41);
  const ktest::Signal inR = ktest::WhiteNoise(frames, kQuiet, 42);
  for (const Controls& c : cases) {
    SCOPED_TRACE(c.name);
    CMatrixDecoder d(owner);
    ASSERT_EQ(d.Init(c.layout, 0, 48000), 1);
    d.SetEnable(1);
    d.SetMode(c.mode);
    d.SetPreset(&c.preset);
    d.SetPanorama(c.panorama);
    d.SetDimension(c.dimension);
    d.SetCenterWidth(c.width);
    std::vector<std::vector<float>> planes(8, std::vector<float>(frames, 0.0f));
    for (size_t n = 0; n < frames; ++n) {
      planes[L][n] = static_cast<float>(inL[n]);
      planes[R][n] = static_cast<float>(inR[n]);
    }
    for (size_t at = 0; at < frames; at += 128) {
      float* p[8];
      for (int q = 0; q < 8; ++q) p[q] = planes[q].data() + at;
      ASSERT_EQ(d.Process(p, p, 128, 0), 1);
    }
    EXPECT_NEAR(d.SteeringLr(), 0, 1e-3);
    EXPECT_NEAR(d.SteeringCs(), 0, 1e-3);

    const RestPlay want = PlayAtRest(c);
    const bool crossedBacks = !owner->Settings->DecoderFeedsVirtualizer();
    for (int q = 0; q < 8; ++q) {
      // The references: each input through this plane's delay and filters.
      std::vector<float> ref[2];
      for (int x = 0; x < 2; ++x) {
        const ktest::Signal& input = x == 0 ? inL : inR;
        ref[x].assign(frames, 0.0f);
        const size_t delay = 240 + want.delay[q];
        double x1 = 0, y1 = 0;
        for (size_t n = delay; n < frames; ++n) {
          double v = input[n - delay];
          if (want.firstOrder[q]) {
            const double y = -kFirstOrder[0] * y1 + kFirstOrder[1] * v + kFirstOrder[2] * x1;
            x1 = v;
            y1 = y;
            v = y;
          }
          ref[x][n] = static_cast<float>(v);
        }
        if (q == Ls || q == Rs || ((q == Lb || q == Rb) && crossedBacks)) {
          CCrossoverFilter crossover;
          crossover.Init(80.0f, 48000.0f);
          std::vector<float> low(frames);
          crossover.Process(ref[x].data(), ref[x].data(), low.data(), static_cast<ULONG>(frames));
        }
      }
      // Least squares for y = a ref0 + b ref1.
      double m00 = 0, m01 = 0, m11 = 0, v0 = 0, v1 = 0;
      for (size_t n = from; n < frames; ++n) {
        const double r0 = ref[0][n], r1 = ref[1][n], y = planes[q][n];
        m00 += r0 * r0;
        m01 += r0 * r1;
        m11 += r1 * r1;
        v0 += r0 * y;
        v1 += r1 * y;
      }
      const double det = m00 * m11 - m01 * m01;
      const double a = (v0 * m11 - v1 * m01) / det, b = (v1 * m00 - v0 * m01) / det;
      EXPECT_NEAR(a, want.gain[q][0], 1e-4) << "plane " << q << " from L";
      EXPECT_NEAR(b, want.gain[q][1], 1e-4) << "plane " << q << " from R";
    }
  }
}

// Auto-balance (movie preset): while the centre dominates (cs >= 0.87515)
// one step (2.6754985666666676e-06 at 48000 Hz) per 8 frames moves from the
// louder input's gain to the other's, down to 0.546576867; once the centre
// no longer dominates the gains hold for 360000 frames and then step back
// towards 0.707106781 each, one step per 8 frames.
TEST_F(MatrixDecoderTest, AutoBalanceStepsHoldsAndReturns) {
  constexpr double kStep = 2.6754985666666676e-06;
  constexpr double kFloor = 0.546576867;
  constexpr double kRest = 0.707106781;
  constexpr size_t kHold = 360000;
  CMatrixDecoder d(nullptr);
  ASSERT_EQ(d.Init(7, 0, 48000), 1);
  d.SetEnable(1);
  d.SetMode(3);
  d.SetPreset(&CMatrixDecoder::kPresetMovie);
  const ktest::Signal x = ktest::WhiteNoise(48000, 3000, 17);
  std::vector<std::vector<float>> planes(8, std::vector<float>(128));
  size_t played = 0;
  // Plays `frames` frames of (left x, right x) noise.
  auto play = [&](size_t frames, double left, double right) {
    for (size_t done = 0; done < frames; done += 128) {
      for (size_t n = 0; n < 128; ++n) {
        const double v = x[(played + n) % x.size()];
        planes[L][n] = static_cast<float>(left * v);
        planes[R][n] = static_cast<float>(right * v);
      }
      float* p[8];
      for (int q = 0; q < 8; ++q) p[q] = planes[q].data();
      ASSERT_EQ(d.Process(p, p, 128, 0), 1);
      played += 128;
    }
  };

  // Left 1.7 times louder, in phase: the left gain walks down to the floor
  // in (rest - floor) / step steps (480000 frames) and stops there.
  play(48000 * 11, 1.7, 1);
  EXPECT_LE(d.BalanceGainL(), kFloor);
  EXPECT_GT(d.BalanceGainL(), kFloor - kStep);
  EXPECT_NEAR(d.BalanceGainL() + d.BalanceGainR(), 2 * kRest, 1e-9);
  const double low = d.BalanceGainL();

  // Anti-phase: the centre gives way; the gains hold for the hold count.
  play(kHold, 1, -1);
  EXPECT_EQ(d.BalanceGainL(), low);
  // Within 2 s more the hold has run out (the steering takes under 1 s to
  // fall); from then on one step per 8 frames.
  play(96000, 1, -1);
  const double t1 = d.BalanceGainL();
  play(80000, 1, -1);
  EXPECT_NEAR(d.BalanceGainL() - t1, 80000 / 8 * kStep, 1e-9);
  play(48000 * 10, 1, -1);
  EXPECT_NEAR(d.BalanceGainL(), kRest, kStep);
  EXPECT_NEAR(d.BalanceGainR(), kRest, kStep);
}

}  // namespace
