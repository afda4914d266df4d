// CPitchShifter measured as signal processing: the latency and the exact
// delayed copy at zero shift, the pitch of a shifted tone (spectral peak),
// its level, click-free splices, the overlap search, the owner's first
// shift, and the set-up and allocation-failure paths.
#include "driver/effects/pitch/pitch_shifter.h"

#include <gtest/gtest.h>
#include <ksim/pool.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <span>
#include <vector>

#include "driver/engine/engine_interfaces.h"
#include "tests/driver/engine/engine_test_support.h"
#include "tests/support/block_response.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/sample_formats.h"
#include "tests/support/signal_generators.h"
#include "tests/support/signal_meters.h"
#include "tests/support/spectrum.h"

namespace {

constexpr double kPitchRate = 48000;
constexpr size_t kPitchBlock = 128;
// The render chain's set-up (mode 1) and the voice components' (mode 0).
constexpr ULONG kRenderBlockFrames = 140;
constexpr ULONG kVoiceBlockFrames = 256;
constexpr size_t kRenderLatency = 2 * (2 * 750 + 140);
constexpr size_t kVoiceLatency = 2 * (2 * 450 + 256);

class PitchShifterTest : public ktest::KernelTest {};

std::vector<ktest::Signal> ShiftFloat(CPitchShifter& shifter, const std::vector<ktest::Signal>& in,
                                      size_t block = kPitchBlock) {
  return ktest::RunBlocks(
      [&](std::span<const std::span<float>> channels) {
        float* planes[8] = {};
        for (size_t c = 0; c < channels.size(); ++c) planes[c] = channels[c].data();
        EXPECT_EQ(shifter.ProcessFloat(planes, static_cast<ULONG>(channels[0].size())), channels[0].size());
      },
      in, block);
}

// Process16 on integer planes, block by block.
std::vector<std::vector<int16_t>> Shift16(CPitchShifter& shifter, std::vector<std::vector<int16_t>> planes,
                                          size_t block = kPitchBlock) {
  const size_t frames = planes[0].size();
  for (size_t first = 0; first + block <= frames; first += block) {
    SHORT* p[8] = {};
    for (size_t c = 0; c < planes.size(); ++c) p[c] = planes[c].data() + first;
    EXPECT_EQ(shifter.Process16(p, static_cast<ULONG>(block)), block);
  }
  return planes;
}

// What the float path must give at zero shift: the sample truncated toward
// zero and clipped to 16 bits.
double Truncated16(double x) {
  if (x > 32767.0) return 32767.0;
  if (x < -32768.0) return -32768.0;
  return std::trunc(static_cast<double>(static_cast<float>(x)));
}

double ExpectedHz(double inputHz, int shift) { return inputHz * std::pow(2.0, shift / 12.0); }

// ---- Latency and transparency at zero shift -------------------------------------

TEST_F(PitchShifterTest, ZeroShiftIsTheInputDelayedByTheLatencyAndTruncated) {
  struct Case {
    const char* name;
    ULONG channels;
    ULONG blockFrames;
    ULONG mode;
    size_t callFrames;  // frames per call; above blockFrames the call is split
    size_t latency;
  };
  const Case cases[] = {
      {"render, 8 channels", 8, kRenderBlockFrames, 1, kPitchBlock, kRenderLatency},
      {"render, calls longer than the block", 2, kRenderBlockFrames, 1, 300, kRenderLatency},
      {"voice", 2, kVoiceBlockFrames, 0, kPitchBlock, kVoiceLatency},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPitchShifter shifter(nullptr);
    ASSERT_EQ(shifter.Init(c.channels, c.blockFrames, c.mode), 1);
    std::vector<ktest::Signal> in;
    // Noise loud enough to clip now and then, with fractions to truncate.
    for (ULONG ch = 0; ch < c.channels; ++ch) in.push_back(ktest::WhiteNoise(12000, 14000, 100 + ch));
    const auto out = ShiftFloat(shifter, in, c.callFrames);
    for (ULONG ch = 0; ch < c.channels; ++ch) {
      for (size_t t = 0; t < in[ch].size(); ++t) {
        const double expected = t < c.latency ? 0.0 : Truncated16(in[ch][t - c.latency]);
        ASSERT_NEAR(out[ch][t], expected, 1e-9) << "channel " << ch << " frame " << t;
      }
    }
  }
}

TEST_F(PitchShifterTest, Process16AtZeroShiftIsTheExactDelayedInput) {
  CPitchShifter shifter(nullptr);
  ASSERT_EQ(shifter.Init(2, kVoiceBlockFrames, 0), 1);
  std::vector<std::vector<int16_t>> in = {
      ktest::ToInt16(std::span<const double>(ktest::WhiteNoise(8192, 0.3, 7))),
      ktest::ToInt16(std::span<const double>(ktest::WhiteNoise(8192, 0.3, 8)))};
  const auto out = Shift16(shifter, in);
  for (size_t ch = 0; ch < 2; ++ch) {
    for (size_t t = 0; t < in[ch].size(); ++t) {
      ASSERT_EQ(out[ch][t], t < kVoiceLatency ? 0 : in[ch][t - kVoiceLatency]) << "channel " << ch << " frame " << t;
    }
  }
}

// Samples outside the 16-bit range are clipped; values that are not numbers
// come out as silence rather than reach the integer conversion.
TEST_F(PitchShifterTest, OutOfRangeAndNonNumberSamplesAreClippedOrSilenced) {
  struct Case {
    float in;
    float out;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {{std::nanf(""), 0}, {inf, 32767}, {-inf, -32768}, {1e9f, 32767}, {-32768.9f, -32768},
                        {32767.9f, 32767}, {-2.7f, -2}};
  CPitchShifter shifter(nullptr);
  ASSERT_EQ(shifter.Init(2, kRenderBlockFrames, 1), 1);
  std::vector<float> left(kPitchBlock), right(kPitchBlock);
  for (size_t i = 0; i < std::size(cases); ++i) left[i] = right[i] = cases[i].in;
  float* planes[2] = {left.data(), right.data()};
  shifter.ProcessFloat(planes, kPitchBlock);
  std::vector<float> outLeft;
  for (size_t done = kPitchBlock; done <= kRenderLatency + kPitchBlock; done += kPitchBlock) {
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
    shifter.ProcessFloat(planes, kPitchBlock);
    outLeft.insert(outLeft.end(), left.begin(), left.end());
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_NEAR(outLeft[kRenderLatency - kPitchBlock + i], cases[i].out, 1e-9) << "input " << cases[i].in;
  }
}

// ---- Pitch and level ------------------------------------------------------------------

TEST_F(PitchShifterTest, ShiftMovesAToneByTheSemitoneRatioAtItsLevel) {
  struct Case {
    LONG requested;
    int applied;
  };
  const Case cases[] = {{-40, -12}, {-12, -12}, {-5, -5}, {0, 0}, {7, 7}, {12, 12}, {13, 12}};
  const double inputHz = 440;
  const double amplitude = 10000;
  const ktest::Signal x = ktest::Sine(inputHz, kPitchRate, 4 * 48000, amplitude);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "shift " << c.requested);
    CPitchShifter shifter(nullptr);
    ASSERT_EQ(shifter.Init(2, kRenderBlockFrames, 1), 1);
    shifter.SetShift(c.requested);
    const auto out = ShiftFloat(shifter, {x, x});
    // Past the start-up of every shift (see SplicesAreClickFreeWithoutGaps).
    std::span<const double> tail(out[0].data() + 48000, 131072);
    const auto spectrum = ktest::MagnitudeSpectrum(tail, kPitchRate, ktest::Window::kBlackmanHarris);
    const auto peak = ktest::LargestPeak(spectrum, 50, 5000);
    const double expected = ExpectedHz(inputHz, c.applied);
    EXPECT_NEAR(peak.frequencyHz / expected, 1.0, 0.005) << "peak at " << peak.frequencyHz << " Hz";
    EXPECT_NEAR(ktest::AmplitudeToDb(ktest::Rms(tail) / (amplitude / std::sqrt(2.0))), 0.0, 0.5);
    // A clean tone: what is not the tone stays far below it.
    EXPECT_LT(ktest::ThdPlusNoise(tail, peak.frequencyHz, kPitchRate).ratioDb, -35.0);
    // Every channel is spliced with the same lag and weights.
    EXPECT_EQ(out[0], out[1]);
  }
}

