// The render fold-down stages measured as matrices: a tone is fed into one
// mix plane at a time and the tone's signed level in every plane after the
// stage is compared with the coefficient the fold-down tables give.
#include "driver/engine/fold_down_stages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tests/driver/engine/engine_test_support.h"
#include "tests/support/sample_formats.h"
#include "tests/support/signal_generators.h"
#include "tests/support/signal_meters.h"

namespace {

using enum enginetest::Plane;
// Plane names for failure messages, indexed by plane number 0..7, the same index RunCase uses for
// the planes and the Term fields.
const char* const kPlaneNames[8] = {"L", "R", "Ls", "Rs", "C", "LFE", "Lb", "Rb"};

constexpr double kFoldRate = 48000;
// Because each 128-frame block holds whole cycles, every block starts at the same phase, and the
// 512 frames fed in hold exactly 32 cycles, so the tone meter sees whole periods.
constexpr double kFoldToneHz = 3000;  // 8 whole cycles per 128-frame block
constexpr ULONG kFoldBlock = 128;
// The stage is called once per block, so four calls per input plane also check that consecutive
// blocks are folded the same way.
constexpr ULONG kBlocks = 4;
// Measured levels are divided by this, so a plane carrying the tone at gain 0.5 reads 5000 / 10000
// = 0.5, and the 2e-5 tolerance is 0.2 in raw level.
constexpr double kFoldAmplitude = 10000;

using Stage = std::function<void(float* const*, ULONG, const FoldDownShape&)>;

// out' = (kept ? out : 0) + sum of terms into out.
struct Term {
  // Index of the plane the stage writes into, used as the row of the expected matrix.
  ULONG out;
  // Index of the plane the tone is fed into, used as the column of the expected matrix.
  ULONG in;
  // Added to m[out][in], so several terms with the same pair sum and a term with out == in adjusts
  // the plane's own gain.
  double gain;
};

// One stage run under one shape, described as the 8x8 matrix that Expected builds from the terms
// and the replaced planes.
struct Case {
  std::string name;
  Stage stage;
  FoldDownShape shape;
  std::vector<Term> terms;
  std::vector<ULONG> replaced;  // planes the stage overwrites instead of adding to
};

// Coefficients shared by the expected tables; g reappears as 0.70795f in the frame-order test.
constexpr double g = 0.70795, a = 0.87096, b = 0.48978;

// Tone level of one plane with its sign (phase near 0 or pi).
double SignedLevel(const std::vector<float>& plane) {
  // MeasureTone works on doubles, so the float plane is widened first.
  const std::vector<double> x = ktest::ToDouble(plane);
  const ktest::ToneReading t = ktest::MeasureTone(x, kFoldToneHz, kFoldRate);
  // The stages only scale and sum, so an output tone is either in phase or inverted, and a phase
  // within 90 degrees of 0 counts as positive.
  return std::cos(t.phaseRad) >= 0 ? t.amplitude : -t.amplitude;
}

// The matrix the case describes: m[out][in].
std::vector<std::vector<double>> Expected(const Case& c) {
  // Starts from the identity, so every plane passes through unchanged unless the case says
  // otherwise.
  std::vector<std::vector<double>> m(8, std::vector<double>(8, 0.0));
  for (ULONG p = 0; p < 8; ++p) m[p][p] = 1.0;
  // A replaced plane loses its own input: for "code 20 6ch", Ls gets m[Ls][Ls] = 0 and the term
  // {L, Ls, 1} gives m[L][Ls] = 1, so a tone in Ls shows only in L.
  for (ULONG p : c.replaced) m[p][p] = 0.0;
  // With L also in replaced, a term {L, L, 0.376} leaves m[L][L] at exactly 0.376 instead of
  // 1.376.
  for (const Term& t : c.terms) m[t.out][t.in] += t.gain;
  return m;
}

// Feeds the tone into each mix plane in turn, runs the stage over all blocks, then checks column
// `in` of the expected matrix against every output plane.
void RunCase(const Case& c) {
  SCOPED_TRACE(c.name);
  // Planes at or above the mix channel count are neither fed nor checked nor handed to the stage.
  const ULONG channels = c.shape.mixChannels;
  const auto expected = Expected(c);
  const std::vector<float> tone = ktest::ToFloat(ktest::Sine(kFoldToneHz, kFoldRate, kFoldBlock * kBlocks, kFoldAmplitude));
  for (ULONG in = 0; in < channels; ++in) {
    // Fresh silent planes for each input, so one input's folding never leaks into the next
    // measurement.
    std::vector<std::vector<float>> planes(8, std::vector<float>(kFoldBlock * kBlocks, 0.0f));
    planes[in] = tone;
    for (ULONG block = 0; block < kBlocks; ++block) {
      // Pointers past the channel count stay null.
      float* p[8] = {};
      // With 6 mix channels the back pair does not exist: the stage must not touch it.
      for (ULONG k = 0; k < channels; ++k) p[k] = planes[k].data() + block * kFoldBlock;
      // The stage works in place on the block pointers.
      c.stage(p, kFoldBlock, c.shape);
    }
    for (ULONG out = 0; out < channels; ++out) {
      // Both sides are relative to the tone amplitude, so the tolerance is in coefficient units.
      EXPECT_NEAR(SignedLevel(planes[out]) / kFoldAmplitude, expected[out][in], 2e-5)
          << "input " << kPlaneNames[in] << " -> output " << kPlaneNames[out];
    }
  }
}

// Aggregate-initialises FoldDownShape in member order: the code, the mix channel count that
// RunCase reads as mixChannels, and the virtualizer flag, off by default.
FoldDownShape Shape(ULONG code, ULONG mix, bool virtualizer = false) { return {code, mix, virtualizer}; }

// Plain fold-down: C and LFE enter the fronts at g and surrounds at 1 for codes 1 and 4, the back
// pair folds into the surrounds, and codes 6 and 7 stay close to the identity.
TEST(FoldDownStages, FoldDownMatchesItsTable) {
  const std::vector<Case> cases = {
      {"stereo 8ch", FoldDown, Shape(4, 8),
       {{L, C, g}, {L, Lfe, g}, {L, Ls, 1}, {L, Lb, 1}, {R, C, g}, {R, Lfe, g}, {R, Rs, 1}, {R, Rb, 1}}, {}},
      {"headphones 6ch", FoldDown, Shape(1, 6), {{L, C, g}, {L, Lfe, g}, {L, Ls, 1}, {R, C, g}, {R, Lfe, g}, {R, Rs, 1}}, {}},
      {"quad 8ch", FoldDown, Shape(3, 8),
       {{L, C, g}, {L, Lfe, g}, {R, C, g}, {R, Lfe, g}, {Ls, Lb, 1}, {Rs, Rb, 1}}, {}},
      {"quad 6ch", FoldDown, Shape(5, 6), {{L, C, g}, {L, Lfe, g}, {R, C, g}, {R, Lfe, g}}, {}},
      {"code 19 8ch", FoldDown, Shape(19, 8), {{L, C, g}, {R, C, g}, {Ls, Lb, 1}, {Rs, Rb, 1}}, {C}},
      {"code 20 6ch", FoldDown, Shape(20, 6), {{L, C, g}, {L, Ls, 1}, {R, C, g}, {R, Rs, 1}}, {Ls, Rs, C}},
      {"code 20 8ch", FoldDown, Shape(20, 8),
       {{L, C, g}, {L, Ls, 1}, {L, Lb, 1}, {R, C, g}, {R, Rs, 1}, {R, Rb, 1}}, {Ls, Rs, C}},
      {"5.1 8ch", FoldDown, Shape(6, 8), {{Ls, Lb, 1}, {Rs, Rb, 1}}, {}},
      {"5.1 6ch", FoldDown, Shape(6, 6), {}, {}},
      {"stereo with virtualizer", FoldDown, Shape(4, 8, true), {{Ls, Lb, 1}, {Rs, Rb, 1}}, {}},
      {"7.1", FoldDown, Shape(7, 8), {}, {}},
  };
  // Each case runs under its own SCOPED_TRACE, so a failure names the case as well as the plane
  // pair.
  for (const Case& c : cases) RunCase(c);
}

// Weighted fold-down: each surround enters its own side at a and the opposite side at b.
TEST(FoldDownStages, FoldDownWeightedMatchesItsTable) {
  const std::vector<Case> cases = {
      {"stereo 8ch", FoldDownWeighted, Shape(4, 8),
       {{L, Ls, a}, {L, Lb, a}, {L, Rs, b}, {L, Rb, b}, {L, C, g}, {L, Lfe, g},
        {R, Rs, a}, {R, Rb, a}, {R, Ls, b}, {R, Lb, b}, {R, C, g}, {R, Lfe, g}},
       {}},
      {"headphones 6ch", FoldDownWeighted, Shape(1, 6),
       {{L, Ls, a}, {L, Rs, b}, {L, C, g}, {L, Lfe, g}, {R, Rs, a}, {R, Ls, b}, {R, C, g}, {R, Lfe, g}}, {}},
      {"quad 8ch", FoldDownWeighted, Shape(5, 8),
       {{L, C, g}, {L, Lfe, g}, {R, C, g}, {R, Lfe, g}, {Ls, Lb, 1}, {Rs, Rb, 1}}, {}},
      {"code 19 6ch", FoldDownWeighted, Shape(19, 6), {{L, C, g}, {R, C, g}}, {C}},
      {"code 20 8ch", FoldDownWeighted, Shape(20, 8),
       {{L, Ls, g}, {L, Lb, g}, {L, C, g}, {R, Rs, g}, {R, Rb, g}, {R, C, g}}, {Ls, Rs, C}},
      {"5.1 8ch", FoldDownWeighted, Shape(6, 8), {{Ls, Lb, a}, {Ls, Rb, b}, {Rs, Rb, a}, {Rs, Lb, b}}, {}},
      {"headphones with virtualizer", FoldDownWeighted, Shape(1, 8, true),
       {{Ls, Lb, a}, {Ls, Rb, b}, {Rs, Rb, a}, {Rs, Lb, b}}, {}},
      {"7.1", FoldDownWeighted, Shape(7, 8), {}, {}},
  };
  for (const Case& c : cases) RunCase(c);
}

// Matrix encode replaces the planes it writes, so their self-gains come from terms with out == in.
TEST(FoldDownStages, MatrixEncodeMatchesItsTable) {
  // Stereo outputs: the surrounds enter L and R with opposite signs; LFE is dropped from them.
  const std::vector<Term> stereo8 = {
      {L, L, 0.376},        {L, Ls, -0.1388583}, {L, Rs, -0.07811776}, {L, C, 0.265832}, {L, Lb, -0.15922329},
      {L, Rb, -0.13608114}, {R, R, 0.376},       {R, Ls, 0.07811776},  {R, Rs, 0.1388583}, {R, C, 0.265832},
      {R, Lb, 0.13608114},  {R, Rb, 0.15922329}};
  // The six-channel variant has no back pair, so every term reading Lb or Rb is dropped from the
  // eight-channel table.
  std::vector<Term> stereo6;
  for (const Term& t : stereo8) {
    if (t.in != Lb && t.in != Rb) stereo6.push_back(t);
  }
  // Used by two cases: code 6 and code 20 with the virtualizer give the same surround matrix.
  const std::vector<Term> wide = {{Ls, Ls, 0.424}, {Ls, Lb, 0.369304}, {Ls, Rb, 0.20776},
                                  {Rs, Rs, 0.424}, {Rs, Rb, 0.369304}, {Rs, Lb, 0.20776}};
  const std::vector<Case> cases = {
      {"stereo 8ch", MatrixEncode, Shape(4, 8), stereo8, {L, R}},
      {"headphones 6ch", MatrixEncode, Shape(1, 6), stereo6, {L, R}},
      {"quad 8ch", MatrixEncode, Shape(3, 8),
       {{L, L, 0.586}, {L, C, 0.414302}, {R, R, 0.586}, {R, C, 0.414302}, {Ls, Ls, 0.248464}, {Ls, Lb, 0.21641214},
        {Ls, Rb, 0.12174736}, {Rs, Rs, 0.248464}, {Rs, Rb, 0.21641214}, {Rs, Lb, 0.12174736}, {Lfe, Lfe, 0.586}},
       {L, R, Ls, Rs, Lfe}},
      {"5.1 8ch", MatrixEncode, Shape(6, 8), wide, {Ls, Rs}},
      {"code 20 with virtualizer", MatrixEncode, Shape(20, 8, true), wide, {Ls, Rs}},
      {"code 20 without virtualizer", MatrixEncode, Shape(20, 8), {}, {}},
      {"code 19", MatrixEncode, Shape(19, 8), {}, {}},
      {"7.1", MatrixEncode, Shape(7, 8), {}, {}},
  };
  for (const Case& c : cases) RunCase(c);
}

// Headphone mix halves each contribution, written as 0.5 times the plane's own weight.
TEST(FoldDownStages, HeadphoneMixMatchesItsTable) {
  const std::vector<Case> cases = {
      {"headphones 8ch", HeadphoneMix, Shape(1, 8),
       {{L, L, 0.5}, {L, Ls, 0.5}, {L, C, 0.5 * 0.707107}, {L, Lfe, 0.5}, {L, Lb, 0.5 * 0.871}, {L, Rb, 0.5 * 0.49},
        {R, R, 0.5}, {R, Rs, 0.5}, {R, C, 0.5 * 0.707107}, {R, Lfe, 0.5}, {R, Rb, 0.5 * 0.871}, {R, Lb, 0.5 * 0.49}},
       {L, R}},
      {"stereo 6ch", HeadphoneMix, Shape(4, 6),
       {{L, L, 0.5}, {L, Ls, 0.5}, {L, C, 0.5 * 0.707107}, {L, Lfe, 0.5},
        {R, R, 0.5}, {R, Rs, 0.5}, {R, C, 0.5 * 0.707107}, {R, Lfe, 0.5}},
       {L, R}},
      {"with virtualizer 8ch", HeadphoneMix, Shape(20, 8, true),
       {{Ls, Lb, 0.871}, {Ls, Rb, 0.49}, {Rs, Rb, 0.871}, {Rs, Lb, 0.49}}, {}},
      {"with virtualizer 6ch", HeadphoneMix, Shape(1, 6, true), {}, {}},
      {"5.1 is left alone", HeadphoneMix, Shape(6, 8), {}, {}},
  };
  for (const Case& c : cases) RunCase(c);
}

TEST(FoldDownStages, EveryFrameIsFoldedAlikeAndFromTheOldValues) {
  // Code 20 folds Ls into L and then clears Ls: L must take the old Ls of the
  // same frame, on every frame (a DC step checks the frame ordering exactly).
  std::vector<std::vector<float>> planes(8, std::vector<float>(kFoldBlock, 0.0f));
  // Ls ramps 0..127 so every frame has its own value, while C stays at 100.
  for (ULONG i = 0; i < kFoldBlock; ++i) {
    planes[Ls][i] = static_cast<float>(i);
    planes[C][i] = 100.0f;
  }
  float* p[8] = {};
  // Only six planes are handed over, matching the shape's six mix channels.
  for (ULONG k = 0; k < 6; ++k) p[k] = planes[k].data();
  FoldDown(p, kFoldBlock, Shape(20, 6));
  for (ULONG i = 0; i < kFoldBlock; ++i) {
    // Frame 5 must read 5 + 70.795 = 75.795; reading any other frame's Ls would show up as a
    // different offset.
    ASSERT_FLOAT_EQ(planes[L][i], static_cast<float>(i) + 0.70795f * 100.0f) << "frame " << i;
    // Code 20 replaces Ls and C, so both end at zero once their values have reached L.
    ASSERT_EQ(planes[Ls][i], 0.0f);
    ASSERT_EQ(planes[C][i], 0.0f);
  }
}

}  // namespace
