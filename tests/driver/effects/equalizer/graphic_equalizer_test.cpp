// CGraphicEqualizer measured against its band design: the magnitude response
// at every band centre and between bands matches the parallel resonator bank
// H(z) = 1 + sum_j f_j (1 - z^-2) / (1 + a1_j z^-1 + a2_j z^-2) with
// f_j = (10^(g_j/20) - 1) scale_j, at every rate; 0 dB is bit-transparent;
// the meter publishes each band's peak level with a 20-block memory, never
// from the LFE plane; the switches and the dirty mask are honoured; gain
// words out of range are limited.
#include "driver/effects/equalizer/graphic_equalizer.h"

#include <ksim/files.h>
#include <ksim/pool.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "driver/engine/engine_settings.h"
#include "driver/engine/wdm_driver_context.h"
#include "tests/support/block_response.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/signal_generators.h"
#include "tests/support/signal_meters.h"
#include "tests/support/silent_engine_host.h"

namespace {

constexpr size_t kEqBlock = 128;
constexpr ULONG kBands = 10;

// ---- The band designs (a1, a2, scale), as the equalizer must realise them ----
struct Band {
  double a1, a2, scale;
};
struct Design {
  ULONG rate;
  Band bands[kBands];
};
const Design kDesigns[] = {
    {48000,
     {{-1.995705, 0.99572325, 0.0014429714},
      {-1.991392, 0.99146473, 0.0023998315},
      {-1.9827119, 0.98300177, 0.004779354},
      {-1.9651381, 0.96628755, 0.009478837},
      {-1.9291521, 0.933674, 0.018648716},
      {-1.8539586, 0.8714644, 0.036140032},
      {-1.691687, 0.75744647, 0.068198144},
      {-1.3271182, 0.5608058, 0.1234871},
      {-0.4944247, 0.24133289, 0.19198121},
      {0.7903675, -0.027299348, 0.46214896}}},
    {96000,
     {{-1.9980292, 0.9980331, 0.00055302616},
      {-1.9960546, 0.9960701, 0.0011049666},
      {-1.992094, 0.99215555, 0.002205608},
      {-1.9834607, 0.9837262, 0.004575653},
      {-1.9666594, 0.967713, 0.009078044},
      {-1.9322878, 0.93643534, 0.017872302},
      {-1.8605839, 0.876662, 0.034678616},
      {-1.7062136, 0.76676226, 0.06557885},
      {-1.3602388, 0.5764026, 0.119101785},
      {-0.5690648, 0.26642555, 0.20625722}}},
    {192000,
     {{-1.9990151, 0.99901605, 0.00027664902},
      {-1.9980292, 0.9980331, 0.00055302616},
      {-1.9960546, 0.9960701, 0.0011049666},
      {-1.9917634, 0.99183, 0.002297134},
      {-1.9834607, 0.9837262, 0.004575653},
      {-1.9666594, 0.967713, 0.009078044},
      {-1.9322878, 0.93643534, 0.017872302},
      {-1.8605839, 0.876662, 0.034678616},
      {-1.7062136, 0.76676226, 0.06557885},
      {-1.3602388, 0.5764026, 0.119101785}}},
};

// The design a processing rate runs on: 96000 and 192000 have their own.
const Design& DesignFor(ULONG rate) {
  for (const Design& d : kDesigns) {
    if (d.rate == rate) return d;
  }
  return kDesigns[0];
}

// The equalizer holds its coefficients in single precision.
double AsFloat(double v) { return static_cast<double>(static_cast<float>(v)); }

std::complex<double> BandPass(const Band& b, double w) {
  const std::complex<double> z1 = std::polar(1.0, -w);
  return (1.0 - z1 * z1) / (1.0 + AsFloat(b.a1) * z1 + AsFloat(b.a2) * z1 * z1);
}

double W(double hz, double rate) { return 2 * std::numbers::pi * hz / rate; }

// Design response in dB for per-band gains in dB.
double DesignDb(const Design& d, const double gainsDb[kBands], double hz, double rate) {
  std::complex<double> h = 1.0;
  for (ULONG j = 0; j < kBands; ++j) {
    const double factor = (std::pow(10.0, gainsDb[j] / 20) - 1) * AsFloat(d.bands[j].scale);
    h += factor * BandPass(d.bands[j], W(hz, rate));
  }
  return 20 * std::log10(std::abs(h));
}

// Where a band's resonator peaks (its |band-pass| is unimodal in frequency).
double BandCentreHz(const Band& b, double rate) {
  double lo = std::log(1.0), hi = std::log(rate / 2 * 0.9999);
  for (int i = 0; i < 200; ++i) {
    const double m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
    if (std::abs(BandPass(b, W(std::exp(m1), rate))) < std::abs(BandPass(b, W(std::exp(m2), rate)))) {
      lo = m1;
    } else {
      hi = m2;
    }
  }
  return std::exp((lo + hi) / 2);
}

LONG Db16(double db) { return static_cast<LONG>(std::lround(db * 65536)); }
double FromDb16(LONG v) { return static_cast<double>(v) / 65536; }


class GraphicEqualizerTest : public ktest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    ksim::UseTemporaryStateFolder();
    ASSERT_EQ(EffectsEngineFactory(&engine, &host, nullptr), S_OK);
    ctx = CWdmDriverContext::FromInterface(engine);
    settings = ctx->Settings;
  }
  void TearDown() override {
    eq.reset();
    if (engine != nullptr) {
      EXPECT_EQ(engine->Release(), 0u);
    }
    ksim::RemoveTemporaryStateFolder();
    KernelTest::TearDown();
  }

  // An equalizer on `channels` planes at this processing rate, switched on and metering.
  void Make(ULONG rate, ULONG channels) {
    ctx->EngineRate = rate;
    eq.reset(new CGraphicEqualizer);
    ASSERT_NE(eq, nullptr);
    float* table[8];
    for (ULONG i = 0; i < 8; ++i) table[i] = planes[i].data();
    eq->Init(table, channels, ctx);
    eq->ResetLevels();
    StoreWord(settings->EqEnable, 1);
    StoreWord(settings->EqMetering, 1);
  }

  // Writes a channel's effective gains as the engine's setters leave them.
  void SetGains(ULONG channel, const double gainsDb[kBands], bool mark = true) {
    for (ULONG j = 0; j < kBands; ++j) StoreWord(settings->EqBandGainsNormalized[channel][j], Db16(gainsDb[j]));
    if (mark) settings->EqDirtyChannels.fetch_or(1u << channel);
  }

  // One block: each given channel's samples in, processed, out.
  void RunBlock(std::vector<std::span<float>> channels) {
    for (size_t c = 0; c < channels.size(); ++c) {
      std::copy(channels[c].begin(), channels[c].end(), planes[c].begin());
    }
    eq->Process(kEqBlock);
    for (size_t c = 0; c < channels.size(); ++c) {
      std::copy(planes[c].begin(), planes[c].begin() + static_cast<std::ptrdiff_t>(kEqBlock), channels[c].begin());
    }
  }

  ktest::BlockProcessor Processor() {
    return [this](std::span<const std::span<float>> channels) {
      RunBlock(std::vector<std::span<float>>(channels.begin(), channels.end()));
    };
  }

  // A steady tone on one plane (the others silent) for `blocks` blocks.
  void FeedTone(ULONG channel, double hz, double amplitude, size_t blocks, double rate) {
    for (size_t b = 0; b < blocks; ++b) {
      for (size_t c = 0; c < 8; ++c) std::fill(planes[c].begin(), planes[c].end(), 0.0f);
      for (size_t i = 0; i < kEqBlock; ++i) {
        const double n = static_cast<double>(toneClock + i);
        planes[channel][i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * n / rate));
      }
      toneClock += kEqBlock;
      eq->Process(kEqBlock);
    }
  }

  ktest::SilentEngineHost host;
  IEffectsEngine* engine = nullptr;
  CWdmDriverContext* ctx = nullptr;
  CEngineSettings* settings = nullptr;
  std::unique_ptr<CGraphicEqualizer> eq;
  std::vector<std::vector<float>> planes = std::vector<std::vector<float>>(8, std::vector<float>(kEqBlock));
  size_t toneClock = 0;
};

