// The reverb network node: geometry, the parameter update from a reverb
// unit's block, early taps seen in the impulse response, the decay time
// measured on the tail for I3DL2 records and EAX presets, and the tail end.
#include "driver/engine/reverb_network_node.h"

#include <gtest/gtest.h>

#include <ksim/pool.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "driver/core/reverb_preset_tables.h"
#include "driver/engine/reverb_unit.h"
#include "tests/driver/engine/reverb_test_support.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/signal_generators.h"
#include "tests/support/spectrum.h"

namespace {

using reverbtest::DecayTime;
using reverbtest::ImpulseResponse;
using reverbtest::Prepare;

class ReverbNetworkNodeTest : public ktest::KernelTest {
 protected:
  // The node's memory goes before the leak check.
  void TearDown() override {
    node.Close();
    KernelTest::TearDown();
  }
  // One empty block, which takes the staged parameters.
  void Step(ULONG present = 0) {
    std::vector<float> in(node.BlockFrames, 0.0f), o[4];
    for (auto& v : o) v.assign(node.BlockFrames, 0.0f);
    node.ProcessBlock(in.data(), in.data(), present, o[0].data(), o[1].data(), o[2].data(), o[3].data(), 0);
  }
  CFxDelayNode node;
  CReverbUnit unit{nullptr};
};

TEST_F(ReverbNetworkNodeTest, ConfigureSizesRingsToWholeBlocks) {
  struct Case {
    ULONG rate, block, length;
  } cases[] = {{44100, 128, 44032}, {48000, 139, 47955}, {22050, 64, 22016}};
  for (const Case& c : cases) {
    ASSERT_EQ(node.Configure(c.rate, 1, c.block), 0u);
    EXPECT_EQ(node.RingLength, c.length);
    EXPECT_EQ(node.LineLength, c.length);
    EXPECT_EQ(node.LineCount, 4u);
    ASSERT_NE(node.Lines, nullptr);
  }
}

TEST_F(ReverbNetworkNodeTest, ConfigureFailuresReturnFiveAndKeepNothing) {
  EXPECT_EQ(node.Configure(44100, 1, 0), 5u);
  EXPECT_EQ(node.Configure(100, 1, 128), 5u);
  for (uint64_t nth = 1; nth <= 10; ++nth) {
    ksim::FailNthAllocation(nth);
    EXPECT_EQ(node.Configure(44100, 1, 128), 5u) << nth;
    ksim::ClearPoolFaults();
    EXPECT_EQ(node.Lines, nullptr);
    EXPECT_EQ(node.RingL, nullptr);
  }
  // Processing an unconfigured node does nothing.
  float o[4] = {1, 1, 1, 1};
  EXPECT_EQ(node.ProcessBlock(o, o, 1, o, o, o, o, 0), 0u);
}

TEST_F(ReverbNetworkNodeTest, ParameterUpdateFromEax2RowZero) {
  Prepare(node, unit);
  unit.SetEax2Defaults();
  unit.UpdateEax2();
  // The node took its words; what it does not consume stays marked for the unit.
  EXPECT_EQ(unit.BlockMask(), 0x2u | 0x20 | 0x1000 | 0x2000 | 0x10000);
  Step();
  // 1.49 s x 0.83 < 1.49 s: floor(1.49 x 1.25 x 44100 / 128 + 0.5).
  EXPECT_EQ(node.TailBlocks, 642);
  const float late = static_cast<float>(std::pow(10.0, (-1000 + 200) / 2000.0));
  for (ULONG i = 0; i < 4; ++i) {
    EXPECT_NEAR(node.Lines[i].LateGain, (i & 1) ? -late : late, 1e-6f) << i;
  }
  EXPECT_NEAR(std::fabs(node.Lines[0].LateGain), 0.398107f, 1e-6f);
  EXPECT_EQ(node.MixSelf, -0.5f);
  EXPECT_EQ(node.MixOther, 0.5f);
  // Tap A of line 0: 148 x (1 +- 0.05) frames plus trunc(44100 x 0.007) behind
  // the writer, its position rounded down to 16 frames.
  const ULONG distance = (node.WritePos + node.RingLength - node.TapA[0].Position) % node.RingLength;
  EXPECT_GE(distance, 140u + 308u);
  EXPECT_LE(distance, 155u + 308u + 15u);
  EXPECT_EQ(node.TapA[0].Position % 16, 0u);
  // Lines decay 60 dB per DecayTime over their loop.
  for (ULONG i = 0; i < 4; ++i) {
    ULONG d = (node.LineWritePos + node.LineLength + node.BlockFrames - node.LineReadPos[i]) % node.LineLength;
    EXPECT_NEAR(node.Lines[i].DecayGain, std::pow(10.0, -3.0 * d / 44100.0 / 1.49), 1e-6) << i;
  }
}

TEST_F(ReverbNetworkNodeTest, ImpulseArrivesFirstAtTheEarliestEarlyTap) {
  Prepare(node, unit);
  unit.SetEax2Defaults();
  unit.UpdateEax2();
  Step();
  const ULONG n = node.BlockFrames;
  // Distances of the early taps of lines 0 and 1 (the taps of output 1).
  const ULONG d0 = (node.WritePos + node.RingLength - node.TapA[0].Position) % node.RingLength;
  const ULONG d1 = (node.WritePos + node.RingLength - node.TapA[1].Position) % node.RingLength;
  const ULONG first = d0 < d1 ? d0 : d1;
  const float gain = d0 < d1 ? node.Lines[0].EarlyGainL : node.Lines[1].EarlyGainL;
  const reverbtest::Response r = ImpulseResponse(node, (first + n) / n + 2);
  size_t arrival = 0;
  while (arrival < r.Length() && std::fabs(r.out[0][arrival]) < 1e-6f) ++arrival;
  EXPECT_EQ(arrival, first);
  EXPECT_NEAR(r.out[0][arrival], gain, 1e-6f);
}

// The denormal guard is one small offset per block on the block's first
// sample, not a bias under every sample.
TEST_F(ReverbNetworkNodeTest, DenormalGuardOffsetsTheBlocksFirstSample) {
  ASSERT_EQ(node.Configure(44100, 1, 128), 0u);
  for (ULONG present : {1u, 0u}) {
    const ULONG at = node.WritePos;
    Step(present);
    EXPECT_NEAR(node.RingL[at], 128 * 1e-12f, 1e-15f) << present;
    EXPECT_NEAR(node.RingR[at], 128 * 1e-12f, 1e-15f) << present;
    for (ULONG k = 1; k < 128; ++k) ASSERT_EQ(node.RingL[at + k], 0.0f) << present << " " << k;
  }
}

TEST_F(ReverbNetworkNodeTest, SilentWithoutInput) {
  Prepare(node, unit);
  unit.SetEax2Defaults();
  unit.UpdateEax2();
  const ULONG n = node.BlockFrames;
  std::vector<float> in(n, 0.5f), o[4];
  for (auto& v : o) v.assign(n, 1.0f);
  for (int b = 0; b < 50; ++b) {
    EXPECT_EQ(node.ProcessBlock(in.data(), in.data(), 0, o[0].data(), o[1].data(), o[2].data(), o[3].data(), 0), 0u);
    for (auto& v : o) {
      for (float x : v) ASSERT_EQ(x, 0.0f);
    }
  }
}

TEST_F(ReverbNetworkNodeTest, TailRunsTailBlocksAfterInputStopsThenFallsSilent) {
  Prepare(node, unit);
  I3dl2ListenerRecord r = {-1000, 0, 0.0f, 0.5f, 1.0f, -1000, 0.01f, 0, 0.02f, 100.0f, 100.0f, 5000.0f};
  unit.SetProperties(r, 0);
  unit.Update();
  Step();
  const LONG tail = node.TailBlocks;
  ASSERT_EQ(tail, static_cast<LONG>(std::floor(0.5f * 1.25f * 44100.0f / 128.0f + 0.5f)));
  const ULONG n = node.BlockFrames;
  std::vector<float> in(n, 0.0f), o[4];
  for (auto& v : o) v.assign(n, 0.0f);
  in[0] = 1.0f;
  EXPECT_EQ(node.ProcessBlock(in.data(), in.data(), 1, o[0].data(), o[1].data(), o[2].data(), o[3].data(), 0), 1u);
  in[0] = 0.0f;
  double peak = 0.0, last = 0.0;
  for (LONG b = 1; b <= tail + 5; ++b) {
    const ULONG active =
        node.ProcessBlock(in.data(), in.data(), 0, o[0].data(), o[1].data(), o[2].data(), o[3].data(), 0);
    EXPECT_EQ(active, b < tail ? 1u : 0u) << b;
    double e = 0.0;
    for (auto& v : o) {
      for (float x : v) e += static_cast<double>(x) * x;
    }
    if (b < 20) peak = std::max(peak, e);
    if (b == tail - 1) last = e;
    if (b >= tail) {
      EXPECT_EQ(e, 0.0) << b;
    }
  }
  // The tail is 1.25 decay times long: it ends more than 60 dB down.
  EXPECT_LT(10.0 * std::log10(last / peak), -60.0);
}

TEST_F(ReverbNetworkNodeTest, RestartDoesNotReplayOldInput) {
  Prepare(node, unit);
  I3dl2ListenerRecord r = {-1000, 0, 0.0f, 0.3f, 1.0f, 0, 0.05f, 0, 0.02f, 100.0f, 100.0f, 5000.0f};
  unit.SetProperties(r, 0);
  unit.Update();
  const ULONG n = node.BlockFrames;
  const auto noise = ktest::WhiteNoise(n * 40, 0.5, 7);
  std::vector<float> l(n), o[4];
  for (auto& v : o) v.assign(n, 0.0f);
  for (int b = 0; b < 40; ++b) {
    for (ULONG i = 0; i < n; ++i) l[i] = static_cast<float>(noise[b * n + i]);
    node.ProcessBlock(l.data(), l.data(), 1, o[0].data(), o[1].data(), o[2].data(), o[3].data(), 0);
  }
  std::fill(l.begin(), l.end(), 0.0f);
  for (int b = 0; b < 1000; ++b) {
    node.ProcessBlock(l.data(), l.data(), 0, o[0].data(), o[1].data(), o[2].data(), o[3].data(), 0);
  }
  // Input returns (silent, but present): the early taps must not find the old noise.
  double e = 0.0;
  for (int b = 0; b < 8; ++b) {
    node.ProcessBlock(l.data(), l.data(), 1, o[0].data(), o[1].data(), o[2].data(), o[3].data(), 0);
    for (auto& v : o) {
      for (float x : v) e += static_cast<double>(x) * x;
    }
  }
  const double rms = std::sqrt(e / (8.0 * 4 * n));
  EXPECT_LT(20.0 * std::log10(rms / 0.5 + 1e-30), -60.0);
}

// ---- Wet level by preset ------------------------------------------------------------------

// The late reverb's level at its onset, below the HF reference (where the
// room's HF level and the HF decay do not act), against the preset's Room +
// Reverb fields (mB): every preset sits the same distance from them, and
// preset 0 (Room -10000) gives nothing a 16-bit output can carry.
class ReverbPresetLevelTest : public ktest::KernelTest {};

TEST_F(ReverbPresetLevelTest, EachPresetsWetLevelFollowsItsRoomAndReverbFields) {
  std::vector<double> offsets;
  for (ULONG preset = 0; preset < REVERB_PRESET_COUNT; ++preset) {
    SCOPED_TRACE(preset);
    I3dl2ListenerRecord r;
    ASSERT_TRUE(ReverbPresetRecord(1, preset, &r));
    CFxDelayNode node;
    CReverbUnit unit(nullptr);
    Prepare(node, unit);
    unit.InitQuad();
    unit.SetProperties(r, 0);
    unit.Update();
    const double onset = r.ReflectionsDelay + r.ReverbDelay + 0.005, window = 0.03;
    const size_t blocks = static_cast<size_t>((onset + window + 0.05) * 44100 / node.BlockFrames) + 2;
    const reverbtest::Response response = ImpulseResponse(node, blocks);
    node.Close();
    const size_t from = static_cast<size_t>(onset * 44100), length = static_cast<size_t>(window * 44100);
    double power = 0.0;
    for (const auto& channel : response.out) {
      const std::vector<double> part(channel.begin() + from, channel.begin() + from + length);
      power += ktest::BandPower(ktest::MagnitudeSpectrum(part, 44100), 200, 2000);
    }
    if (r.Room <= -10000) {
      EXPECT_LT(10 * std::log10(power + 1e-300), -100.0) << "Room -10000 mB: below what 16 bits carry";
      continue;
    }
    // The energy falls 60 dB per decay time across the window: its mean.
    double decay = 0.0;
    const double start = onset - r.ReflectionsDelay - r.ReverbDelay;
    for (size_t i = 0; i < length; ++i) decay += std::pow(10.0, -6.0 * (start + i / 44100.0) / r.DecayTime);
    const double expected = (r.Room + r.Reverb) / 100.0 + 10 * std::log10(decay / length);
    offsets.push_back(10 * std::log10(power) - expected);
  }
  ASSERT_FALSE(offsets.empty());
  const auto [lo, hi] = std::minmax_element(offsets.begin(), offsets.end());
  EXPECT_LT(*hi - *lo, 3.0) << "the presets' wet levels stray from their fields by " << *lo << " to " << *hi << " dB";
}

// ---- Decay time measured on the tail ---------------------------------------------------

struct DecayCase {
  const char* name;
  int vocabulary;  // 0 I3DL2 record, 1 EAX 1.0 preset, 2 EAX 2.0 preset
  float decay;     // I3DL2 only
  ULONG preset;
  ULONG rate;
};

class ReverbDecayTest : public ktest::KernelTest, public ::testing::WithParamInterface<DecayCase> {};

// Measured T30 against the preset's decay time; the FDN's loops are 30-60 ms
// long, so the fit over 30 dB sees only a few of them: 10 %.
constexpr double kDecayTolerance = 0.10;

TEST_P(ReverbDecayTest, MeasuredDecayMatchesThePreset) {
  const DecayCase& c = GetParam();
  CFxDelayNode node;
  CReverbUnit unit(nullptr);
  Prepare(node, unit, c.rate);
  float expected;
  if (c.vocabulary == 0) {
    I3dl2ListenerRecord r = {-1000, -100, 0.0f, c.decay, 0.83f, -2602, 0.007f, 200, 0.011f, 100.0f, 100.0f, 5000.0f};
    unit.InitQuad();
    unit.SetProperties(r, 0);
    unit.Update();
    expected = c.decay;
  } else if (c.vocabulary == 1) {
    unit.SetEax1Defaults();
    unit.SetEax1Environment(c.preset);
    unit.Update();
    expected = kEax1EnvironmentPresets[c.preset].DecayTime;
  } else {
    unit.SetEax2Defaults();
    unit.SetEax2Environment(c.preset);
    unit.CommitEax2();
    unit.UpdateEax2();
    expected = kEaxEnvironmentPresets[c.preset].DecayTime;
  }
  const size_t blocks = static_cast<size_t>((1.5 * expected + 0.3) * c.rate / node.BlockFrames) + 1;
  const reverbtest::Response r = ImpulseResponse(node, blocks);
  const double measured = DecayTime(r, c.rate);
  RecordProperty("measured_decay_s", std::to_string(measured));
  EXPECT_NEAR(measured, expected, expected * kDecayTolerance) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Presets, ReverbDecayTest,
    ::testing::Values(DecayCase{"i3dl2_0_5s", 0, 0.5f, 0, 44100}, DecayCase{"i3dl2_1_49s", 0, 1.49f, 0, 44100},
                      DecayCase{"i3dl2_4s", 0, 4.0f, 0, 44100}, DecayCase{"i3dl2_2s_48k", 0, 2.0f, 0, 48000},
                      DecayCase{"eax1_generic", 1, 0, 0, 44100}, DecayCase{"eax1_bathroom", 1, 0, 3, 44100},
                      DecayCase{"eax1_concerthall", 1, 0, 7, 44100}, DecayCase{"eax1_arena", 1, 0, 9, 44100},
                      DecayCase{"eax1_dizzy", 1, 0, 24, 44100}, DecayCase{"eax2_generic", 2, 0, 0, 44100},
                      DecayCase{"eax2_room", 2, 0, 2, 44100}, DecayCase{"eax2_stonecorridor", 2, 0, 13, 44100},
                      DecayCase{"eax2_hfratio_above_one", 2, 0, 20, 44100},
                      DecayCase{"eax2_hangar", 2, 0, 10, 44100}),
    [](const ::testing::TestParamInfo<DecayCase>& info) { return std::string(info.param.name); });

}  // namespace
