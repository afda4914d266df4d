// COutputLimiter measured through scripted traces: the gain it settles on
// for level sweeps in plain and smart mode (the loudness law through the
// weighting filter, compressing 2:1), attack and release of bursts, target
// changes, the published gains and levels, short 8000 Hz blocks, and Init
// failures (a limiter whose Init failed passes blocks through).
#include "driver/effects/limiter/output_limiter.h"

#include <ksim/pool.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "driver/engine/engine_settings.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/signal_meters.h"

namespace {

constexpr double kLimit = 32768;  // DrcLimit's default, the full-scale peak

// ---- The loudness weighting filters (taps 0..50 as single-precision bit
// patterns; the filter is symmetric and runs with every tap doubled, and at
// 48000 Hz with tap 0 replaced by 1.0).
const uint32_t kHalf48000[51] = {
    0xBABEE8C5, 0xBABE8A0B, 0xBAD4495D, 0xBAD36AFF, 0xBAEA6A86, 0xBAFDD615, 0xBB118D98, 0xBB187607,
    0xBB2BF69C, 0xBB3BB31B, 0xBB4F5DCC, 0xBB55405F, 0xBB6DE1B8, 0xBB7C116B, 0xBB8871E7, 0xBB8A4E89,
    0xBB98AFAF, 0xBB9E5363, 0xBBA81ACB, 0xBBACA19F, 0xBBBD8A85, 0xBBC1C833, 0xBBCAD75D, 0xBBCF8D9C,
    0xBBE4518E, 0xBBE41961, 0xBBF39641, 0xBBFC70C7, 0xBC0CE4B2, 0xBC0D27A4, 0xBC1A6004, 0xBC24B6D7,
    0xBC3689E2, 0xBC36B666, 0xBC4B7379, 0xBC57E8D0, 0xBC70BCEF, 0xBC6F24DE, 0xBC8EC97F, 0xBC95C796,
    0xBCA6F08A, 0xBCA2F5F5, 0xBCCDDF69, 0xBCD30CB4, 0xBCE2BFED, 0xBCC6E103, 0xBD0FD663, 0xBC90F570,
    0xBB6E8015, 0x3E4942CE, 0x3F28BBCB,
};
const uint32_t kHalfOther[51] = {
    0xBAD977B4, 0xBAC7B594, 0xBADA45BA, 0xBACDCF56, 0xBAD52696, 0xBAD34003, 0xBAECC5DE, 0xBAEC4CC5,
    0xBB05EAAE, 0xBB12111C, 0xBB27D678, 0xBB2E5B14, 0xBB4EADAF, 0xBB57A486, 0xBB7274B4, 0xBB775141,
    0xBB910B63, 0xBB8EFCE2, 0xBBA1125B, 0xBBA2AD7B, 0xBBB80A60, 0xBBB3600E, 0xBBCC2F77, 0xBBCE5A27,
    0xBBDEAF49, 0xBBDE115F, 0xBBF8C9ED, 0xBBF8A0ED, 0xBC055FAD, 0xBC0B5F0D, 0xBC1BCF20, 0xBC1AB95C,
    0xBC30ADA8, 0xBC37FD71, 0xBC4F87D5, 0xBC48E659, 0xBC778968, 0xBC6E5BF0, 0xBC8F0C27, 0xBC8B9194,
    0xBCB7DD44, 0xBC9F638E, 0xBCD3A906, 0xBCCC199A, 0xBD068FA7, 0xBCBF7D63, 0xBD1E382A, 0xBCB30EB7,
    0xBC7A1FD9, 0x3E3F4F4C, 0x3F315445,
};

std::vector<double> WeightingTaps(ULONG rate) {
  const uint32_t* half = rate == 48000 ? kHalf48000 : kHalfOther;
  std::vector<double> taps(101);
  for (int k = 0; k <= 50; ++k) {
    const double t = 2.0 * static_cast<double>(std::bit_cast<float>(half[k]));
    taps[k] = t;
    taps[100 - k] = t;
  }
  if (rate == 48000) taps[0] = 1.0;
  return taps;
}

double WeightingGain(ULONG rate, double hz) {
  const std::vector<double> taps = WeightingTaps(rate);
  std::complex<double> h = 0;
  for (size_t k = 0; k < taps.size(); ++k) h += taps[k] * std::polar(1.0, -2 * std::numbers::pi * hz * k / rate);
  return std::abs(h);
}

// The gain smart mode settles on for a steady signal: the loudness gain
// t sqrt(L / F) for a weighted peak F, unless the peak gain L / peak is lower,
// never above 8.
double SmartGain(double target, double peak, double weightedPeak) {
  const double loudness = target * std::sqrt(kLimit / weightedPeak);
  const double byPeak = kLimit / peak;
  return std::min(byPeak >= loudness ? loudness : byPeak, 8.0);
}

// A steady source of blocks: a sine (or a constant with hz 0) that keeps its phase.
class Source {
 public:
  Source(double hz, double amplitude, double rate) : hz_(hz), amplitude_(amplitude), rate_(rate) {}
  void SetAmplitude(double amplitude) { amplitude_ = amplitude; }
  std::vector<float> Next(size_t n) {
    std::vector<float> block(n);
    for (size_t i = 0; i < n; ++i, ++clock_) {
      block[i] = static_cast<float>(
          hz_ == 0 ? amplitude_ : amplitude_ * std::sin(2 * std::numbers::pi * hz_ * clock_ / rate_ + 0.4));
    }
    return block;
  }