// ---- Response against the design ----------------------------------------------

struct ResponseCase {
  ULONG rate;
  double gainDb;
};

class EqualizerResponseTest : public GraphicEqualizerTest, public ::testing::WithParamInterface<ResponseCase> {};

TEST_P(EqualizerResponseTest, MatchesTheDesignAtBandCentresAndBetween) {
  const ResponseCase p = GetParam();
  const double rate = p.rate;
  const Design& design = DesignFor(p.rate);
  Make(p.rate, 2);
  // Left: every band at the gain; right: the gain and its opposite in turn.
  double uniform[kBands], alternating[kBands];
  for (ULONG j = 0; j < kBands; ++j) {
    uniform[j] = p.gainDb;
    alternating[j] = j % 2 == 0 ? p.gainDb : -p.gainDb;
  }
  SetGains(0, uniform);
  SetGains(1, alternating);

  std::vector<double> frequencies;
  double previous = 0;
  for (ULONG j = 0; j < kBands; ++j) {
    const double centre = BandCentreHz(design.bands[j], rate);
    if (j > 0) frequencies.push_back(std::sqrt(previous * centre));
    frequencies.push_back(centre);
    previous = centre;
  }
  ktest::ResponseOptions options;
  options.sampleRate = rate;
  options.channels = 2;
  options.blockFrames = kEqBlock;
  options.amplitude = 4000;
  options.settleSeconds = 0.12;
  options.measureSeconds = 0.05;
  auto measured = ktest::MeasureResponse(Processor(), frequencies, options);

  // The resonators run in single precision; the lowest bands at the high
  // rates have poles within 5e-4 of the unit circle, where rounding moves the
  // response by up to a few thousandths.
  const double tolerance = p.rate >= 192000 ? 0.04 : p.rate >= 96000 ? 0.01 : 0.002;
  double worst = 0;
  for (size_t i = 0; i < frequencies.size(); ++i) {
    const double f = frequencies[i];
    const double left = DesignDb(design, uniform, f, rate);
    const double right = DesignDb(design, alternating, f, rate);
    EXPECT_NEAR(measured[0][i].gainDb, left, tolerance) << f << " Hz, uniform";
    EXPECT_NEAR(measured[1][i].gainDb, right, tolerance) << f << " Hz, alternating";
    worst = std::max({worst, std::abs(measured[0][i].gainDb - left), std::abs(measured[1][i].gainDb - right)});
  }
  RecordProperty("worst_deviation_db", std::to_string(worst));
}

