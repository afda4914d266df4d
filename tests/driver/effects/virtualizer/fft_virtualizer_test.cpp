// CFftVirtualizer measured as a convolver: its output equals a direct
// time-domain convolution of the input with the decoded filter set (channel
// filters plus the shared room filter two blocks late) for headphones and
// speakers; unit-impulse filters give the input back after the stated
// latency; plain-matrix sets mix; reloads switch sets; broken blobs make
// creation fail; the designed coefficient file gives the head model's
// interaural time and level differences at unit gain.
#include "driver/effects/virtualizer/fft_virtualizer.h"

#include <ksim/debug_log.h>
#include <ksim/files.h>
#include <ksim/pool.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "driver/engine/aligned_pool.h"
#include "driver/engine/coefficient_file_loader.h"
#include "driver/engine/engine_settings.h"
#include "driver/engine/wdm_driver_context.h"
#include "tests/support/kernel_fixture.h"
#include "tools/coeffile/coefficient_file_writer.h"
#include "tests/support/silent_engine_host.h"

namespace {

using coeffile::FilterSet;
constexpr int kFftTaps = 1024;
// Each ear's shared room filter spans 12 blocks of 512, which is 6144 taps.
constexpr int kSharedTaps = 12 * 512;


// A set whose every filter is zero except those the caller fills.
FilterSet EmptySet(int8_t key, int8_t rateCode = coeffile::kRateAny) {
  // Every channel ear gets 1024 zero taps and each shared ear 6144. Band limits are 256 and the
  // mask has its low five bits set, so callers write only the taps they need.
  FilterSet s;
  s.key = key;
  s.rateCode = rateCode;
  s.mask = 0x1F;
  s.bandLimits.fill(256);
  for (auto& ch : s.channel) {
    for (auto& ear : ch) ear.assign(kFftTaps, 0.0f);
  }
  for (auto& ear : s.shared) ear.assign(kSharedTaps, 0.0f);
  return s;
}

FilterSet Identity(int8_t key, float gain = 1.0f) {
  // Unit taps at tap 0 route channel 0 to the left ear and channel 2 to the right. With the shared
  // filter zero, the set passes those two inputs straight through. Its mask clears bit 0.
  FilterSet s = EmptySet(key);
  s.mask = 0x1E;
  s.channel[0][0][0] = gain;  // L -> left
  s.channel[2][1][0] = gain;  // R -> right
  return s;
}

class FftVirtualizerTest : public ktest::KernelTest {
 protected:
  void SetUp() override {
    // Settings start as headphones (speaker config 1) with both virtualizer switches on. Tests
    // change these words while the object runs.
    KernelTest::SetUp();
    ksim::UseTemporaryStateFolder();
    ASSERT_EQ(EffectsEngineFactory(&engine, &host, nullptr), S_OK);
    ctx = CWdmDriverContext::FromInterface(engine);
    settings = ctx->Settings;
    StoreWord(settings->SpeakerConfig, 1);
    StoreWord(settings->HeadphoneVirtualizerEnable, 1);
    StoreWord(settings->VirtualSpeakerEnable, 1);
  }
  void TearDown() override {
    CFftVirtualizer::Destroy(fv);
    // The table points into records, which the fixture owns, so the pointer is cleared before the
    // engine's last reference is released.
    ctx->CoefficientTable = nullptr;  // the test owns its records
    EXPECT_EQ(engine->Release(), 0u);
    ksim::RemoveTemporaryStateFolder();
    KernelTest::TearDown();
  }

  // Fills the 13 records: the given sets, then copies of the last one with key 99.
  void UseSets(std::vector<FilterSet> sets) {
    // Fillers copy the last set under key 99, which no test selects, so all 13 records are well
    // formed and only the given keys can match. sets must not be empty, because back() is read.
    records.clear();
    for (const FilterSet& s : sets) records.push_back(coeffile::EncodeFilterSet(s));
    FilterSet filler = sets.back();
    filler.key = 99;
    while (records.size() < 13) records.push_back(coeffile::EncodeFilterSet(filler));
    UseRecords();
  }
  void UseRecords() {
    // Slots past the end of records stay null, which the "12 blobs" case relies on.
    for (size_t i = 0; i < 13; ++i) table[i] = i < records.size() ? records[i].data() : nullptr;
    ctx->CoefficientTable = table;
  }