 private:
  double hz_, amplitude_, rate_;
  size_t clock_ = 0;
};

float MaxAbs(const std::vector<float>& v) {
  float m = 0;
  for (float x : v) m = std::max(m, std::abs(x));
  return m;
}

class OutputLimiterTest : public ktest::KernelTest {
 protected:
  void TearDown() override {
    limiter.reset();
    settings.reset();
    KernelTest::TearDown();
  }

  void Make(ULONG channels, float target, LONG smart, ULONG rate = 48000, ULONG capacity = 128, LONG grouped = 1) {
    limiter.reset(new COutputLimiter(channels, capacity, settings.get(), grouped));
    ASSERT_NE(limiter, nullptr);
    std::vector<float> targets(8, target);
    limiter->SetChannelGains(targets.data());
    ASSERT_EQ(limiter->Init(rate), 1);
    limiter->SetSmartMode(smart);
  }

  // One block on channel 0 (the other planes silent); returns channel 0's
  // output.
  std::vector<float> Block(const std::vector<float>& in) {
    for (auto& p : planes) std::fill(p.begin(), p.end(), 0.0f);
    std::copy(in.begin(), in.end(), planes[0].begin());
    float* table[8];
    for (size_t c = 0; c < 8; ++c) table[c] = planes[c].data();
    limiter->Process(table, static_cast<ULONG>(in.size()));
    std::vector<float> out(planes[0].begin(), planes[0].begin() + static_cast<std::ptrdiff_t>(in.size()));
    return out;
  }

  float PublishedGain(ULONG channel = 0) const { return LoadWord(settings->OutputGains[channel]); }
  SHORT PublishedLevel(ULONG channel = 0) const { return LoadWord(settings->OutputLevels[channel]); }