INSTANTIATE_TEST_SUITE_P(RatesAndGains, EqualizerResponseTest,
                         ::testing::Values(ResponseCase{44100, -12}, ResponseCase{44100, -6}, ResponseCase{44100, 6},
                                           ResponseCase{44100, 12}, ResponseCase{48000, -12}, ResponseCase{48000, -6},
                                           ResponseCase{48000, 6}, ResponseCase{48000, 12}, ResponseCase{96000, -12},
                                           ResponseCase{96000, -6}, ResponseCase{96000, 6}, ResponseCase{96000, 12},
                                           ResponseCase{192000, -12}, ResponseCase{192000, -6},
                                           ResponseCase{192000, 6}, ResponseCase{192000, 12},
                                           // A rate without its own design runs on the 48000 one.
                                           ResponseCase{88200, 9}),
                         [](const ::testing::TestParamInfo<ResponseCase>& info) {
                           return std::to_string(info.param.rate) + "Hz_" +
                                  (info.param.gainDb < 0 ? "minus" : "plus") +
                                  std::to_string(static_cast<int>(std::abs(info.param.gainDb))) + "dB";
                         });

TEST_F(GraphicEqualizerTest, ZeroDecibelsEverywhereIsBitTransparent) {
  Make(48000, 8);
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> noise(-30000.0f, 30000.0f);
  for (int block = 0; block < 30; ++block) {
    std::vector<std::vector<float>> in(8, std::vector<float>(kEqBlock));
    for (auto& plane : in) {
      for (float& v : plane) v = noise(rng);
    }
    for (size_t c = 0; c < 8; ++c) std::copy(in[c].begin(), in[c].end(), planes[c].begin());
    eq->Process(kEqBlock);
    for (size_t c = 0; c < 8; ++c) ASSERT_EQ(planes[c], in[c]) << "plane " << c << " block " << block;
  }
  // The meter runs all the same.
  for (ULONG j = 0; j < kBands; ++j) EXPECT_GT(LoadWord(settings->EqLevels[j]), kEqLevelSilent) << "band " << j;
}