  // Runs `input` (8 planes) through in calls of `frames`; returns the left and right outputs.
  void Run(const std::vector<std::vector<float>>& input, ULONG frames, std::vector<float>* left,
           std::vector<float>* right, std::vector<std::vector<float>>* planesAfter = nullptr) {
    // One buffer per plane serves as both input and output, because Process receives the same
    // table twice. A trailing piece shorter than frames is not run, and its outputs stay zero.
    const size_t n = input[0].size();
    left->assign(n, 0.0f);
    right->assign(n, 0.0f);
    std::vector<std::vector<float>> planes(8, std::vector<float>(frames));
    float* table8[8];
    for (int c = 0; c < 8; ++c) table8[c] = planes[c].data();
    if (planesAfter != nullptr) planesAfter->assign(8, std::vector<float>(n));
    for (size_t at = 0; at + frames <= n; at += frames) {
      for (int c = 0; c < 8; ++c) std::copy_n(input[c].begin() + static_cast<long>(at), frames, planes[c].begin());
      fv->Process(table8, table8, frames);
      std::copy_n(planes[0].begin(), frames, left->begin() + static_cast<long>(at));
      std::copy_n(planes[1].begin(), frames, right->begin() + static_cast<long>(at));
      if (planesAfter != nullptr) {
        for (int c = 0; c < 8; ++c) std::copy_n(planes[c].begin(), frames, (*planesAfter)[c].begin() + static_cast<long>(at));
      }
    }
  }

  ktest::SilentEngineHost host;
  IEffectsEngine* engine = nullptr;
  CWdmDriverContext* ctx = nullptr;
  CEngineSettings* settings = nullptr;
  CFftVirtualizer* fv = nullptr;
  std::vector<std::vector<uint8_t>> records;
  UCHAR* table[13] = {};
};

// Eight planes of uniform noise within ±amplitude, repeatable through the seed.
std::vector<std::vector<float>> NoiseChannels(size_t n, uint32_t seed, double amplitude = 8000.0) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> d(-amplitude, amplitude);
  std::vector<std::vector<float>> x(8, std::vector<float>(n));
  for (auto& plane : x) {
    for (float& v : plane) v = static_cast<float>(d(gen));
  }
  return x;
}

// ---- Convolution against a direct time-domain reference ----

struct ConvCase {
  LONG speakerConfig;
  ULONG frames;
};

class FftVirtualizerConvolution : public FftVirtualizerTest, public ::testing::WithParamInterface<ConvCase> {};