  std::unique_ptr<CEngineSettings> settings = std::make_unique<CEngineSettings>(nullptr);
  std::unique_ptr<COutputLimiter> limiter;
  // Room for the largest block rounded up to a group of four, and a margin that must stay untouched.
  std::vector<std::vector<float>> planes = std::vector<std::vector<float>>(8, std::vector<float>(600));
};

// ---- Plain mode --------------------------------------------------------------

TEST_F(OutputLimiterTest, UnityTargetBelowTheLimitLeavesSamplesUntouched) {
  Make(2, 1.0f, 0);
  Source source(1234.5, 32000, 48000);
  for (int block = 0; block < 40; ++block) {
    std::vector<float> in = source.Next(128);
    EXPECT_EQ(Block(in), in) << "block " << block;
  }
  EXPECT_EQ(PublishedGain(), 1.0f);
  EXPECT_GT(PublishedLevel(), 31900);
  EXPECT_LE(PublishedLevel(), 32000);
}

TEST_F(OutputLimiterTest, PlainModeSettlesOnTheTargetOrTheLimitOverThePeak) {
  // 750 Hz has 64 samples a cycle, so every block has the same peak.
  for (float target : {0.5f, 1.0f, 2.0f, 4.0f}) {
    for (double amplitude : {2000.0, 8000.0, 16384.0, 32767.0, 60000.0}) {
      SCOPED_TRACE("target " + std::to_string(target) + ", amplitude " + std::to_string(amplitude));
      Make(1, target, 0);
      Source source(750, amplitude, 48000);
      std::vector<float> in, out;
      for (int block = 0; block < 30; ++block) {
        in = source.Next(128);
        out = Block(in);
      }
      const double peak = MaxAbs(in);
      const double expected = std::min<double>(target, kLimit / peak);
      EXPECT_NEAR(PublishedGain(), expected, 1e-6 * expected);
      EXPECT_NEAR(MaxAbs(out), peak * expected, 1e-5 * peak * expected);
      EXPECT_LE(MaxAbs(out), kLimit * (1 + 1e-6));
      EXPECT_EQ(PublishedLevel(), std::min(32767, static_cast<int>(peak * PublishedGain())));
    }
  }
}

TEST_F(OutputLimiterTest, PlainBurstIsCaughtWithinItsFirstBlockAndReleasedAfterTwentyBlocks) {
  constexpr float kTarget = 2.0f;
  Make(1, kTarget, 0);
  Source source(750, 1000, 48000);
  std::vector<double> gains;
  std::vector<float> maxOut;
  std::vector<float> onsetIn, onsetOut;
  double burstPeak = 0;
  for (int block = 0; block < 300; ++block) {
    source.SetAmplitude(block >= 30 && block < 35 ? 30000 : 1000);
    std::vector<float> in = source.Next(128);
    if (block >= 30 && block < 35) burstPeak = std::max<double>(burstPeak, MaxAbs(in));
    std::vector<float> out = Block(in);
    if (block == 30) {
      onsetIn = in;
      onsetOut = out;
    }
    maxOut.push_back(MaxAbs(out));
    gains.push_back(PublishedGain());
  }
  const double held = kLimit / burstPeak;
  for (int block = 0; block < 30; ++block) EXPECT_EQ(gains[block], kTarget) << "block " << block;
  // The burst's block ramps down to the limit gain within the block; the
  // burst and the next 19 blocks keep it.
  for (int block = 30; block <= 53; ++block) EXPECT_NEAR(gains[block], held, 1e-6) << "block " << block;
  // Then the gain rises towards the target by (target - gain) / 10240 a
  // sample, and keeps rising: the burst does not pull it down again when its
  // history slot comes round 200 blocks later.
  double expected = held;
  for (int block = 54; block < 300; ++block) {
    expected += 128 * (kTarget - expected) / 10240;
    EXPECT_NEAR(gains[block], expected, 2e-5) << "block " << block;
  }
  // The onset block ramps down from the old gain over the block, so its first
  // loud samples still go over full scale (the stages after the limiter clamp
  // them); every later block stays within it.
  const double burstGain = kLimit / MaxAbs(onsetIn);
  for (size_t i = 0; i < onsetIn.size(); ++i) {
    const double ramp = std::max(kTarget - (i + 1) * (kTarget - burstGain) / 128, burstGain);
    EXPECT_NEAR(onsetOut[i], onsetIn[i] * ramp, 1e-5 * kLimit) << "onset sample " << i;
  }
  EXPECT_GT(maxOut[30], kLimit);
  for (int block = 31; block < 300; ++block) EXPECT_LE(maxOut[block], kLimit * (1 + 1e-6)) << "block " << block;
}

TEST_F(OutputLimiterTest, PublishedLevelsAreThePeakAfterGainClampedTo32767) {
  Make(2, 2.0f, 0);
  StoreWord(settings->DrcLimit, 0x10000);  // a reference above full scale: the gain alone lets it go over
  Source loud(750, 30000, 48000);
  std::vector<float> in, out;
  for (int block = 0; block < 5; ++block) out = Block(in = loud.Next(128));
  EXPECT_NEAR(PublishedGain(), 2.0f, 1e-6);
  EXPECT_NEAR(MaxAbs(out), 2 * MaxAbs(in), 1e-6 * MaxAbs(out)) << "over full scale: the gain is not limited";
  EXPECT_EQ(PublishedLevel(), 32767);
  EXPECT_EQ(PublishedLevel(1), 0) << "silent channel";
  EXPECT_EQ(PublishedGain(1), 2.0f);
}

TEST_F(OutputLimiterTest, PlainTargetChangesArriveWithinOneBlock) {
  Make(1, 1.0f, 0);
  Source dc(0, 1000, 48000);
  for (int block = 0; block < 3; ++block) Block(dc.Next(128));
  const float half = 0.5f;
  limiter->SetChannelGains(&half);
  std::vector<float> out = Block(dc.Next(128));
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_NEAR(out[i] / 1000.0, std::max(1.0 - (i + 1) * 0.5 / 128, 0.5), 1e-6) << "sample " << i;
  }
  const float twice = 2.0f;
  limiter->SetChannelGains(&twice);
  out = Block(dc.Next(128));
  EXPECT_NEAR(out.back() / 1000.0, 2.0, 1e-6);
  EXPECT_NEAR(PublishedGain(), 2.0f, 1e-6);
}

