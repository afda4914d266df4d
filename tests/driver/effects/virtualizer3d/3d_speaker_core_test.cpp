// C3DSpeakerCore measured as a filter network: its output equals a direct
// FIR reference (spread, source filter pairs at 459/470/480 samples, the
// one-sample crosstalk network, the centre at 460) for every switch setting;
// spread settings outside 0..10 are held to the range; full spread moves the
// fronts into the surrounds; the leveler delays by 32 and holds a loud block
// to its target level.
#include "driver/effects/virtualizer3d/3d_speaker_core.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "tests/support/kernel_fixture.h"

namespace {

constexpr int kSpeakerBlock = 512;
constexpr int kSpeakerTaps = 32;
using SpeakerCore = C3DSpeakerCore;
using SpeakerPlanes = std::vector<std::vector<float>>;

struct Switches {
  float spread;  // as the settings hold it
  LONG lfeToCentre;
  LONG crosstalk;
  LONG leveler = 0;
  LONG format = 1;
};

SpeakerPlanes Render(const SpeakerPlanes& in, int blocks, const Switches& s) {
  auto core = std::make_unique<SpeakerCore>();
  core->Init(s.lfeToCentre, s.crosstalk, s.leveler, s.format);
  core->SetSpread(s.spread);
  SpeakerPlanes out(2, std::vector<float>(blocks * kSpeakerBlock));
  for (int b = 0; b < blocks; ++b) {
    for (int p = 0; p < SpeakerCore::kInputs; ++p) std::copy_n(in[p].begin() + b * kSpeakerBlock, kSpeakerBlock, core->input[p]);
    core->Process();
    for (int side = 0; side < 2; ++side) std::copy_n(core->output[side], kSpeakerBlock, out[side].begin() + b * kSpeakerBlock);
  }
  return out;
}

double At(const std::vector<double>& x, long n) { return n >= 0 && n < static_cast<long>(x.size()) ? x[n] : 0.0; }

// The network written out sample by sample from its description.
std::vector<std::vector<double>> Reference(const SpeakerPlanes& in, double spread, const Switches& s) {
  const long frames = static_cast<long>(in[0].size());
  std::vector<std::vector<double>> src(4, std::vector<double>(frames));  // L', R', Ls', Rs'
  std::vector<double> centre(frames);
  for (long n = 0; n < frames; ++n) {
    const double l = in[SpeakerCore::kL][n], r = in[SpeakerCore::kR][n];
    src[0][n] = l * (1.0 - spread);
    src[1][n] = r * (1.0 - spread);
    src[2][n] = in[SpeakerCore::kLs][n] + l * spread;
    src[3][n] = in[SpeakerCore::kRs][n] + r * spread;
    centre[n] = 0.707 * in[SpeakerCore::kC][n] + (s.lfeToCentre ? 0.707 * in[SpeakerCore::kLfe][n] : 0.0);
  }
  // Filters and delays of each source's path to the left and to the right.
  const int filterTo[4][2] = {{0, 1}, {1, 0}, {2, 3}, {3, 2}};
  const int delayTo[4][2] = {{459, 470}, {470, 459}, {459, 480}, {480, 459}};
  std::vector<std::vector<double>> pre(2, std::vector<double>(frames, 0.0));
  for (int side = 0; side < 2; ++side) {
    for (int j = 0; j < 4; ++j) {
      const float* h = SpeakerCore::kSourceFilters[filterTo[j][side]];
      for (long n = 0; n < frames; ++n) {
        for (int t = 0; t < kSpeakerTaps; ++t) pre[side][n] += h[t] * At(src[j], n - delayTo[j][side] - t);
      }
    }
  }
  std::vector<std::vector<double>> out = pre;
  if (s.crosstalk) {
    for (int side = 0; side < 2; ++side) {
      for (long n = 0; n < frames; ++n) {
        double acc = 0.0;
        for (int t = 0; t < kSpeakerTaps; ++t) {
          acc += SpeakerCore::kCrosstalkDirect[t] * At(pre[side], n - 1 - t) +
                 SpeakerCore::kCrosstalkCross[t] * At(pre[1 - side], n - 1 - t);
        }
        out[side][n] = acc;
      }
    }
  }
  for (int side = 0; side < 2; ++side) {
    for (long n = 0; n < frames; ++n) out[side][n] += At(centre, n - 460);
  }
  return out;
}

// Even integers: the spread products stay integers, so the integer source
// histories hold them exactly.
SpeakerPlanes EvenNoise(int blocks, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> dist(-8000, 8000);
  SpeakerPlanes in(SpeakerCore::kInputs, std::vector<float>(blocks * kSpeakerBlock));
  for (auto& p : in) {
    for (float& v : p) v = static_cast<float>(2 * dist(rng));
  }
  return in;
}

class SpeakerCoreTest : public ktest::KernelTest {};

TEST_F(SpeakerCoreTest, OutputIsTheDirectFirNetwork) {
  struct Case {
    Switches switches;
    double spread;  // the fraction the setting stands for
  };
  const Case cases[] = {
      {{0.0f, 1, 1}, 0.0}, {{5.0f, 0, 1}, 0.5}, {{10.0f, 1, 0}, 1.0}, {{5.0f, 1, 0}, 0.5},
      {{25.0f, 0, 1}, 1.0},  // above the range: held at 10
      {{-3.0f, 1, 1}, 0.0},  // below: held at 0
  };
  constexpr int kBlocks = 4;
  const SpeakerPlanes in = EvenNoise(kBlocks, 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.switches.spread);
    SCOPED_TRACE(c.switches.crosstalk);
    const SpeakerPlanes out = Render(in, kBlocks, c.switches);
    const auto ref = Reference(in, c.spread, c.switches);
    double peak = 0.0, worst = 0.0;
    for (int side = 0; side < 2; ++side) {
      for (int n = 0; n < kBlocks * kSpeakerBlock; ++n) {
        peak = std::max(peak, std::fabs(ref[side][n]));
        worst = std::max(worst, std::fabs(out[side][n] - ref[side][n]));
      }
    }
    EXPECT_GT(peak, 1000.0);
    EXPECT_LT(worst / peak, 1e-6) << "worst " << worst << " of peak " << peak;
  }
}