TEST_P(FftVirtualizerConvolution, EqualsDirectConvolutionWithDecodedSet) {
  const ConvCase c = GetParam();
  StoreWord(settings->SpeakerConfig, c.speakerConfig);
  // Random decaying filters everywhere, a full-band shared filter.
  FilterSet s = EmptySet(1);
  std::mt19937 gen(7);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  for (int ch = 0; ch < 5; ++ch) {
    for (int ear = 0; ear < 2; ++ear) {
      for (int k = 0; k < kFftTaps; ++k) s.channel[ch][ear][k] = 0.5f * d(gen) * std::exp(-k / 200.0f);
    }
    // The shared gains run 0.2, 0.3, up to 0.6 across the five channels and set the mix that feeds
    // the room filter.
    s.sharedGains[ch] = 0.2f + 0.1f * ch;
  }
  for (int ear = 0; ear < 2; ++ear) {
    for (int k = 0; k < kSharedTaps; ++k) s.shared[ear][k] = 0.1f * d(gen) * std::exp(-k / 3000.0f);
  }
  UseSets({s});
  fv = CFftVirtualizer::Create(ctx, 1, 48000);
  ASSERT_NE(fv, nullptr);

  // The filters as the file carries them (quantised), decoded by the writer's own reader.
  std::vector<float> v;
  // The payload holds both shared ears first, 6144 taps each, then each channel's left and right
  // 1024 taps. For example, channel 1's right ear starts at 2*6144 + 2*1024 + 1024.
  ASSERT_TRUE(coeffile::DecodeFilterSetPayload(records[0], &v));
  auto shared = [&](int ear, int k) { return static_cast<double>(v[static_cast<size_t>(ear * kSharedTaps + k)]); };
  auto chan = [&](int ch, int ear, int k) {
    return static_cast<double>(v[static_cast<size_t>(2 * kSharedTaps + ch * 2 * kFftTaps + ear * kFftTaps + k)]);
  };
  double g[5];
  // Each gain is read back as a little-endian signed 16-bit value at byte 14+2ch and divided by
  // 16384. For example, bytes 0x00, 0x20 give 8192, which is 0.5.
  for (int ch = 0; ch < 5; ++ch) g[ch] = static_cast<int16_t>(records[0][14 + 2 * ch] | records[0][15 + 2 * ch] << 8) / 16384.0;

  const size_t n = 15 * 512;
  auto input = NoiseChannels(n, 11);
  std::vector<float> left, right;
  std::vector<std::vector<float>> after;
  Run(input, c.frames, &left, &right, &after);

  // Virtualizer channels L, C, R, Ls, Rs from planes L, R, Ls, Rs, C, LFE.
  const bool hp = c.speakerConfig == 1;
  std::vector<std::vector<double>> x(5, std::vector<double>(n));
  std::vector<double> mix(n, 0.0);
  for (size_t i = 0; i < n; ++i) {
    const double lfe = hp ? input[5][i] : 0.0;
    x[0][i] = input[0][i] + lfe;
    x[1][i] = input[4][i];
    x[2][i] = input[1][i] + lfe;
    x[3][i] = input[2][i];
    x[4][i] = input[3][i];
    for (int ch = 0; ch < 5; ++ch) mix[i] += g[ch] * x[ch][i];
  }
  // The reference convolves each channel directly with its 1024 taps. It adds the shared filter
  // applied to the gain mix 1024 samples, two blocks of 512, later. Output sample i+latency is
  // compared with reference sample i, using the file's quantised taps rather than the designed
  // floats.
  const size_t latency = CFftVirtualizer::LatencyFrames(c.frames);
  double worst = 0.0, peak = 0.0;
  for (size_t i = 0; i + latency < n; ++i) {
    for (int ear = 0; ear < 2; ++ear) {
      double ref = 0.0;
      for (int ch = 0; ch < 5; ++ch) {
        for (int k = 0; k < kFftTaps && k <= static_cast<int>(i); ++k) ref += chan(ch, ear, k) * x[ch][i - static_cast<size_t>(k)];
      }
      for (int k = 0; k < kSharedTaps && k + 1024 <= static_cast<int>(i); ++k) {
        ref += shared(ear, k) * mix[i - 1024 - static_cast<size_t>(k)];
      }
      const double got = (ear == 0 ? left : right)[i + latency];
      worst = std::max(worst, std::fabs(got - ref));
      peak = std::max(peak, std::fabs(ref));
    }
  }
  // The peak check stops the relative tolerance from passing on near-silence. The allowed error is
  // 2e-5 of that peak.
  EXPECT_GT(peak, 1000.0);
  EXPECT_LT(worst, 2e-5 * peak) << "peak " << peak;
  // Only the L and R planes change.
  for (int ch = 2; ch < 8; ++ch) EXPECT_EQ(after[ch], input[ch]) << "plane " << ch;
}

// Headphones and speakers are tested with 128-frame calls, and headphones again with 256-frame
// calls, which changes the latency.
INSTANTIATE_TEST_SUITE_P(Configs, FftVirtualizerConvolution,
                         ::testing::Values(ConvCase{1, 128}, ConvCase{4, 128}, ConvCase{1, 256}));

// ---- Latency, matrix sets, silence, settings words ----

