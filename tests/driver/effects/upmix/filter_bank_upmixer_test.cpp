// CFilterBankUpmixer measured: the analysis bank's band split and the
// analysis/synthesis pair's reconstruction; where stereo material lands per
// steering case on 5.1 and 7.1; the presets' front/back redistribution; the
// mode, gain and preset setters; blocks longer than 128 frames.
#include "driver/effects/upmix/filter_bank_upmixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "tests/driver/effects/effect_planes.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/signal_generators.h"
#include "tests/support/signal_meters.h"

namespace {

using FBU = CFilterBankUpmixer;
constexpr double kUpmixRate = 48000;
constexpr double kBandHz = kUpmixRate / 2 / FBU::kBands;  // 750 Hz
constexpr ULONG kUpmixBlock = 128;
using enum effecttest::PlaneOrder;

class FilterBankUpmixerTest : public ktest::KernelTest {};

// The bank alone: a band-centre sine lands in its own band; bands two away
// and further see it at least 60 dB down.
TEST_F(FilterBankUpmixerTest, AnalysisSplitsIntoThirtyTwoBandsWithDeepStopbands) {
  FBU fbu(nullptr, 5, 48000);
  fbu.Init(1, 1.0f);
  for (ULONG band : {0u, 5u, 16u, 31u}) {
    const double hz = (band + 0.5) * kBandHz;
    const ktest::Signal x = ktest::Sine(hz, kUpmixRate, 32 * 200, 1.0);
    double history[FBU::kTaps] = {};
    std::vector<double> energy(FBU::kBands, 0.0);
    for (size_t s = 0; s < 200; ++s) {
      double bands[FBU::kBands];
      fbu.Analyze(history, x.data() + 32 * s, bands);
      if (s < 40) continue;  // history filled
      for (ULONG m = 0; m < FBU::kBands; ++m) energy[m] += bands[m] * bands[m];
    }
    for (ULONG m = 0; m < FBU::kBands; ++m) {
      const double db = 10 * std::log10(energy[m] / energy[band] + 1e-300);
      if (m + 2 <= band || m >= band + 2) { EXPECT_LT(db, -60.0) << "band " << band << " leaks into " << m; }
    }
  }
}

// The prototype window, read through the analysis: an impulse at history
// position n reaches the bands through w[n] alone. Taps 0 and 256 fold onto
// the same point, so their bands are in the ratio of the taps. Tap 255 folds
// onto -x[0] - x[31] where tap 256 gives x[0] - x[31]; band m weighs x[0] by
// cos t and x[31] by (-1)^m sin t, t = pi (2m + 1) / 128.
TEST_F(FilterBankUpmixerTest, PrototypeRunsFromItsSmallEndToAnAntisymmetricMiddle) {
  FBU fbu(nullptr, 5, 48000);
  fbu.Init(1, 1.0f);
  auto bandsFor = [&](ULONG position) {
    double history[FBU::kTaps] = {};
    history[position + FBU::kSubBlock] = 1.0;  // Analyze moves the history down one sub-block first
    const double silence[FBU::kSubBlock] = {};
    std::array<double, FBU::kBands> bands{};
    fbu.Analyze(history, silence, bands.data());
    return bands;
  };
  const auto b0 = bandsFor(0), b255 = bandsFor(255), b256 = bandsFor(256);
  for (ULONG m : {0u, 7u, 30u}) {
    SCOPED_TRACE(m);
    ASSERT_GT(std::fabs(b256[m]), 1e-9);
    EXPECT_NEAR(b0[m] / b256[m], -1.390191784e-07 / 0.01788828894, 1e-11);
    const double t = M_PI * (2 * m + 1) / 128;
    const double c = std::cos(t), s = (m % 2 ? -1 : 1) * std::sin(t);
    EXPECT_NEAR(b255[m] / b256[m] * (c - s) / (-c - s), -1.0, 1e-9);  // w[255] = -w[256]
  }
}

// Analysis then synthesis gives the input back 480 samples later; the error is
// what the near-perfect-reconstruction bank leaves (aliasing and ripple).
TEST_F(FilterBankUpmixerTest, AnalysisThenSynthesisReconstructsTheInput) {
  FBU fbu(nullptr, 5, 48000);
  fbu.Init(1, 1.0f);
  const size_t frames = 32 * 400;
  const ktest::Signal x = ktest::WhiteNoise(frames, 0.25, 7);
  ktest::Signal y(frames);
  double ha[FBU::kTaps] = {}, hs[FBU::kTaps] = {};
  for (size_t s = 0; s < frames / 32; ++s) {
    double bands[FBU::kBands];
    fbu.Analyze(ha, x.data() + 32 * s, bands);
    fbu.Synthesize(hs, bands, y.data() + 32 * s);
  }
  // The pair's own gain is 2^-5.5 (the product's fixed 2^21.5 and 2^-16 make it unity).
  const double g = std::ldexp(1.0, 5) * std::sqrt(2.0);
  double err = 0, ref = 0;
  for (size_t n = 2000; n < frames; ++n) {
    const double e = g * y[n] - x[n - FBU::kLatency];
    err += e * e;
    ref += x[n - FBU::kLatency] * x[n - FBU::kLatency];
  }
  const double snr = 10 * std::log10(ref / err);
  RecordProperty("reconstruction_snr_db", std::to_string(snr));
  EXPECT_GT(snr, 60.0);
}

struct Run {
  std::vector<ktest::Signal> out;
};

// Stereo noise through Process in 128-frame blocks; output levels (dB against
// the RMS of one input channel) over the last half.
std::vector<double> Levels(FBU& fbu, const ktest::Signal& l, const ktest::Signal& r, double inputRms,
                           ULONG block = kUpmixBlock) {
  const size_t frames = l.size();
  std::vector<std::vector<float>> planes(8, std::vector<float>(frames, 0.0f));
  for (size_t n = 0; n < frames; ++n) {
    planes[L][n] = static_cast<float>(l[n]);
    planes[R][n] = static_cast<float>(r[n]);
  }
  for (size_t at = 0; at + block <= frames; at += block) {
    float* p[8];
    for (int c = 0; c < 8; ++c) p[c] = planes[c].data() + at;
    fbu.Process(p, p, block);
  }
  std::vector<double> levels(8);
  for (int c = 0; c < 8; ++c) {
    double sum = 0;
    for (size_t n = frames / 2; n < frames; ++n) sum += double(planes[c][n]) * planes[c][n];
    levels[c] = 10 * std::log10(sum / (frames - frames / 2) / (inputRms * inputRms) + 1e-30);
  }
  return levels;
}

constexpr double kOff = -100;  // expected silent (checked below -30 dB)

void ExpectUpmixLevels(const std::vector<double>& got, const double (&want)[8], double tol, const char* name) {
  for (int c = 0; c < 8; ++c) {
    if (want[c] == kOff) {
      EXPECT_LT(got[c], -30.0) << name << " plane " << c;
    } else {
      EXPECT_NEAR(got[c], want[c], tol) << name << " plane " << c;
    }
  }
}

TEST_F(FilterBankUpmixerTest, SteeringPutsEachStereoCaseOnItsOutputs) {
  constexpr double O = kOff;
  const double m3 = 10 * std::log10(0.5);  // -3 dB
  struct Case {
    const char* name;
    ULONG outputs;
    int kind;  // 0 mono, 1 left only, 2 right only, 3 anti-phase, 4 uncorrelated
    double want[8];
    double tol;
  };
  const Case cases[] = {
      // In-phase material goes to the centre with its power kept (+3 dB over one input).
      {"mono 5.1", 5, 0, {O, O, O, O, 3.01, O, O, O}, 0.3},
      {"mono 7.1", 7, 0, {O, O, O, O, 3.01, O, O, O}, 0.3},
      {"left 5.1", 5, 1, {0, O, O, O, O, O, O, O}, 0.3},
      {"right 7.1", 7, 2, {O, 0, O, O, O, O, O, O}, 0.3},
      // Out-of-phase material goes to the surround pair (5.1) or the back pair (7.1).
      {"anti-phase 5.1", 5, 3, {O, O, 0, 0, O, O, O, O}, 0.5},
      {"anti-phase 7.1", 7, 3, {O, O, O, O, O, O, 0, 0}, 0.5},
      // Uncorrelated channels rest at the grid's centre corner.
      {"uncorrelated 5.1", 5, 4, {m3, m3, m3, m3, m3, O, O, O}, 1.0},
  };
  const size_t frames = 48000 * 3;
  const double rms = 3000;
  const ktest::Signal a = ktest::WhiteNoise(frames, rms, 11);
  const ktest::Signal b = ktest::WhiteNoise(frames, rms, 12);
  const ktest::Signal z(frames, 0.0);
  for (const Case& c : cases) {
    FBU fbu(nullptr, c.outputs, 48000);
    fbu.SetGain(1.0f);
    fbu.SetMode(1);
    fbu.SetPreset(7);
    ktest::Signal neg(frames);
    for (size_t n = 0; n < frames; ++n) neg[n] = -a[n];
    const ktest::Signal& l = c.kind == 2 ? z : a;
    const ktest::Signal& r = c.kind == 0 ? a : c.kind == 1 ? z : c.kind == 3 ? neg : c.kind == 4 ? b : a;
    ExpectUpmixLevels(Levels(fbu, l, r, rms), c.want, c.tol, c.name);
  }
}

// Presets move the front into the back (below 7) or the back into the front
// (above 7) with their (front, back) rows; measured on left-only noise, which
// sits on the L output alone before the remix.
TEST_F(FilterBankUpmixerTest, PresetsRedistributeFrontAndBack) {
  const size_t frames = 48000 * 2;
  const double rms = 3000;
  const ktest::Signal a = ktest::WhiteNoise(frames, rms, 21);
  const ktest::Signal z(frames, 0.0);
  struct Case {
    LONG preset;
    double front, back;  // expected linear gains of L and Ls
  };
  const Case cases[] = {{0, 0, 1}, {3, 0.6547, 0.7559}, {6, 0.9258, 0.378}, {7, 1, 0}, {10, 1, 0}, {14, 1, 0}};
  for (const Case& c : cases) {
    FBU fbu(nullptr, 5, 48000);
    fbu.SetMode(1);
    fbu.SetPreset(c.preset);
    const auto lv = Levels(fbu, a, z, rms);
    const auto expect = [](double g) { return g == 0 ? kOff : 20 * std::log10(g); };
    if (c.front == 0) EXPECT_LT(lv[L], -30.0) << c.preset;
    else EXPECT_NEAR(lv[L], expect(c.front), 0.3) << c.preset;
    if (c.back == 0) EXPECT_LT(lv[Ls], -30.0) << c.preset;
    else EXPECT_NEAR(lv[Ls], expect(c.back), 0.3) << c.preset;
  }
}

TEST_F(FilterBankUpmixerTest, SettersClampAndModeTwoDrivesTheCentreGain) {
  FBU fbu(nullptr, 5, 48000);
  fbu.SetPreset(20);
  EXPECT_EQ(fbu.PresetIndex(), 14);
  fbu.SetPreset(-3);
  EXPECT_EQ(fbu.PresetIndex(), 0);
  fbu.SetMode(3);
  fbu.SetGain(0.5f);
  EXPECT_EQ(fbu.ActiveGain(), 1.0f);  // only mode 2 uses the gain
  fbu.SetMode(2);
  EXPECT_EQ(fbu.ActiveGain(), 0.5f);
  FBU four(nullptr, 4, 48000);
  four.SetGain(0.5f);
  four.SetMode(2);
  EXPECT_EQ(four.ActiveGain(), 0.0f);  // four outputs in mode 2: silent centre
}

// Before any mode is set there are no tables: the planes pass unchanged.
// After, a 512-frame block (192000 Hz) is upmixed over its whole length.
TEST_F(FilterBankUpmixerTest, PassesThroughBeforeInitAndCoversLongBlocks) {
  std::vector<std::vector<float>> planes(8, std::vector<float>(512, 0.0f));
  for (size_t n = 0; n < 512; ++n) planes[L][n] = planes[R][n] = 1000.0f * std::sin(0.05 * n);
  float* p[8];
  for (int c = 0; c < 8; ++c) p[c] = planes[c].data();
  FBU fbu(nullptr, 7, 192000);
  fbu.Process(p, p, 512);
  EXPECT_EQ(planes[L][300], 1000.0f * std::sin(0.05f * 300));
  EXPECT_EQ(planes[C][300], 0.0f);

  fbu.SetMode(1);
  fbu.SetPreset(7);
  const size_t frames = 192000;
  const ktest::Signal a = ktest::WhiteNoise(frames, 3000, 5);
  const auto lv = Levels(fbu, a, a, 3000, 512);
  EXPECT_NEAR(lv[C], 3.01, 0.5);  // the whole block is upmixed, not only its first 128 frames
  EXPECT_LT(lv[L], -30.0);
}


// ---- Gain grid, band groups and dominance against the design's tables ----------------------

// The 12 gains of a corner, in the order L<-L, L<-R, C<-L, C<-R, R<-L, R<-R,
// Ls<-L, Ls<-R, V<-L, V<-R, Rs<-L, Rs<-R; the grid as [cs + 1][lr + 1].
using Corner = std::array<double, 12>;
using Grid = std::array<std::array<Corner, 3>, 3>;

// The 7.1 grid outside mode 3, and the changes of mode 3 and of 5.1.
Grid DesignGrid(LONG mode, ULONG outputs) {
  Grid g = {{
      {{{0.308, 0.154, 0.154, 0.077, 0.154, 0.077, 0, 0, 0, 0, 0.414, -1},
        {0.154, 0.154, 0.25, 0.25, 0.154, 0.154, 0, 0, 0.707, -0.707, 0, 0},
        {0.077, 0.154, 0.077, 0.154, 0.154, 0.308, 1, -0.414, 0, 0, 0, 0}}},
      {{{0.707, 0, 0.5, 0, 0, 1, 0.354, 0, 0, 0, 0, 0},
        {0.707, 0, 0.5, 0.5, 0, 0.707, 0.354, -0.354, 0.5, -0.5, 0.354, -0.354},
        {1, 0, 0, 0.5, 0, 0.707, 0, 0, 0, 0, 0, -0.354}}},
      {{{0.254, -0.254, 0.354, 0.354, -0.254, 0.86, 0, 0, 0, 0, 0.5, -0.5},
        {0.354, -0.354, 0.707, 0.707, -0.354, 0.354, 0.25, -0.25, 0.354, -0.354, 0.25, -0.25},
        {0.86, -0.254, 0.354, 0.354, -0.254, 0.254, 0.5, -0.5, 0, 0, 0, 0}}},
  }};
  if (mode == 3) {
    const double front[3][6] = {{0.6, -0.1, 0.254, 0.254, -0.1, 0.95},
                                {0.86, -0.254, 0.354, 0.354, -0.254, 0.86},
                                {0.95, -0.1, 0.254, 0.254, -0.1, 0.6}};
    for (int lr = 0; lr < 3; ++lr) std::copy(front[lr], front[lr] + 6, g[2][lr].begin());
  }
  if (outputs < 6) {
    for (auto& row : g)
      for (Corner& c : row) c[8] = c[9] = 0;
    const double side[3] = {0.5, 0.5, 0.354};  // cs -1, 0, +1 at lr 0
    for (int cs = 0; cs < 3; ++cs) {
      g[cs][1][6] = g[cs][1][10] = side[cs];
      g[cs][1][7] = g[cs][1][11] = -side[cs];
    }
  }
  return g;
}

// Bilinear over the quadrant of (lr, cs): along lr first, then along cs.
Corner Interpolate(const Grid& g, double lr, double cs) {
  Corner rows[3], out;
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 12; ++i)
      rows[c][i] = lr >= 0 ? (1 - lr) * g[c][1][i] + lr * g[c][2][i] : -lr * g[c][0][i] + (lr + 1) * g[c][1][i];
  for (int i = 0; i < 12; ++i) out[i] = cs >= 0 ? (1 - cs) * rows[1][i] + cs * rows[2][i] : -cs * rows[0][i] + (cs + 1) * rows[1][i];
  return out;
}

