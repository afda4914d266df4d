// CFilterBankUpmixer measured: the analysis bank's band split and the
// analysis/synthesis pair's reconstruction; where stereo material lands per
// steering case on 5.1 and 7.1; the presets' front/back redistribution; the
// mode, gain and preset setters; blocks longer than 128 frames.
#include "driver/effects/upmix/filter_bank_upmixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "tests/support/kernel_fixture.h"
#include "tests/support/signal_generators.h"
#include "tests/support/signal_meters.h"

namespace {

using FBU = CFilterBankUpmixer;
constexpr double kRate = 48000;
constexpr double kBandHz = kRate / 2 / FBU::kBands;  // 750 Hz
constexpr ULONG kBlock = 128;
enum Plane { L = 0, R = 1, Ls = 2, Rs = 3, C = 4, LFE = 5, Lb = 6, Rb = 7 };

class FilterBankUpmixerTest : public ktest::KernelTest {};

// The bank alone: a band-centre sine lands in its own band; bands two away
// and further see it at least 60 dB down.
TEST_F(FilterBankUpmixerTest, AnalysisSplitsIntoThirtyTwoBandsWithDeepStopbands) {
  FBU fbu(nullptr, 5, 48000);
  fbu.Init(1, 1.0f);
  for (ULONG band : {0u, 5u, 16u, 31u}) {
    const double hz = (band + 0.5) * kBandHz;
    const ktest::Signal x = ktest::Sine(hz, kRate, 32 * 200, 1.0);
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
                           ULONG block = kBlock) {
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

void ExpectLevels(const std::vector<double>& got, const double (&want)[8], double tol, const char* name) {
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
    ExpectLevels(Levels(fbu, l, r, rms), c.want, c.tol, c.name);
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

}  // namespace