// The splices crossfade between matching periods, so the output never steps
// further than the shifted tone's own largest slope; and from the end of the
// latency on the output keeps moving: no piece is a held sample waiting for a
// splice, at start-up or when the shift changes.
TEST_F(PitchShifterTest, SplicesAreClickFreeWithoutGaps) {
  struct Case {
    int startShift;  // held for the first half second
    int shift;
    bool voice = false;  // the voice components' set-up, not the render chain's
  };
  const Case cases[] = {
      {-12, -12}, {-7, -7}, {-1, -1}, {1, 1},          {3, 3},          {5, 5},          {9, 9},
      {12, 12},   {0, -5},  {5, -5},  {0, 12},         {-12, 12},       {12, 12, true},  {-12, 7, true},
  };
  const double inputHz = 440;
  const double amplitude = 10000;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "shift " << c.startShift << " then " << c.shift << (c.voice ? ", voice" : ""));
    CPitchShifter shifter(nullptr);
    ASSERT_EQ(c.voice ? shifter.Init(2, kVoiceBlockFrames, 0) : shifter.Init(2, kRenderBlockFrames, 1), 1);
    shifter.SetShift(c.startShift);
    const ktest::Signal x = ktest::Sine(inputHz, kPitchRate, 3 * 48000, amplitude);
    const size_t switchAt = 24000 / kPitchBlock * kPitchBlock;
    std::vector<ktest::Signal> first = {{x.begin(), x.begin() + switchAt}, {x.begin(), x.begin() + switchAt}};
    std::vector<ktest::Signal> second = {{x.begin() + switchAt, x.end()}, {x.begin() + switchAt, x.end()}};
    auto out = ShiftFloat(shifter, first);
    shifter.SetShift(c.shift);
    const auto rest = ShiftFloat(shifter, second);
    out[0].insert(out[0].end(), rest[0].begin(), rest[0].end());

    const double fastest = std::max(ExpectedHz(inputHz, c.startShift), ExpectedHz(inputHz, c.shift));
    const double slopeLimit = 1.05 * 2 * M_PI * fastest * amplitude / kPitchRate + 2.0;
    size_t held = 0;
    for (size_t t = (c.voice ? kVoiceLatency : kRenderLatency) + 1; t < out[0].size(); ++t) {
      ASSERT_LE(std::abs(out[0][t] - out[0][t - 1]), slopeLimit) << "frame " << t;
      // A tone this loud never repeats a sample more than twice.
      held = out[0][t] == out[0][t - 1] ? held + 1 : 0;
      ASSERT_LT(held, 3u) << "a held sample at frame " << t;
    }
  }
}