TEST_F(GraphicEqualizerTest, LfePlaneIsNeitherFilteredNorMetered) {
  Make(48000, 6);
  const double boost[kBands] = {12, 12, 12, 12, 12, 12, 12, 12, 12, 12};
  for (ULONG c = 0; c < 6; ++c) SetGains(c, boost);
  const double centre = BandCentreHz(kDesigns[0].bands[2], 48000);
  for (int block = 0; block < 30; ++block) {
    std::vector<float> tone(kEqBlock);
    for (size_t i = 0; i < kEqBlock; ++i) {
      tone[i] = static_cast<float>(20000 * std::sin(2 * std::numbers::pi * centre * (block * kEqBlock + i) / 48000));
    }
    for (size_t c = 0; c < 8; ++c) std::fill(planes[c].begin(), planes[c].end(), 0.0f);
    std::copy(tone.begin(), tone.end(), planes[5].begin());
    eq->Process(kEqBlock);
    ASSERT_EQ(planes[5], tone);
  }
  for (ULONG j = 0; j < kBands; ++j) EXPECT_EQ(LoadWord(settings->EqLevels[j]), kEqLevelSilent) << "band " << j;
  // The same tone on the centre plane is boosted.
  FeedTone(4, centre, 2000, 30, 48000);
  EXPECT_GT(ktest::Peak(std::vector<double>(planes[4].begin(), planes[4].end())), 2 * 2000);
}

// ---- The band meter -------------------------------------------------------------

// The level the meter must publish for band j when a settled tone of this
// amplitude plays on one channel: the band-pass peak at the band's gain and
// the channel's output gain, against 18360, the top band read 1.6 lower.
double ExpectedLevelDb(const Design& d, ULONG band, double hz, double rate, double amplitude, double channelGainDb,
                       double outputGain) {
  double peak = amplitude * std::abs(BandPass(d.bands[band], W(hz, rate)));
  if (band == kBands - 1) peak /= 1.6;
  const double v = peak * AsFloat(d.bands[band].scale) * std::pow(10.0, channelGainDb / 20) / 18360 * outputGain;
  return std::clamp(20 * std::log10(v), -96.0, 0.0);
}

TEST_F(GraphicEqualizerTest, MeterPublishesEachBandsPeakLevel) {
  struct Case {
    const char* name;
    ULONG channel;
    ULONG centreOfBand;
    double amplitude;
    double channelGainDb;  // on every band of the tone's channel (channel 0 stays at 0 dB)
    double outputGain;
  };
  const Case cases[] = {
      {"lowest band", 0, 0, 8000, 0, 1.0},
      {"middle band", 0, 4, 8000, 0, 1.0},
      {"top band", 0, 9, 8000, 0, 1.0},
      {"quiet tone", 0, 6, 30, 0, 1.0},
      // The level follows the gain of the channel that carried the peak.
      {"boosted channel 1", 1, 4, 3000, 12, 1.0},
      {"cut channel 3", 3, 7, 8000, -12, 1.0},
      {"output gain 0.5 on channel 2", 2, 2, 8000, 0, 0.5},
      {"above the reference", 0, 4, 30000, 12, 1.0},
  };
  const Design& design = kDesigns[0];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(48000, 8);
    double gains[kBands];
    std::fill(std::begin(gains), std::end(gains), c.channelGainDb);
    SetGains(c.channel, gains);
    StoreWord(settings->OutputGains[c.channel], static_cast<float>(c.outputGain));
    const double hz = BandCentreHz(design.bands[c.centreOfBand], 48000);
    FeedTone(c.channel, hz, c.amplitude, 60, 48000);
    for (ULONG j = 0; j < kBands; ++j) {
      const double expected = ExpectedLevelDb(design, j, hz, 48000, c.amplitude, c.channelGainDb, c.outputGain);
      const double published = FromDb16(LoadWord(settings->EqLevels[j]));
      EXPECT_EQ(LoadWord(settings->EqLevels[j]), eq->BandMaximum(j));
      if (expected > -95.8) {
        EXPECT_NEAR(published, expected, 0.1) << "band " << j;
      } else {
        EXPECT_LT(published, -95.5) << "band " << j;
      }
    }
    StoreWord(settings->OutputGains[c.channel], 1.0f);
    const double flat[kBands] = {};
    SetGains(c.channel, flat);
  }
}