TEST_F(FftVirtualizerTest, UnitImpulseFiltersReturnTheInputAfterTheLatency) {
  for (ULONG frames : {128u, 256u, 512u}) {
    UseSets({Identity(1)});
    CFftVirtualizer::Destroy(fv);
    fv = CFftVirtualizer::Create(ctx, 1, 48000);
    ASSERT_NE(fv, nullptr);
    auto input = NoiseChannels(8 * 512, frames);
    std::vector<float> left, right;
    Run(input, frames, &left, &right);
    // 128 frames give 384 and 256 give 256. 512 gives 512, which %512 turns into 0, so whole-block
    // calls are expected to add no delay.
    const size_t latency = 512 - (frames % 512);
    EXPECT_EQ(CFftVirtualizer::LatencyFrames(frames), latency % 512);
    double worst = 0.0;
    for (size_t i = 0; i + latency % 512 < left.size(); ++i) {
      // Headphones, so each side expects its own plane plus LFE. A tolerance of 0.05 against noise
      // of ±8000 allows for the encoded, quantised taps.
      worst = std::max(worst, std::fabs(static_cast<double>(left[i + latency % 512]) - (input[0][i] + input[5][i])));
      worst = std::max(worst, std::fabs(static_cast<double>(right[i + latency % 512]) - (input[1][i] + input[5][i])));
    }
    EXPECT_LT(worst, 0.05) << frames;
    // The first calls before a whole block play the cleared buffer.
    for (size_t i = 0; i < latency % 512; ++i) ASSERT_EQ(left[i], 0.0f);
  }
}

TEST_F(FftVirtualizerTest, MatrixKeysMixWithTheTableAndMaskZeroIsSilent) {
  FilterSet m0;
  m0.key = 0;
  // Each row gives one of L, C, R, Ls, Rs its left and right weight. For example, Ls adds 0.25 to
  // left and -0.25 to right, matching the expected sums below.
  m0.matrix = {{{1.0f, 0.0f}, {0.5f, 0.5f}, {0.0f, 1.0f}, {0.25f, -0.25f}, {0.0f, 0.75f}}};
  FilterSet m4 = m0;
  m4.key = 4;
  FilterSet silent = Identity(1);
  // Mask 0 is expected to silence key 1 even though its taps are those of Identity.
  silent.mask = 0;
  silent.key = 1;
  UseSets({silent, m0, m4});
  fv = CFftVirtualizer::Create(ctx, 1, 48000);
  ASSERT_NE(fv, nullptr);
  StoreWord(settings->SpeakerConfig, 4);  // speakers: LFE not added
  auto input = NoiseChannels(4 * 512, 3);
  std::vector<float> left, right;
  Run(input, 128, &left, &right);
  for (float v : left) ASSERT_EQ(v, 0.0f);
  for (LONG key : {0, 4}) {
    fv->SetRoom(key, 44100);
    Run(input, 128, &left, &right);
    EXPECT_EQ(fv->ActiveKey(), key);
    // With 128-frame calls the latency is 384, so the first 384 outputs of each pass are not
    // checked.
    for (size_t i = 0; i + 384 < left.size(); ++i) {
      const double l = input[0][i] + 0.5 * input[4][i] + 0.25 * input[2][i];
      const double r = input[1][i] + 0.5 * input[4][i] - 0.25 * input[2][i] + 0.75 * input[3][i];
      ASSERT_NEAR(left[i + 384], l, 1e-2);
      ASSERT_NEAR(right[i + 384], r, 1e-2);
    }
  }
}

TEST_F(FftVirtualizerTest, SwitchesAndBoostWordsAreRead) {
  UseSets({Identity(1)});
  fv = CFftVirtualizer::Create(ctx, 1, 48000);
  ASSERT_NE(fv, nullptr);
  auto input = NoiseChannels(4 * 512, 5);
  std::vector<float> left, right;
  // Headphones with the headphone virtualizer off, speakers with the virtual speaker off: untouched.
  StoreWord(settings->HeadphoneVirtualizerEnable, 0);
  Run(input, 128, &left, &right);
  EXPECT_EQ(left, input[0]);
  StoreWord(settings->SpeakerConfig, 4);
  StoreWord(settings->VirtualSpeakerEnable, 0);
  Run(input, 128, &left, &right);
  EXPECT_EQ(right, input[1]);
  // On with the boost: twice the gain.
  StoreWord(settings->VirtualSpeakerEnable, 1);
  StoreWord(settings->DecoderBoost, 1);
  Run(input, 128, &left, &right);
  // Checking starts at input sample 512, so the output of the earlier bypass pass has left the
  // delay before the doubled gain is measured.
  for (size_t i = 512; i + 384 < left.size(); ++i) ASSERT_NEAR(left[i + 384], 2.0 * input[0][i], 0.1);
}