// ---- Overlap search -----------------------------------------------------------------

TEST_F(PitchShifterTest, SearchFindsTheRepeatingPeriodAndPrefersTheShorterOfEqualLags) {
  struct Case {
    size_t inputPeriod;
    ULONG expectedLag;  // at -12 the resampled period is twice the input period
  };
  // 150 -> 300: only lag 600 repeats exactly. 125 -> 250: lags 500 and 750
  // both repeat exactly; the shorter wins.
  const Case cases[] = {{150, 600}, {125, 500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "period " << c.inputPeriod);
    const ktest::Signal cycle = ktest::UniformNoise(c.inputPeriod, 8000, 3);
    ktest::Signal x(48000);
    for (size_t t = 0; t < x.size(); ++t) x[t] = std::round(cycle[t % c.inputPeriod]);
    CPitchShifter shifter(nullptr);
    ASSERT_EQ(shifter.Init(2, kRenderBlockFrames, 1), 1);
    shifter.SetShift(-12);
    ShiftFloat(shifter, {x, x});
    EXPECT_EQ(shifter.LastLag(), c.expectedLag);
  }
}

// ---- Owner, set-up, failures ------------------------------------------------------------

class PitchShifterOwnerTest : public enginetest::EngineTest {};

TEST_F(PitchShifterOwnerTest, TheOwnersKeyShiftLevelIsTheFirstShift) {
  struct Case {
    LONG level;
    int applied;
  };
  const Case cases[] = {{7, 7}, {-3, -3}, {40, 12}};
  auto* karaoke = Query<IEngineKaraoke>(IID_IEngineKaraoke);
  ASSERT_NE(karaoke, nullptr);
  const ktest::Signal x = ktest::Sine(440, kPitchRate, 3 * 48000, 8000);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level);
    ASSERT_EQ(karaoke->SetKeyShiftLevel(c.level), S_OK);
    CPitchShifter shifter(ctx);
    ASSERT_EQ(shifter.Init(2, kRenderBlockFrames, 1), 1);
    const auto out = ShiftFloat(shifter, {x, x});
    std::span<const double> tail(out[0].data() + 48000, 65536);
    const auto peak = ktest::LargestPeak(ktest::MagnitudeSpectrum(tail, kPitchRate, ktest::Window::kBlackmanHarris), 50, 5000);
    EXPECT_NEAR(peak.frequencyHz / ExpectedHz(440, c.applied), 1.0, 0.005);
  }
}