TEST_F(GraphicEqualizerTest, APeakStaysPublishedForTwentyBlocks) {
  Make(48000, 2);
  const double hz = BandCentreHz(kDesigns[0].bands[5], 48000);
  FeedTone(0, hz, 8000, 40, 48000);
  const double held = FromDb16(LoadWord(settings->EqLevels[5]));
  ASSERT_GT(held, -30.0);
  // The band rings out within a block, so only the history keeps the level
  // up: the last tone block is remembered by the 19 blocks after it.
  for (int block = 1; block <= 19; ++block) {
    FeedTone(0, hz, 0, 1, 48000);
    EXPECT_NEAR(FromDb16(LoadWord(settings->EqLevels[5])), held, 0.05) << "silent block " << block;
  }
  FeedTone(0, hz, 0, 1, 48000);
  EXPECT_LT(FromDb16(LoadWord(settings->EqLevels[5])), held - 15) << "only the ringing is left";
  // Once the resonators have rung out, silence reads -96 dB on every band.
  FeedTone(0, hz, 0, 200, 48000);
  for (ULONG j = 0; j < kBands; ++j) EXPECT_EQ(LoadWord(settings->EqLevels[j]), kEqLevelSilent) << "band " << j;
  // ResetLevels forgets a held peak at once.
  FeedTone(0, hz, 8000, 5, 48000);
  eq->ResetLevels();
  for (ULONG j = 0; j < kBands; ++j) EXPECT_EQ(eq->BandMaximum(j), kEqLevelSilent);
}

// ---- Switches, dirty mask, limits -----------------------------------------------

// Level of the tone in the block just processed on plane 0, against its input level.
double BlockGainDb(const std::vector<float>& plane, double hz, double rate, double amplitude) {
  std::vector<double> block(plane.begin(), plane.begin() + static_cast<std::ptrdiff_t>(kEqBlock));
  return ktest::ToneLevelDb(block, hz, rate, amplitude, ktest::Window::kRectangular);
}

TEST_F(GraphicEqualizerTest, SwitchesDecideWhatABlockDoes) {
  Make(48000, 2);
  EXPECT_EQ(LoadWord(settings->EqDirtyChannels), 3u) << "Init marks the processed channels";
  const double cut[kBands] = {-12, -12, -12, -12, -12, -12, -12, -12, -12, -12};
  SetGains(0, cut);
  const double hz = BandCentreHz(kDesigns[0].bands[6], 48000);

  // Both off: nothing happens, the dirty bits wait.
  StoreWord(settings->EqEnable, 0);
  StoreWord(settings->EqMetering, 0);
  for (ULONG j = 0; j < kBands; ++j) StoreWord(settings->EqLevels[j], 12345);
  FeedTone(0, hz, 5000, 3, 48000);
  EXPECT_NEAR(BlockGainDb(planes[0], hz, 48000, 5000), 0.0, 1e-6);
  EXPECT_EQ(LoadWord(settings->EqDirtyChannels), 3u);
  EXPECT_EQ(LoadWord(settings->EqLevels[6]), 12345);

  // Metering only: samples pass unchanged, the gains are taken, levels are published.
  StoreWord(settings->EqMetering, 1);
  FeedTone(0, hz, 5000, 30, 48000);
  EXPECT_NEAR(BlockGainDb(planes[0], hz, 48000, 5000), 0.0, 1e-6);
  EXPECT_EQ(LoadWord(settings->EqDirtyChannels), 0u);
  EXPECT_NE(LoadWord(settings->EqLevels[6]), 12345);

  // Switched on: the gains taken while metering apply from the first block.
  StoreWord(settings->EqEnable, 1);
  double cutDesign[kBands];
  std::fill(std::begin(cutDesign), std::end(cutDesign), -12.0);
  FeedTone(0, hz, 5000, 1, 48000);
  EXPECT_NEAR(BlockGainDb(planes[0], hz, 48000, 5000), DesignDb(kDesigns[0], cutDesign, hz, 48000), 0.02);
}