// The steering of two loud levels: lr from left against right, cs from sum
// against difference, with the loud (D > 35355) correction below cs = 0.
void SteeringOf(double left, double right, double sum, double diff, double* lr, double* cs) {
  auto balance = [](double a, double b) { return a >= b ? 1 - b / a : a / b - 1; };
  *lr = balance(left, right);
  *cs = balance(sum, diff);
  if (*cs < 0) {
    *cs = (2 * *cs * *cs + 0.6111) * *cs;
    *lr = (7 * *lr * *lr + 0.25) * *lr;
  }
  *lr = std::clamp(*lr, -1.0, 1.0);
  *cs = std::max(*cs, -1.0);
}

// Runs the upmixer over l and r in 128-frame blocks; the eight planes back.
std::vector<ktest::Signal> Upmix(FBU& fbu, const ktest::Signal& l, const ktest::Signal& r) {
  const size_t frames = l.size();
  std::vector<std::vector<float>> planes(8, std::vector<float>(frames, 0.0f));
  for (size_t n = 0; n < frames; ++n) {
    planes[L][n] = static_cast<float>(l[n]);
    planes[R][n] = static_cast<float>(r[n]);
  }
  for (size_t at = 0; at + kUpmixBlock <= frames; at += kUpmixBlock) {
    float* p[8];
    for (int c = 0; c < 8; ++c) p[c] = planes[c].data() + at;
    fbu.Process(p, p, kUpmixBlock);
  }
  std::vector<ktest::Signal> out(8);
  for (int c = 0; c < 8; ++c) out[c].assign(planes[c].begin(), planes[c].end());
  return out;
}