TEST_F(PitchShifterTest, InitAcceptsOnlyTwoFourSixOrEightChannelsAndKeepsItsFirstSizes) {
  CPitchShifter shifter(nullptr);
  for (ULONG channels : {0u, 1u, 3u, 5u, 7u, 9u, 10u}) EXPECT_EQ(shifter.Init(channels, kPitchBlock, 1), 0) << channels;
  EXPECT_FALSE(shifter.IsInitialised());
  ASSERT_EQ(shifter.Init(2, kRenderBlockFrames, 1), 1);
  EXPECT_EQ(shifter.LatencyFrames(), kRenderLatency);
  EXPECT_EQ(shifter.Init(8, kVoiceBlockFrames, 0), 1);
  EXPECT_EQ(shifter.LatencyFrames(), kRenderLatency);
}

// Free leaves the object uninitialised, so a later Init allocates again
// instead of handing Process a freed buffer.
TEST_F(PitchShifterTest, InitAfterFreeAllocatesAgain) {
  CPitchShifter shifter(nullptr);
  ASSERT_EQ(shifter.Init(2, kRenderBlockFrames, 1), 1);
  shifter.Free();
  float a[kPitchBlock] = {1000}, b[kPitchBlock] = {1000};
  float* planes[2] = {a, b};
  EXPECT_EQ(shifter.ProcessFloat(planes, kPitchBlock), 0u);
  EXPECT_EQ(a[0], 1000.0f);

  ASSERT_EQ(shifter.Init(2, kVoiceBlockFrames, 0), 1);
  const ktest::Signal x = ktest::WhiteNoise(4096, 5000, 9);
  const auto out = ShiftFloat(shifter, {x, x});
  for (size_t t = kVoiceLatency; t < x.size(); ++t) ASSERT_NEAR(out[0][t], Truncated16(x[t - kVoiceLatency]), 1e-9);
  shifter.Free();
  shifter.Free();
}

TEST_F(PitchShifterTest, FailedAllocationLeavesTheShifterOffAndNothingAllocated) {
  CPitchShifter shifter(nullptr);
  ksim::FailNthAllocation(1);
  EXPECT_EQ(shifter.Init(2, kRenderBlockFrames, 1), 0);
  ksim::ClearPoolFaults();
  EXPECT_FALSE(shifter.IsInitialised());
  float a[kPitchBlock], b[kPitchBlock];
  for (size_t i = 0; i < kPitchBlock; ++i) a[i] = b[i] = static_cast<float>(i);
  float* planes[2] = {a, b};
  EXPECT_EQ(shifter.ProcessFloat(planes, kPitchBlock), 0u);
  for (size_t i = 0; i < kPitchBlock; ++i) ASSERT_EQ(a[i], static_cast<float>(i));
  EXPECT_EQ(shifter.Init(2, kRenderBlockFrames, 1), 1);
}

}  // namespace