TEST_F(FftVirtualizerTest, SetRoomReloadsAtTheNextBlockAndKeepsTheSetWithoutAMatch) {
  UseSets({Identity(1), Identity(2, 0.5f)});
  fv = CFftVirtualizer::Create(ctx, 1, 48000);
  ASSERT_NE(fv, nullptr);
  auto input = NoiseChannels(4 * 512, 9);
  std::vector<float> left, right;
  Run(input, 128, &left, &right);
  EXPECT_EQ(fv->ActiveKey(), 1);
  // SetRoom only records the request; the reload happens inside Process.
  fv->SetRoom(2, 48000);
  EXPECT_EQ(fv->ActiveKey(), 1);  // nothing happens off the render pass
  Run(input, 128, &left, &right);
  EXPECT_EQ(fv->ActiveKey(), 2);
  for (size_t i = 0; i + 384 < left.size(); ++i) ASSERT_NEAR(left[i + 384], 0.5 * (input[0][i] + input[5][i]), 0.05);
  // No set has key 7. The test expects key 1 afterwards, not the key 2 that was active before.
  fv->SetRoom(7, 48000);  // no such set: the reload's own key 1 stays
  Run(input, 128, &left, &right);
  EXPECT_EQ(fv->ActiveKey(), 1);
}

// The widest coded value W caps each group's width: 0 leaves no bits, so
// every value decodes as 0; 32 and above cap nothing.
TEST_F(FftVirtualizerTest, CodedWidthZeroDecodesSilenceAndWideLimitsCapNothing) {
  for (uint8_t width : {0, 40, 127}) {
    SCOPED_TRACE(static_cast<int>(width));
    UseSets({Identity(1)});
    // Byte 12 of every record holds the width W. All 13 records are changed, so the fillers carry
    // it too.
    for (auto& record : records) record[12] = width;
    CFftVirtualizer::Destroy(fv);
    fv = CFftVirtualizer::Create(ctx, 1, 48000);
    ASSERT_NE(fv, nullptr);
    auto input = NoiseChannels(4 * 512, 13);
    std::vector<float> left, right;
    Run(input, 128, &left, &right);
    for (size_t i = 0; i + 384 < left.size(); ++i) {
      const double want = width == 0 ? 0.0 : input[0][i] + input[5][i];
      ASSERT_NEAR(left[i + 384], want, 0.05) << i;
    }
  }
}

// ---- Creation failures ----

TEST_F(FftVirtualizerTest, BrokenBlobsAndMissingSetsMakeCreationFail) {
  struct Case {
    const char* name;
    int record;
    size_t offset;
    uint8_t value;
  };
  // Each case breaks one byte of one record, often a key-99 filler that is never selected, yet
  // creation must still fail. "band limit 512" sets the high byte of the little-endian limit at
  // offset 24+2*4 to 2, turning 256 into 512. "width -1" writes 0xFF where 127 was accepted above.
  const Case cases[] = {
      {"rate code 5", 3, 10, 5},      {"version 3", 0, 0, 3},         {"band limit 512", 2, 24 + 2 * 4 + 1, 2},
      {"trailing count 68", 5, 69, 68}, {"width -1", 7, 12, 0xFF},
  };
  for (const Case& c : cases) {
    UseSets({Identity(1)});
    records[c.record][c.offset] = c.value;
    EXPECT_EQ(CFftVirtualizer::Create(ctx, 1, 48000), nullptr) << c.name;
  }
  UseSets({Identity(1)});
  // Dropping the last blob leaves table slot 12 null.
  records.pop_back();
  UseRecords();
  EXPECT_EQ(CFftVirtualizer::Create(ctx, 1, 48000), nullptr) << "12 blobs";
  UseSets({Identity(2)});
  EXPECT_EQ(CFftVirtualizer::Create(ctx, 1, 48000), nullptr) << "no set for key 1";
  UseSets({Identity(1)});
  ctx->CoefficientTable = nullptr;
  EXPECT_EQ(CFftVirtualizer::Create(ctx, 1, 48000), nullptr) << "no coefficient file";
  UseSets({Identity(1)});
  ksim::FailAllocationsWithTag(kEnginePoolTag, 1);
  EXPECT_EQ(CFftVirtualizer::Create(ctx, 1, 48000), nullptr) << "no memory";
  ksim::ClearPoolFaults();
  // Once the faults are cleared, a valid table creates an object, so each failure above came from
  // its own broken input.
  fv = CFftVirtualizer::Create(ctx, 1, 48000);
  EXPECT_NE(fv, nullptr);
}