// ---- Smart mode --------------------------------------------------------------

TEST_F(OutputLimiterTest, SmartModeOnSilenceAsksForTheSquareOfTheTarget) {
  for (float target : {0.5f, 1.5f, 3.0f}) {
    Make(1, target, 1);
    for (int block = 0; block < 4; ++block) Block(std::vector<float>(128, 0.0f));
    EXPECT_NEAR(PublishedGain(), target * target, 1e-6) << "target " << target;
  }
}

TEST_F(OutputLimiterTest, SmartModeFollowsTheWeightedLoudnessTwoToOne) {
  struct Case {
    ULONG rate;
    double hz;
    double amplitude;
    float target;
  };
  const Case cases[] = {
      {48000, 1003, 300, 1.0f},   {48000, 1003, 3000, 1.0f},  {48000, 1003, 30000, 1.0f},
      {48000, 203, 3000, 1.0f},   {48000, 5007, 3000, 0.5f},  {48000, 1003, 30, 2.0f},  // loudness gain above 8
      {96000, 1003, 3000, 1.0f},  {96000, 150, 3000, 1.0f},   {44100, 2003, 10000, 1.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz rate, tone " + std::to_string(c.hz) + " Hz, amplitude " +
                 std::to_string(c.amplitude));
    const ULONG capacity = c.rate == 96000 ? 256 : 128;
    Make(1, c.target, 1, c.rate, capacity);
    Source source(c.hz, c.amplitude, c.rate);
    double peak = 0;
    for (int block = 0; block < 12; ++block) {
      std::vector<float> in = source.Next(capacity);
      peak = std::max<double>(peak, MaxAbs(in));
      Block(in);
      EXPECT_LE(PublishedGain(), 8.0f);
    }
    const double expected = SmartGain(c.target, peak, c.amplitude * WeightingGain(c.rate, c.hz));
    EXPECT_NEAR(PublishedGain(), expected, 3e-3 * expected);
  }
}

// The weighting filter run directly in double precision, with the limiter's
// block reading: the peak over whole groups of four, and the largest such
// peak of this block and the 200 before it.
class WeightedPeaks {
 public:
  explicit WeightedPeaks(ULONG rate) : taps_(WeightingTaps(rate)), line_(taps_.size(), 0.0) {}
  // The limiter's first smart block reads no weighted peak while the filter fills.
  void Block(const std::vector<float>& in, bool counted = true) {
    double peak = 0;
    for (size_t i = 0; i < in.size(); ++i) {
      line_.insert(line_.begin(), in[i]);
      line_.pop_back();
      double y = 0;
      for (size_t k = 0; k < taps_.size(); ++k) y += taps_[k] * line_[k];
      if (i < (in.size() & ~size_t{3})) peak = std::max(peak, std::abs(y));
    }
    peaks_.push_back(counted ? peak : 0.0);
  }
  double Maximum() const {
    const size_t from = peaks_.size() > 201 ? peaks_.size() - 201 : 0;
    return *std::max_element(peaks_.begin() + static_cast<std::ptrdiff_t>(from), peaks_.end());
  }

 private:
  std::vector<double> taps_;
  std::vector<double> line_;
  std::vector<double> peaks_;
};