// Proportional inputs L = a x, R = b x of one noise x: every band group
// steers to the same (lr, cs), and each output is (g_L a + g_R b) x delayed
// by the bank's latency. The gains come from the grid of the mode.
TEST_F(FilterBankUpmixerTest, ProportionalInputsPlayWithTheGridGainsOfTheirSteering) {
  struct Case {
    LONG mode;
    ULONG outputs;
    double a, b;
  };
  const Case cases[] = {
      {1, 7, 1, 1}, {3, 7, 1, 1}, {3, 5, 1, 1}, {3, 7, 2, 1}, {3, 5, 1, 2}, {1, 7, 2, 1}, {1, 5, 1, 3}, {3, 7, 2, -1},
  };
  const size_t frames = 48000 * 3;
  const ktest::Signal x = ktest::WhiteNoise(frames, 3000, 31);
  for (const Case& c : cases) {
    double lr, cs;
    const double s = std::fabs(c.a + c.b) / std::sqrt(2.0), d = std::fabs(c.a - c.b) / std::sqrt(2.0);
    SteeringOf(std::fabs(c.a), std::fabs(c.b), s, d, &lr, &cs);
    const Corner k = Interpolate(DesignGrid(c.mode, c.outputs), lr, cs);
    auto mix = [&](int from) { return k[from] * c.a + k[from + 1] * c.b; };
    const double v = 0.707106781 * mix(8);
    double want[8] = {mix(0), mix(4), mix(6), mix(10), mix(2), 0, 0, 0};
    if (c.outputs == 7) {
      want[Lb] = lr >= 0 ? v * (1 + std::sqrt(lr)) : v * std::sqrt(1 + lr);
      want[Rb] = lr >= 0 ? v * std::sqrt(1 - lr) : v * (1 + std::sqrt(-lr));
    }

    FBU fbu(nullptr, c.outputs, 48000);
    fbu.SetGain(1.0f);
    fbu.SetMode(c.mode);
    fbu.SetPreset(7);
    ktest::Signal l(frames), r(frames);
    for (size_t n = 0; n < frames; ++n) {
      l[n] = c.a * x[n];
      r[n] = c.b * x[n];
    }
    const auto y = Upmix(fbu, l, r);
    // Signed gain of each plane against x, 480 samples late, over the last third.
    for (int p = 0; p < 8; ++p) {
      double xy = 0, xx = 0;
      for (size_t n = 2 * frames / 3; n < frames; ++n) {
        xy += y[p][n] * x[n - FBU::kLatency];
        xx += x[n - FBU::kLatency] * x[n - FBU::kLatency];
      }
      EXPECT_NEAR(xy / xx, want[p], 0.01) << "mode " << c.mode << ", " << c.outputs << " outputs, L:R " << c.a << ":"
                                          << c.b << ", plane " << p;
    }
  }
}