// ---- The designed coefficient file ----

TEST_F(FftVirtualizerTest, DesignedFileLoadsAndGivesTheHeadModelsCues) {
  // The designed sets are encoded, wrapped with the file key, written where the loader reads and
  // loaded back. Each loaded record must equal its encoding byte for byte.
  std::vector<FilterSet> designs = coeffile::DesignFilterSets();
  ASSERT_EQ(designs.size(), 13u);
  std::vector<std::vector<uint8_t>> encoded;
  for (const FilterSet& s : designs) encoded.push_back(coeffile::EncodeFilterSet(s));
  const std::vector<uint8_t> file = coeffile::BuildCoefficientFile(encoded, kCoefficientFileKey);
  ASSERT_EQ(ksim::CreateStateDirectory(u"\\SystemRoot\\System32"), STATUS_SUCCESS);
  ASSERT_EQ(ksim::WriteStateFile(u"\\SystemRoot\\System32\\KviFltr.dll", file.data(), file.size()), STATUS_SUCCESS);
  UCHAR* loaded[13] = {};
  ASSERT_EQ(CoefficientFileLoader(loaded, "KviFltr.dll"), 1);
  for (size_t i = 0; i < 13; ++i) {
    ASSERT_EQ(std::vector<uint8_t>(loaded[i], loaded[i] + encoded[i].size()), encoded[i]) << i;
  }
  ctx->CoefficientTable = loaded;
  fv = CFftVirtualizer::Create(ctx, 1, 48000);
  ASSERT_NE(fv, nullptr);
  // Every room and mode of the file is reachable at its rates.
  const LONG expectRate[13] = {48000, 44100, 48000, 44100, 48000, 44100, 48000, 44100, 48000, 44100, -1, -1, -1};
  for (int i = 0; i < 13; ++i) {
    EXPECT_EQ(fv->TableEntry(i).rate, expectRate[i]);
    EXPECT_EQ(fv->TableEntry(i).key, designs[static_cast<size_t>(i)].key);
  }
  for (LONG key : {0, 1, 2, 3, 4, 5, 6}) {
    for (LONG rate : {48000, 44100, 96000}) {
      // Keys 0, 1 and 4 are expected to be selectable at 96000 as well. Keys 2, 3, 5 and 6 are
      // selectable only at 48000 and 44100.
      const bool expected = key <= 1 || key == 4 || rate != 96000;
      EXPECT_EQ(fv->SelectFilterSet(key, rate), expected) << key << " " << rate;
    }
  }
  ASSERT_TRUE(fv->SelectFilterSet(1, 48000));

  // An impulse on the left speaker, headphones.
  const size_t n = 4096;
  std::vector<std::vector<float>> input(8, std::vector<float>(n, 0.0f));
  // An impulse of 16384 on plane 0 with headphones. The outputs from 384 on, divided by 16384, are
  // the left channel's responses at each ear.
  input[0][0] = 16384.0f;
  std::vector<float> left, right;
  Run(input, 128, &left, &right);
  std::vector<double> hl(kFftTaps), hr(kFftTaps);
  for (int k = 0; k < kFftTaps; ++k) {
    hl[static_cast<size_t>(k)] = left[static_cast<size_t>(k) + 384] / 16384.0;
    hr[static_cast<size_t>(k)] = right[static_cast<size_t>(k) + 384] / 16384.0;
  }
  // Unit gain: the response is the design's own taps.
  double worst = 0.0, peak = 0.0;
  for (int k = 0; k < kFftTaps; ++k) {
    worst = std::max(worst, std::fabs(hl[static_cast<size_t>(k)] - designs[0].channel[0][0][static_cast<size_t>(k)]));
    worst = std::max(worst, std::fabs(hr[static_cast<size_t>(k)] - designs[0].channel[0][1][static_cast<size_t>(k)]));
    peak = std::max(peak, std::fabs(hl[static_cast<size_t>(k)]));
  }
  EXPECT_NEAR(peak, 1.0, 0.5);
  EXPECT_LT(worst, 1e-3 * peak);

  // Direct sound only (the first reflection comes 7 ms later): ITD by cross-correlation.
  const int window = 300;
  double best = -1e30;
  double bestLag = 0;
  std::vector<double> corr(41);
  for (int lag = -20; lag <= 20; ++lag) {
    double sum = 0.0;
    for (int k = 0; k < window; ++k) {
      const int j = k + lag;
      if (j >= 0 && j < window) sum += hl[static_cast<size_t>(k)] * hr[static_cast<size_t>(j)];
    }
    corr[static_cast<size_t>(lag + 20)] = sum;
    if (sum > best) {
      best = sum;
      bestLag = lag;
    }
  }
  const int bi = static_cast<int>(bestLag) + 20;
  const double a = corr[static_cast<size_t>(bi - 1)], b = corr[static_cast<size_t>(bi)], c = corr[static_cast<size_t>(bi + 1)];
  // A parabola through the best lag and its two neighbours refines the lag to a fraction of a
  // sample.
  const double lag = bestLag + 0.5 * (a - c) / (a - 2 * b + c);
  // Woodworth: left ear 60 degrees from the source, right ear 120 degrees.
  const double radius = 0.0875, speed = 343.0, pi = std::numbers::pi;
  // radius/speed is 2.551e-4 s and cos(pi/3) + pi/6 = 1.0236, so the expected ITD is 2.611e-4 s,
  // about 12.53 samples at 48000 Hz.
  const double itd = (radius / speed) * (std::cos(pi / 3) + (2 * pi / 3 - pi / 2)) * 48000.0;
  EXPECT_NEAR(lag, itd, 1.0) << "ITD samples";

  // ILD at 10 kHz against the one-pole head shadow of each ear (bilinear frequency).
  auto level = [&](const std::vector<double>& h, double hz) {
    std::complex<double> sum = 0.0;
    // Magnitude of the first 300 taps' Fourier sum at hz.
    for (int k = 0; k < window; ++k) sum += h[static_cast<size_t>(k)] * std::polar(1.0, -2 * pi * hz * k / 48000.0);
    return std::abs(sum);
  };
  auto shadow = [&](double thetaDeg, double hz) {
    // alpha is 1.344 at 60 degrees and 0.281 at 120. w is the prewarped frequency divided by
    // 2*speed/radius = 7840, giving 9.40 at 10 kHz. The ear gains are then 1.340 and 0.299, an
    // expected level difference of about 13.0 dB.
    const double alpha = 1.05 + 0.95 * std::cos(thetaDeg / 150.0 * pi);
    const double w = 2 * 48000.0 * std::tan(pi * hz / 48000.0) / (2 * speed / radius);
    return std::abs(std::complex<double>(1.0, alpha * w)) / std::abs(std::complex<double>(1.0, w));
  };
  for (double hz : {300.0, 4000.0, 10000.0}) {
    const double measured = 20 * std::log10(level(hl, hz) / level(hr, hz));
    const double model = 20 * std::log10(shadow(60.0, hz) / shadow(120.0, hz));
    EXPECT_NEAR(measured, model, 1.0) << hz << " Hz";
  }
  // The context's pointer is cleared before FreeCoefficientRecords releases the records it points
  // to.
  ctx->CoefficientTable = nullptr;
  FreeCoefficientRecords(loaded);
}

}  // namespace