TEST_F(OutputLimiterTest, SmartModeAttacksLargeRisesAtOnceSmallOnesSlowlyAndHoldsForTwoHundredBlocks) {
  Make(1, 1.0f, 1);
  WeightedPeaks weighted(48000);
  Source dc(0, 1000, 48000);
  bool first = true;
  auto step = [&]() {
    std::vector<float> in = dc.Next(128);
    weighted.Block(in, !first);
    first = false;
    Block(in);
  };
  // Loudness gain for the weighted peak, as long as the raw peak allows it.
  auto loudness = [&](double rawPeak) { return SmartGain(1.0, rawPeak, weighted.Maximum()); };
  for (int block = 0; block < 5; ++block) step();
  const double quiet = loudness(1000);
  EXPECT_NEAR(PublishedGain(), quiet, 1e-5 * quiet);

  // A small rise (less than 1.5 below the last request) falls over 1024
  // samples' worth of steps: an eighth of the way in a block.
  dc.SetAmplitude(1200);
  step();
  const double smallRise = loudness(1200);
  EXPECT_NEAR(PublishedGain(), quiet - (quiet - smallRise) / 8, 1e-5);

  // A large one is taken within the block.
  dc.SetAmplitude(10000);
  step();
  const double loud = loudness(10000);
  EXPECT_NEAR(PublishedGain(), loud, 1e-5 * loud);

  // Back to quiet: the loud block is remembered for 200 more blocks, then
  // the gain rises by (gain wanted - gain) / 204800 a sample.
  dc.SetAmplitude(1000);
  for (int block = 1; block <= 200; ++block) {
    step();
    ASSERT_NEAR(PublishedGain(), loud, 1e-5 * loud) << "quiet block " << block;
  }
  step();
  const double wanted = loudness(10000);
  ASSERT_GT(wanted, loud);
  EXPECT_NEAR(PublishedGain(), loud + 128 * (wanted - loud) / 204800, 5e-6);
}

TEST_F(OutputLimiterTest, SmartTargetDropRampsWithinTheBlockToItsShare) {
  Make(1, 1.0f, 1);
  Source dc(0, 3000, 48000);
  for (int block = 0; block < 5; ++block) Block(dc.Next(128));
  const double settled = PublishedGain();
  ASSERT_NEAR(settled, SmartGain(1.0, 3000, 3000 * WeightingGain(48000, 0)), 1e-5 * settled);

  const float half = 0.5f;
  limiter->SetChannelGains(&half);
  std::vector<float> out = Block(dc.Next(128));
  const double lowered = settled / 2;
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_NEAR(out[i] / 3000.0, std::max(settled - (i + 1) * (settled - lowered) / 128, lowered), 1e-5)
        << "sample " << i;
  }
  EXPECT_NEAR(PublishedGain(), lowered, 1e-5);

  const float one = 1.0f;
  limiter->SetChannelGains(&one);
  Block(dc.Next(128));
  EXPECT_NEAR(PublishedGain(), settled, 1e-5);
}

// ---- Block lengths, capacity, failures ---------------------------------------

TEST_F(OutputLimiterTest, ShortBlocksMeasureAndRampInWholeGroupsOfFour) {
  // An 8000 Hz output brings 21 or 22 frames a block.
  struct Case {
    LONG grouped;
    bool lastSampleMeasured;
    int stepsPerBlock;
  };
  for (const Case& c : {Case{1, false, 24}, Case{0, true, 21}}) {
    SCOPED_TRACE(c.grouped ? "grouped" : "sample by sample");
    Make(1, 1.0f, 0, 8000, 128, c.grouped);
    // A spike on the last sample of a 21-frame block.
    std::vector<float> spike(21, 100.0f);
    spike[20] = 65536.0f;
    std::vector<float> out = Block(spike);
    // Measured, the spike pulls the gain down to half within the block;
    // unmeasured, the gain stays and the spike passes at its own level.
    EXPECT_EQ(PublishedGain() == 1.0f, !c.lastSampleMeasured);
    EXPECT_EQ(out[20], c.lastSampleMeasured ? 32768.0f : 65536.0f);
    // Recovery from the limiting: each block moves the gain this many steps.
    Source quiet(0, 100, 8000);
    for (int block = 0; block < 20; ++block) Block(quiet.Next(21));
    float before = PublishedGain();
    if (!c.lastSampleMeasured) {
      // Never limited: the gain stayed at the target.
      EXPECT_EQ(before, 1.0f);
      // Limit it by a peak inside the groups, then let it recover.
      std::vector<float> loud(21, 65536.0f);
      Block(loud);
      for (int block = 0; block < 20; ++block) Block(quiet.Next(21));
      before = PublishedGain();
    }
    ASSERT_LT(before, 0.6f);
    Block(quiet.Next(21));
    const double moved = (PublishedGain() - before) / ((1.0 - before) / 10240);
    EXPECT_NEAR(moved, c.stepsPerBlock, 0.05);
  }
}