// Tones on two band groups: left at the centre of band 15, right at band 17.
// Up to 48000 Hz both bands lie in one group (15..22), which steers to the
// middle corner and sends half of each tone to the centre; from 64000 Hz the
// groups are 12..15 and 16..31, each tone steers its own group to its side
// and the centre stays silent.
TEST_F(FilterBankUpmixerTest, HighRatesSplitTheUpperBandsIntoTheirOwnGroups) {
  struct Case {
    ULONG rate;
    double centre;  // each tone's amplitude on C, relative to its input
    double front;   // the left tone's on L
  };
  const Case cases[] = {{48000, 0.5, 0.707}, {64000, 0, 1}, {96000, 0, 1}, {192000, 0, 1}};
  for (const Case& c : cases) {
    const double band = c.rate / 64.0;
    const double leftHz = 15.5 * band, rightHz = 17.5 * band;
    const size_t frames = c.rate * 3;
    const ktest::Signal l = ktest::Sine(leftHz, c.rate, frames, 3000);
    const ktest::Signal r = ktest::Sine(rightHz, c.rate, frames, 3000);
    FBU fbu(nullptr, 5, c.rate);
    fbu.SetMode(1);
    fbu.SetPreset(7);
    const auto y = Upmix(fbu, l, r);
    const std::span<const double> tail(y[C].data() + 2 * frames / 3, frames / 3);
    const std::span<const double> tailL(y[L].data() + 2 * frames / 3, frames / 3);
    EXPECT_NEAR(ktest::MeasureTone(tail, leftHz, c.rate).amplitude / 3000, c.centre, 0.03) << c.rate;
    EXPECT_NEAR(ktest::MeasureTone(tail, rightHz, c.rate).amplitude / 3000, c.centre, 0.03) << c.rate;
    EXPECT_NEAR(ktest::MeasureTone(tailL, leftHz, c.rate).amplitude / 3000, c.front, 0.03) << c.rate;
  }
}