TEST_F(GraphicEqualizerTest, NewGainsApplyAtTheBlockAfterTheirDirtyBit) {
  Make(48000, 2);
  const double hz = BandCentreHz(kDesigns[0].bands[7], 48000);
  double boost[kBands] = {}, cut[kBands] = {};
  boost[7] = 12;
  cut[7] = -12;
  SetGains(0, boost);
  FeedTone(0, hz, 5000, 40, 48000);
  const double boosted = DesignDb(kDesigns[0], boost, hz, 48000);
  EXPECT_NEAR(BlockGainDb(planes[0], hz, 48000, 5000), boosted, 0.02);

  SetGains(0, cut, /*mark=*/false);
  FeedTone(0, hz, 5000, 3, 48000);
  EXPECT_NEAR(BlockGainDb(planes[0], hz, 48000, 5000), boosted, 0.02) << "no dirty bit, old gains";

  settings->EqDirtyChannels.fetch_or(1u);
  FeedTone(0, hz, 5000, 1, 48000);
  // The band-pass outputs carry on; only their gain changes, so the very next block shows it.
  EXPECT_NEAR(BlockGainDb(planes[0], hz, 48000, 5000), DesignDb(kDesigns[0], cut, hz, 48000), 0.02);
  EXPECT_EQ(LoadWord(settings->EqDirtyChannels), 0u);

  // A bit for a channel the equalizer does not process stays for its owner.
  settings->EqDirtyChannels.fetch_or(1u << 6);
  FeedTone(0, hz, 5000, 1, 48000);
  EXPECT_EQ(LoadWord(settings->EqDirtyChannels), 1u << 6);
}

TEST_F(GraphicEqualizerTest, GainWordsAreLimitedToMinus96AndPlus96Decibels) {
  Make(48000, 1);
  for (ULONG j = 0; j < kBands; ++j) StoreWord(settings->EqBandGainsNormalized[0][j], 0);
  StoreWord(settings->EqBandGainsNormalized[0][1], static_cast<LONG>(0x7FFFFFFF));
  StoreWord(settings->EqBandGainsNormalized[0][5], 30 * 65536);  // a legal boost passes unchanged
  StoreWord(settings->EqBandGainsNormalized[0][8], static_cast<LONG>(0x80000000));
  settings->EqDirtyChannels.fetch_or(1u);
  double limited[kBands] = {};
  limited[1] = 96;
  limited[5] = 30;
  limited[8] = -96;
  for (ULONG band : {1u, 3u, 5u, 8u}) {
    const double hz = BandCentreHz(kDesigns[0].bands[band], 48000);
    FeedTone(0, hz, 1000, 30, 48000);
    for (float v : planes[0]) ASSERT_TRUE(std::isfinite(v));
    EXPECT_NEAR(BlockGainDb(planes[0], hz, 48000, 1000), DesignDb(kDesigns[0], limited, hz, 48000), 0.05)
        << "band " << band;
  }
}

TEST_F(GraphicEqualizerTest, AnEqualizerWithoutInitDoesNothing) {
  std::unique_ptr<CGraphicEqualizer> idle(new CGraphicEqualizer);
  ASSERT_NE(idle, nullptr);
  StoreWord(settings->EqEnable, 1);
  StoreWord(settings->EqLevels[0], 777);
  idle->Process(kEqBlock);
  EXPECT_EQ(LoadWord(settings->EqLevels[0]), 777);
  EXPECT_EQ(idle->BandMaximum(0), kEqLevelSilent);
  // Its creator gets null when the pool is empty, and runs the chain without it.
  ksim::FailNthAllocation(1);
  EXPECT_EQ(new CGraphicEqualizer, nullptr);
}

}  // namespace