TEST_F(OutputLimiterTest, ABlockLongerThanTheCapacityIsCut) {
  Make(1, 0.5f, 0, 48000, 128);
  std::vector<float> in(200, 1000.0f);
  Block(std::vector<float>(128, 1000.0f));  // the first block ramps to the target
  std::vector<float> out = Block(in);
  for (size_t i = 0; i < 128; ++i) EXPECT_NEAR(out[i], 500.0f, 1e-3) << i;
  for (size_t i = 128; i < 200; ++i) EXPECT_EQ(out[i], 1000.0f) << i;
}

TEST_F(OutputLimiterTest, FailedInitLeavesALimiterThatPassesBlocksThroughAndLeaksNothing) {
  const ULONG tag = ksim::PoolTagFromName("Wdm ");
  // Eight channels: a work buffer and a delay line each.
  for (uint64_t nth = 1; nth <= 16; ++nth) {
    SCOPED_TRACE("allocation " + std::to_string(nth) + " fails");
    const uint64_t mark = ksim::PoolMark();
    std::unique_ptr<COutputLimiter> failing(new COutputLimiter(8, 128, settings.get(), 1));
    ASSERT_NE(failing, nullptr);
    ksim::FailNthAllocation(nth);
    EXPECT_EQ(failing->Init(48000), 0);
    ksim::ClearPoolFaults();
    EXPECT_FALSE(failing->IsInitialised());
    StoreWord(settings->OutputGains[0], 7.0f);
    std::vector<float> in(128, 50000.0f);
    std::copy(in.begin(), in.end(), planes[0].begin());
    float* table[8];
    for (size_t c = 0; c < 8; ++c) table[c] = planes[c].data();
    failing->Process(table, 128);
    EXPECT_TRUE(std::equal(in.begin(), in.end(), planes[0].begin()));
    EXPECT_EQ(PublishedGain(), 7.0f) << "nothing published";
    failing->Free();
    EXPECT_EQ(ksim::LivePoolBlocksWithTag(tag, mark), 1u) << "only the object itself";
  }
  // Init succeeds once and is not repeated.
  std::unique_ptr<COutputLimiter> ok(new COutputLimiter(8, 128, settings.get(), 1));
  ASSERT_EQ(ok->Init(48000), 1);
  const size_t live = ksim::LivePoolBlocksWithTag(tag);
  EXPECT_EQ(ok->Init(48000), 1);
  EXPECT_EQ(ksim::LivePoolBlocksWithTag(tag), live);
  ok->Free();
  ok->Free();
  EXPECT_FALSE(ok->IsInitialised());
  ksim::FailNthAllocation(1);
  EXPECT_EQ(new COutputLimiter(2, 128, settings.get(), 1), nullptr);
}

// Negative, NaN and infinite targets mute; any finite one is kept up to where
// smart mode's square of it (its gain in silence) would overflow.
TEST_F(OutputLimiterTest, TargetsThatCannotGiveAFiniteGainMute) {
  const float inf = std::numeric_limits<float>::infinity();
  Make(4, 1.0f, 0);
  const float targets[4] = {-2.0f, std::nanf(""), inf, 1000.0f};
  limiter->SetChannelGains(targets);
  for (auto& p : planes) std::fill(p.begin(), p.end(), 10.0f);
  float* table[8];
  for (size_t c = 0; c < 8; ++c) table[c] = planes[c].data();
  limiter->Process(table, 128);
  for (ULONG c : {0u, 1u, 2u}) EXPECT_EQ(PublishedGain(c), 0.0f) << c;
  EXPECT_EQ(PublishedGain(3), 1000.0f);
  EXPECT_EQ(planes[3][127], 10000.0f);

  // Smart mode over silence: the gain is the target squared.
  Make(3, 1.0f, 1);
  const float huge[3] = {inf, 1e30f, 4.0f};
  limiter->SetChannelGains(huge);
  for (int block = 0; block < 4; ++block) {
    for (auto& p : planes) std::fill(p.begin(), p.end(), 0.0f);
    limiter->Process(table, 128);
    for (ULONG c = 0; c < 3; ++c) {
      for (size_t i = 0; i < 128; ++i) ASSERT_TRUE(std::isfinite(planes[c][i])) << c << " " << i;
    }
  }
  EXPECT_TRUE(std::isfinite(PublishedGain(1)));
}

}  // namespace