// Group 0 (the lowest band) steers as group 1 unless it carries nearly all
// of a channel (a steady tone, 30 dB over every other group), and only up to
// 96000 Hz. When both channels hold such a tone for 80 sub-blocks and the
// two loudest groups lie among groups 0..2, they steer by the wideband pair.
// Read on the left input's band-0 tone: L and C gains of the corner it lands in.
TEST_F(FilterBankUpmixerTest, DominantLowToneKeepsItsOwnSteering) {
  struct Case {
    const char* name;
    ULONG rate;
    std::vector<double> leftBands, rightBands;  // band centres carrying a tone
    double front, centre;                       // gains of the band-0 tone on L and C
  };
  const Case cases[] = {
      // Left dominant in group 0, right spread: group 0 steers hard left.
      {"left dominant", 48000, {0}, {4, 8}, 1, 0},
      // Neither dominant: group 0 takes group 1's steering, hard right (corner (-1, 0)).
      {"group 1 steers", 48000, {0, 8}, {1, 5}, 0.707, 0.5},
      // Above 96000 Hz group 0 always keeps its own.
      {"own above 96 kHz", 192000, {0, 8}, {1, 5}, 1, 0},
      // Both dominant in groups 0 and 1: the wideband pair (equal levels, cs near 0).
      {"forced wideband", 48000, {0}, {1}, 0.707, 0.5},
  };
  for (const Case& c : cases) {
    const double band = c.rate / 64.0;
    const size_t frames = c.rate * 3;
    auto tones = [&](const std::vector<double>& bands) {
      std::vector<ktest::Tone> t;
      for (double b : bands) t.push_back({(b + 0.5) * band, 3000.0});
      return ktest::MultiTone(t, c.rate, frames);
    };
    FBU fbu(nullptr, 5, c.rate);
    fbu.SetMode(1);
    fbu.SetPreset(7);
    const auto y = Upmix(fbu, tones(c.leftBands), tones(c.rightBands));
    const double hz = 0.5 * band;
    const std::span<const double> tailL(y[L].data() + 2 * frames / 3, frames / 3);
    const std::span<const double> tailC(y[C].data() + 2 * frames / 3, frames / 3);
    EXPECT_NEAR(ktest::MeasureTone(tailL, hz, c.rate).amplitude / 3000, c.front, 0.06) << c.name;
    EXPECT_NEAR(ktest::MeasureTone(tailC, hz, c.rate).amplitude / 3000, c.centre, 0.06) << c.name;
  }
}

}  // namespace