TEST_F(SpeakerCoreTest, CentreArrivesAt460OnBothSides) {
  SpeakerPlanes in(SpeakerCore::kInputs, std::vector<float>(2 * kSpeakerBlock, 0.0f));
  in[SpeakerCore::kC][100] = 1000.0f;
  in[SpeakerCore::kLfe][100] = 1000.0f;
  const SpeakerPlanes out = Render(in, 2, {0.0f, 1, 1});
  for (int side = 0; side < 2; ++side) {
    for (int n = 0; n < 2 * kSpeakerBlock; ++n) {
      EXPECT_FLOAT_EQ(out[side][n], n == 560 ? 1414.0f : 0.0f) << n;
    }
  }
}

TEST_F(SpeakerCoreTest, FullSpreadMovesTheFrontsIntoTheSurrounds) {
  SpeakerPlanes front(SpeakerCore::kInputs, std::vector<float>(2 * kSpeakerBlock, 0.0f));
  SpeakerPlanes surround = front;
  front[SpeakerCore::kL][3] = 1000.0f;
  front[SpeakerCore::kR][40] = -500.0f;
  surround[SpeakerCore::kLs][3] = 1000.0f;
  surround[SpeakerCore::kRs][40] = -500.0f;
  EXPECT_EQ(Render(front, 2, {10.0f, 1, 1}), Render(surround, 2, {0.0f, 1, 1}));
  // And spread 0 keeps them apart.
  EXPECT_NE(Render(front, 2, {0.0f, 1, 1}), Render(surround, 2, {0.0f, 1, 1}));
}

TEST_F(SpeakerCoreTest, LevelerAtTwentyFourBitLevelsOnlyDelays) {
  constexpr int kBlocks = 3;
  const SpeakerPlanes in = EvenNoise(kBlocks, 11);
  const SpeakerPlanes plain = Render(in, kBlocks, {3.0f, 1, 1, 0, 1});
  const SpeakerPlanes levelled = Render(in, kBlocks, {3.0f, 1, 1, 1, 1});
  for (int side = 0; side < 2; ++side) {
    for (int n = 0; n < 32; ++n) EXPECT_EQ(levelled[side][n], 0.0f);
    for (int n = 32; n < kBlocks * kSpeakerBlock; ++n) ASSERT_EQ(levelled[side][n], plain[side][n - 32]) << n;
  }
}

TEST_F(SpeakerCoreTest, LevelerHoldsALoudStepToItsTarget) {
  // A quiet tone, then 40 dB louder: at 16-bit levels (target 27852.8) the
  // quiet part passes, the loud part settles at the target peak.
  constexpr int kBlocks = 24;
  SpeakerPlanes in(SpeakerCore::kInputs, std::vector<float>(kBlocks * kSpeakerBlock, 0.0f));
  for (int n = 0; n < kBlocks * kSpeakerBlock; ++n) {
    const float amplitude = n < 8 * kSpeakerBlock ? 2000.0f : 200000.0f;
    in[SpeakerCore::kC][n] = amplitude * static_cast<float>(std::sin(2.0 * 3.14159265358979 * 1000.0 * n / 48000.0));
  }
  const SpeakerPlanes plain = Render(in, kBlocks, {0.0f, 0, 1, 0, 0});
  const SpeakerPlanes levelled = Render(in, kBlocks, {0.0f, 0, 1, 1, 0});
  for (int n = 32; n < 8 * kSpeakerBlock; ++n) ASSERT_EQ(levelled[0][n], plain[0][n - 32]) << n;
  float settled = 0.0f;
  for (int n = 20 * kSpeakerBlock; n < kBlocks * kSpeakerBlock; ++n) settled = std::max(settled, std::fabs(levelled[0][n]));
  EXPECT_NEAR(settled, 27852.8f, 27852.8f * 0.1f);
  for (int n = 8 * kSpeakerBlock; n < kBlocks * kSpeakerBlock; ++n) ASSERT_LE(std::fabs(levelled[0][n]), std::fabs(plain[0][n - 32]) + 1e-3f);
}

TEST_F(SpeakerCoreTest, UninitialisedCoreInitialisesItselfWithCrosstalkAndLeveler) {
  auto core = std::make_unique<SpeakerCore>();
  std::fill_n(&core->input[0][0], SpeakerCore::kInputs * kSpeakerBlock, 0.0f);
  core->input[SpeakerCore::kC][0] = 1000.0f;
  core->Process();
  EXPECT_TRUE(core->Ready());
  // Centre at 460, then the leveler's 32 samples.
  EXPECT_FLOAT_EQ(core->output[0][492], 707.0f);
  EXPECT_FLOAT_EQ(core->output[1][492], 707.0f);
}

}  // namespace
