// CFxMixStage: the rate converters measured as filters (passband, images,
// aliases), the committed polyphase tables against their design, an hour of
// conversion without drift or underrun, the 3D cross-feed, and how a stage
// pulls its links by pass and class words.
#include <ksim/clock.h>
#include <ksim/pool.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <span>

#include "driver/engine/fx_mix_stage.h"
#include "driver/engine/fx_node_link.h"
#include "driver/engine/resampler_tables.h"
#include "driver/engine/system_time_seed.h"
#include "tests/driver/engine/mix_test_support.h"
#include "tests/support/signal_meters.h"
#include "tools/resampler-tables/resampler_design.h"

namespace {

using mixtest::MixTest;

enum class Converter { kUp2, kDown2, kUp441To48, kDown48To441 };

// Two stages joined by one converter, run block by block on the schedule the
// bus uses for that pair of tiers.
class ConverterRig {
 public:
  ConverterRig(CWdmDriverContext* engine, Converter kind) : kind_(kind) {
    ULONG from = 0, to = 0;
    switch (kind) {
      case Converter::kUp2: from = 22050; to = 44100; break;
      case Converter::kDown2: from = 192000; to = 96000; break;
      case Converter::kUp441To48: from = 44100; to = 48000; break;
      case Converter::kDown48To441: from = 48000; to = 44100; break;
    }
    fromRate = from;
    toRate = to;
    source = CFxMixStage::Create();
    target = CFxMixStage::Create();
    EXPECT_EQ(source->InitStage(from, nullptr, nullptr, nullptr, engine, 0), S_OK);
    EXPECT_EQ(target->InitStage(to, nullptr, nullptr, nullptr, engine, 0), S_OK);
  }
  ~ConverterRig() {
    delete source;
    delete target;
  }

  // Frames of the source and target tiers for the next block.
  ULONG SourceFrames() const {
    switch (kind_) {
      case Converter::kUp2: return 64;
      case Converter::kDown2: return 512;
      case Converter::kUp441To48: return source->FifoFill() > 128 * 201 / 441 ? 64 : 128;
      default: return source->FifoFill() <= 128 * 39 / 480 ? 256 : 128;
    }
  }
  ULONG TargetFrames() const { return kind_ == Converter::kUp2 ? 128 : kind_ == Converter::kDown2 ? 256 : 128; }

  // One block: the source holds `in(n)` for its frames when live, else nothing.
  void Block(const std::function<float(uint64_t)>& in, bool live, std::vector<double>* out) {
    const ULONG n = SourceFrames();
    const ULONG m = TargetFrames();
    source->ProcessStage(kStageNewPass, n);
    target->ProcessStage(kStageNewPass, m);
    if (live) {
      for (ULONG i = 0; i < n; ++i) {
        source->Left()[i] = in(consumed + i);
        source->Right()[i] = -source->Left()[i];
      }
      *source->WrittenFlag() = 1;
    }
    consumed += n;
    int signal = 0;
    switch (kind_) {
      case Converter::kUp2: signal = source->Upsample2(target); break;
      case Converter::kDown2: signal = source->Downsample2(target); break;
      case Converter::kUp441To48: signal = source->Resample441To48(target); break;
      case Converter::kDown48To441: signal = source->Resample48To441(target); break;
    }
    EXPECT_EQ(signal != 0, target->HoldsData());
    if (out != nullptr) {
      for (ULONG i = 0; i < m; ++i) {
        const double l = signal ? target->Left()[i] : 0.0;
        const double r = signal ? target->Right()[i] : 0.0;
        EXPECT_EQ(l, -r);  // the two planes run the same filter
        out->push_back(l);
      }
    }
    produced += m;
  }

  std::vector<double> Run(const std::function<float(uint64_t)>& in, double seconds) {
    std::vector<double> out;
    while (out.size() < seconds * toRate) Block(in, true, &out);
    return out;
  }

  ULONG fromRate = 0;
  ULONG toRate = 0;
  CFxMixStage* source = nullptr;
  CFxMixStage* target = nullptr;
  uint64_t consumed = 0;
  uint64_t produced = 0;

 private:
  Converter kind_;
};

std::function<float(uint64_t)> Tone(double hz, double rate, double amplitude) {
  return [=](uint64_t n) { return static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * n / rate)); };
}

std::span<const double> Tail(const std::vector<double>& x, size_t skip) { return {x.data() + skip, x.size() - skip}; }

class MixStageTest : public MixTest {};

// ---- The polyphase tables --------------------------------------------------------------

TEST(ResamplerTables, CommittedTablesAreTheToolsDesign) {
  const auto& designs = resampler::Designs();
  ASSERT_EQ(designs.size(), 2u);
  const float* tables[2] = {&Poly441To48[0][0], &Poly48To441[0][0]};
  for (size_t d = 0; d < 2; ++d) {
    // Both tables are phases of the one prototype.
    EXPECT_EQ(designs[d].inputRate * static_cast<double>(designs[d].phases), resampler::SharedPrototype().rate);
    const std::vector<double> design = resampler::DesignTable(designs[d]);
    ASSERT_EQ(design.size(), designs[d].phases * designs[d].taps);
    for (size_t p = 0; p < designs[d].phases; ++p) {
      double sum = 0;
      for (size_t j = 0; j < designs[d].taps; ++j) {
        const float committed = tables[d][p * designs[d].taps + j];
        EXPECT_EQ(committed, static_cast<float>(design[p * designs[d].taps + j])) << designs[d].name << " " << p;
        sum += committed;
        if (j >= designs[d].usedTaps) {
          EXPECT_EQ(committed, 0.0f);
        }
      }
      // Every phase passes DC at unity.
      EXPECT_NEAR(sum, 1.0, 1e-6) << designs[d].name << " row " << p;
    }
  }
  // Rows 0 begin as the converters are defined, to the six digits given:
  // each value rounds to its quoted one (half a unit in the sixth digit).
  struct QuotedRow {
    const char* name;
    const float* row;
    double quoted[4];
  };
  const QuotedRow rows0[] = {
      {"Poly441To48", Poly441To48[0], {9.14574e-6, -1.45512e-4, 6.50378e-4, -1.90237e-3}},
      {"Poly48To441", Poly48To441[0], {8.40265e-6, -1.36233e-4, 6.68933e-4, -2.17533e-3}}};
  for (const QuotedRow& r : rows0) {
    for (int j = 0; j < 4; ++j) {
      const double halfUnit = 5e-6 * std::pow(10.0, std::floor(std::log10(std::fabs(r.quoted[j]))));
      EXPECT_NEAR(r.row[j], r.quoted[j], halfUnit) << r.name << " " << j;
    }
  }
  EXPECT_NEAR(Poly441To48[0][10], 1.03, 0.001);
}

// ---- Converters measured as filters --------------------------------------------------------

struct ResponseCase {
  Converter kind;
  double hz;
  double maxResidualDb;  // THD+N: images and aliases of the tone, after the exact tone is fitted
};

class ConverterResponse : public MixStageTest, public ::testing::WithParamInterface<ResponseCase> {};

TEST_P(ConverterResponse, PassesTheToneAtUnityWithoutImages) {
  const ResponseCase c = GetParam();
  ConverterRig rig(ctx, c.kind);
  const double amplitude = 20000.0;
  const auto out = rig.Run(Tone(c.hz, rig.fromRate, amplitude), 0.5);
  const auto y = Tail(out, rig.toRate / 10);
  // Passband: flat to 0.01 dB (the designs are within a few thousandths).
  EXPECT_NEAR(ktest::ToneLevelDb(y, c.hz, rig.toRate, amplitude), 0.0, 0.01) << c.hz;
  EXPECT_LT(ktest::ThdPlusNoise(y, c.hz, rig.toRate).ratioDb, c.maxResidualDb) << c.hz;
}

INSTANTIATE_TEST_SUITE_P(
    Passband, ConverterResponse,
    ::testing::Values(
        // Interpolation by 2 (half-band, flat to 0.4 of the lower rate, images
        // of tones to 0.35 of it below -100 dB).
        ResponseCase{Converter::kUp2, 100, -100}, ResponseCase{Converter::kUp2, 4410, -100},
        ResponseCase{Converter::kUp2, 7717, -100},
        // Decimation by 2 from 192000 Hz.
        ResponseCase{Converter::kDown2, 1000, -100}, ResponseCase{Converter::kDown2, 20000, -100},
        ResponseCase{Converter::kDown2, 38000, -100},
        // 44100 -> 48000: images below -90 dB for tones up to 13.1 kHz; flat to 16 kHz.
        ResponseCase{Converter::kUp441To48, 100, -90}, ResponseCase{Converter::kUp441To48, 1000, -90},
        ResponseCase{Converter::kUp441To48, 6000, -90}, ResponseCase{Converter::kUp441To48, 13000, -90},
        ResponseCase{Converter::kUp441To48, 16000, -40},
        // 48000 -> 44100: images below -90 dB for tones up to 17 kHz.
        ResponseCase{Converter::kDown48To441, 100, -90}, ResponseCase{Converter::kDown48To441, 1000, -90},
        ResponseCase{Converter::kDown48To441, 9000, -90}, ResponseCase{Converter::kDown48To441, 16000, -90}));

TEST_F(MixStageTest, DecimatorRejectsWhatWouldAlias) {
  // 60 kHz in a 192 kHz tier would fold to 36 kHz in the 96 kHz tier: the
  // half-band decimator takes it out (a decimator without its centre tap
  // would pass it at full level).
  ConverterRig rig(ctx, Converter::kDown2);
  const double amplitude = 20000.0;
  const auto out = rig.Run(Tone(60000, 192000, amplitude), 0.2);
  const auto y = Tail(out, 9600);
  EXPECT_LT(ktest::ToneLevelDb(y, 36000, 96000, amplitude), -95.0);
  EXPECT_LT(ktest::DbFs(ktest::Rms(y), amplitude), -95.0);
}

TEST_F(MixStageTest, InterpolatorLeavesTheOriginalSamplesInPlace) {
  // Every second output of the interpolator is an input sample, 17 samples late.
  ConverterRig rig(ctx, Converter::kUp2);
  const auto in = Tone(3000, 22050, 12345);
  const auto out = rig.Run(in, 0.05);
  for (size_t m = 17; 2 * m + 1 < out.size(); ++m) ASSERT_EQ(out[2 * m + 1], in(m - 17)) << m;
}

// ---- Long run ---------------------------------------------------------------------------------

// One hour of audio through each polyphase converter on the bus's tier
// schedule, by direct block calls: the ratio holds exactly (147 in for 160
// out, or the reverse), the FIFO never runs dry and never overflows, and a
// tone at the end of the hour comes out at its frequency and level. The
// source is live for a stretch at both ends and silent in between, which
// keeps the wall time short: the next test shows that a silent source keeps
// the same books as a live one.
TEST_F(MixStageTest, AnHourOfConversionNeitherDriftsNorUnderruns) {
  for (Converter kind : {Converter::kUp441To48, Converter::kDown48To441}) {
    ConverterRig rig(ctx, kind);
    const double amplitude = 1000.0;
    const auto in = Tone(1000, rig.fromRate, amplitude);
    const uint64_t blocks = 3600ull * rig.toRate / 128;
    const uint64_t stretch = 1000;
    ULONG maxFill = 0;
    std::vector<double> tail;
    for (uint64_t b = 0; b < blocks; ++b) {
      const bool live = b < stretch || b + stretch >= blocks;
      rig.Block(in, live, b + stretch / 2 >= blocks ? &tail : nullptr);
      if (rig.source->FifoFill() > maxFill) maxFill = rig.source->FifoFill();
    }
    EXPECT_EQ(rig.source->FifoUnderruns(), 0u) << rig.fromRate;
    EXPECT_EQ(rig.source->FifoOverruns(), 0u) << rig.fromRate;
    EXPECT_LE(maxFill, CFxMixStage::kFifoFrames);
    // Input consumed x out / in = output delivered + what waits in the FIFO,
    // to within the converter's fractional position.
    EXPECT_EQ(rig.produced, blocks * 128);
    const double delivered = static_cast<double>(rig.produced + rig.source->FifoFill());
    EXPECT_NEAR(static_cast<double>(rig.consumed) * rig.toRate / rig.fromRate, delivered, 2.0) << rig.fromRate;
    EXPECT_NEAR(ktest::ToneLevelDb(tail, 1000, rig.toRate, amplitude), 0.0, 0.005) << rig.fromRate;
    EXPECT_LT(ktest::ThdPlusNoise(tail, 1000, rig.toRate).ratioDb, -95.0) << rig.fromRate;
  }
}

TEST_F(MixStageTest, SilentBookkeepingMatchesLiveConversion) {
  // The bookkeeping of a silent source (no conversion, only the count of
  // outputs) must be that of a live one, or a voice that starts and stops
  // would shift the tiers against each other. The same schedule with the
  // source live throughout and with it silent half the time: position, phase
  // and FIFO fill agree after every block, and neither FIFO runs dry.
  for (Converter kind : {Converter::kUp441To48, Converter::kDown48To441}) {
    ConverterRig live(ctx, kind);
    ConverterRig mixed(ctx, kind);
    const auto in = Tone(440, live.fromRate, 1000);
    for (int b = 0; b < 4000; ++b) {
      live.Block(in, true, nullptr);
      mixed.Block(in, (b / 37) % 2 == 0, nullptr);
      ASSERT_EQ(live.source->ConverterPosition(), mixed.source->ConverterPosition()) << b;
      ASSERT_EQ(live.source->ConverterPhase(), mixed.source->ConverterPhase()) << b;
      ASSERT_EQ(live.source->FifoFill(), mixed.source->FifoFill()) << b;
    }
    EXPECT_EQ(live.source->FifoUnderruns() + mixed.source->FifoUnderruns(), 0u);
  }
}

TEST_F(MixStageTest, ASoundThatStopsKeepsItsFilterTail) {
  // A source that goes silent gives exactly what a source that goes on with
  // zeros gives: the converter's history and FIFO ring out.
  for (Converter kind : {Converter::kUp2, Converter::kDown2, Converter::kUp441To48, Converter::kDown48To441}) {
    ConverterRig silent(ctx, kind);
    ConverterRig zeros(ctx, kind);
    const auto tone = Tone(900, silent.fromRate, 1000);
    const std::function<float(uint64_t)> nothing = [](uint64_t) { return 0.0f; };
    std::vector<double> a, b;
    for (int block = 0; block < 10; ++block) {
      silent.Block(tone, true, &a);
      zeros.Block(tone, true, &b);
    }
    for (int block = 0; block < 6; ++block) {
      silent.Block(tone, false, &a);
      zeros.Block(nothing, true, &b);
    }
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << i;
    // And the tail is there: the first silent block still carries the end of the tone.
    double tail = 0;
    for (size_t i = 10 * silent.TargetFrames(); i < 11 * silent.TargetFrames(); ++i) tail += std::fabs(a[i]);
    EXPECT_GT(tail, 0.0);
  }
}

// ---- The 3D cross-feed --------------------------------------------------------------------

// A node that adds a constant into the planes it is handed and records what
// it was asked.
class ConstantNode : public mixtest::TestOwned<IStreamSource> {
 public:
  STDMETHODIMP QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(NTSTATUS) AttachSink(IStreamControl* sinkIn) override {
    if (sink != nullptr) sink->Release();
    sink = sinkIn;
    if (sink != nullptr && keepSink) sink->AddRef();
    if (!keepSink) sink = nullptr;
    return attachResult;
  }
  STDMETHODIMP_(NTSTATUS) AddStereo(FLOAT* l, FLOAT* r, PULONG written, ULONG frames, ULONG pass) override {
    Record("AddStereo", pass);
    Put(l, r, written, frames);
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) AddQuad(FLOAT* l, FLOAT* r, PULONG w, FLOAT* ls, FLOAT* rs, PULONG ws, ULONG frames,
                                  ULONG pass) override {
    Record("AddQuad", pass);
    Put(l, r, w, frames);
    if (!frontOnly) Put(ls, rs, ws, frames);
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) AddSix(FLOAT* l, FLOAT* r, PULONG w, FLOAT* c, FLOAT* lfe, PULONG wc, FLOAT* ls,
                                 FLOAT* rs, PULONG ws, ULONG frames, ULONG pass) override {
    Record("AddSix", pass);
    Put(l, r, w, frames);
    Put(c, lfe, wc, frames);
    Put(ls, rs, ws, frames);
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) AddEight(FLOAT* l, FLOAT* r, PULONG w, FLOAT* c, FLOAT* lfe, PULONG wc, FLOAT* ls,
                                   FLOAT* rs, PULONG ws, FLOAT* lb, FLOAT* rb, PULONG wb, ULONG frames,
                                   ULONG pass) override {
    Record("AddEight", pass);
    Put(l, r, w, frames);
    Put(c, lfe, wc, frames);
    Put(ls, rs, ws, frames);
    Put(lb, rb, wb, frames);
    return STATUS_SUCCESS;
  }
  ~ConstantNode() {
    if (sink != nullptr) sink->Release();
  }

  void Record(const char* op, ULONG pass) {
    calls.push_back(std::string(op) + "/" + std::to_string(pass));
    if (log != nullptr) log->push_back(name + ":" + calls.back());
  }
  void Put(FLOAT* a, FLOAT* b, PULONG written, ULONG frames) {
    for (ULONG i = 0; i < frames; ++i) {
      a[i] = (*written ? a[i] : 0.0f) + left;
      b[i] = (*written ? b[i] : 0.0f) + right;
    }
    *written = 1;
  }

  float left = 1.0f;
  float right = 0.0f;
  bool frontOnly = false;  // AddQuad writes the master's pair only
  bool keepSink = true;
  NTSTATUS attachResult = STATUS_SUCCESS;
  IStreamControl* sink = nullptr;
  std::vector<std::string> calls;
  std::string name;
  std::vector<std::string>* log = nullptr;
};

TEST_F(MixStageTest, CrossFeedFollowsSpeakerModeAndTheSettings) {
  CFxMixStage* stage = CFxMixStage::Create();
  ASSERT_EQ(stage->InitStage(44100, nullptr, nullptr, nullptr, ctx, 1), S_OK);
  EXPECT_EQ(stage->BlockLength(), 128u);
  EXPECT_EQ(stage->CrossFeedLength(), 10u);
  // VoiceEffectsEnable is on by default: no cross-feed for any speakers.
  stage->SetSpeakerMode(2);
  EXPECT_FALSE(stage->CrossFeedActive());
  StoreWord(settings->VoiceEffectsEnable, 0);
  stage->SetSpeakerMode(1);
  EXPECT_FALSE(stage->CrossFeedActive());
  for (ULONG code : {2u, 3u, 6u, 7u, 19u, 20u, 0x10007u}) {
    stage->SetSpeakerMode(code);
    EXPECT_TRUE(stage->CrossFeedActive()) << code;
  }
  stage->SetSpeakerMode(8);
  EXPECT_FALSE(stage->CrossFeedActive());
  delete stage;

  CFxMixStage* low = CFxMixStage::Create();
  ASSERT_EQ(low->InitStage(22050, nullptr, nullptr, nullptr, ctx, 1), S_OK);
  EXPECT_EQ(low->BlockLength(), 64u);
  EXPECT_EQ(low->CrossFeedLength(), 5u);
  delete low;
}

TEST_F(MixStageTest, CrossFeedSendsADelayedFilteredCopyToTheOtherSide) {
  StoreWord(settings->VoiceEffectsEnable, 0);
  CFxMixStage* stage = CFxMixStage::Create();
  ASSERT_EQ(stage->InitStage(44100, nullptr, nullptr, nullptr, ctx, 1), S_OK);
  stage->SetSpeakerMode(2);
  ConstantNode node;  // a step of 1.0 on the left, nothing on the right
  ASSERT_EQ(CFxMixStage::LinkNode(stage, &node, 0, 0), S_OK);
  node.sink->Play();
  std::vector<double> left, right;
  for (int b = 0; b < 20; ++b) {
    stage->ProcessStage(kStageNewPass | kStage3DPass, 128);
    ASSERT_TRUE(stage->HoldsData());
    left.insert(left.end(), stage->Left(), stage->Left() + 128);
    right.insert(right.end(), stage->Right(), stage->Right() + 128);
  }
  // Nothing reaches the right side before one cross-feed length.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(right[i], 0.0) << i;
  EXPECT_NE(right[10], 0.0);
  // Steady state: each side feeds the other through H = a / b at DC, so
  // L = 1 / (1 - H^2) and R = H / (1 - H^2).
  const double h = (-271.0 / 4096.0) / (352.0 / 4096.0);
  EXPECT_NEAR(left.back(), 1.0 / (1.0 - h * h), 1e-4);
  EXPECT_NEAR(right.back(), h / (1.0 - h * h), 1e-4);
  node.sink->Stop();
  // The pass after the source stopped still rings the filter out.
  stage->ProcessStage(kStageNewPass | kStage3DPass, 128);
  EXPECT_TRUE(stage->HoldsData());
  EXPECT_NE(stage->Right()[0], 0.0f);
  stage->ProcessStage(kStageNewPass | kStage3DPass, 128);
  EXPECT_FALSE(stage->HoldsData());
  delete stage;
}

// A 3D pass that writes the master alone after one that wrote pair 1 too:
// pair 1 carries only its filter's ring-out, as a pair whose source stopped,
// never the last block's planes filtered again.
TEST_F(MixStageTest, AMasterOnlyPassLeavesPairOneItsRingOutOnly) {
  StoreWord(settings->VoiceEffectsEnable, 0);
  CFxMixStage* pair = CFxMixStage::Create();
  ASSERT_EQ(pair->InitStage(44100, nullptr, nullptr, nullptr, ctx, 1), S_OK);
  CFxMixStage* master = CFxMixStage::Create();
  ASSERT_EQ(master->InitStage(44100, pair, nullptr, nullptr, ctx, 1), S_OK);
  master->SetSpeakerMode(2);
  CFxMixStage* alone = CFxMixStage::Create();  // the same signal as a pair of its own
  ASSERT_EQ(alone->InitStage(44100, nullptr, nullptr, nullptr, ctx, 1), S_OK);
  alone->SetSpeakerMode(2);
  ConstantNode node, single;
  ASSERT_EQ(CFxMixStage::LinkNode(master, &node, 0, 0), S_OK);
  ASSERT_EQ(CFxMixStage::LinkNode(alone, &single, 0, 0), S_OK);
  node.sink->Play();
  single.sink->Play();
  for (int b = 0; b < 3; ++b) {
    master->ProcessStage(kStageNewPass | kStage3DPass, 128);
    alone->ProcessStage(kStageNewPass | kStage3DPass, 128);
  }
  node.frontOnly = true;
  single.sink->Stop();
  master->ProcessStage(kStageNewPass | kStage3DPass, 128);
  alone->ProcessStage(kStageNewPass | kStage3DPass, 128);
  ASSERT_EQ(node.calls.back(), "AddQuad/1");
  EXPECT_NE(alone->Right()[0], 0.0f);  // there is a ring-out
  for (ULONG i = 0; i < 128; ++i) {
    ASSERT_EQ(pair->Left()[i], alone->Left()[i]) << i;
    ASSERT_EQ(pair->Right()[i], alone->Right()[i]) << i;
  }
  node.sink->Stop();
  delete master;
  delete alone;
  delete pair;
}

// Switching the cross-feed leaves nothing stale for the next read: off
// clears the whole work buffer, on the 72-sample histories.
TEST_F(MixStageTest, ReadStageClearsWhatACrossFeedSwitchLeavesBehind) {
  StoreWord(settings->VoiceEffectsEnable, 0);
  CFxMixStage* stage = CFxMixStage::Create();
  ASSERT_EQ(stage->InitStage(44100, nullptr, nullptr, nullptr, ctx, 1), S_OK);
  const ULONG h = CFxMixStage::kHistory;
  auto fill = [&] {
    std::fill(stage->Left() - h, stage->Left() + 128, 5.0f);
    std::fill(stage->Right() - h, stage->Right() + 128, 5.0f);
  };
  auto count = [](const float* from, ULONG n, float v) { return static_cast<ULONG>(std::count(from, from + n, v)); };
  std::vector<float> outL(128), outR(128);
  ULONG written = 0;
  stage->SetSpeakerMode(2);  // on
  fill();
  EXPECT_EQ(stage->ReadStage(outL.data(), outR.data(), &written, 100), 128u) << "the block length";
  EXPECT_EQ(count(stage->Left() - h, h, 0.0f), h) << "histories cleared";
  EXPECT_EQ(count(stage->Right() - h, h, 0.0f), h);
  EXPECT_EQ(count(stage->Left(), 128, 5.0f), 128u) << "the planes kept";
  fill();
  stage->ReadStage(outL.data(), outR.data(), &written, 128);
  EXPECT_EQ(count(stage->Left() - h, h, 5.0f), h) << "no switch, nothing cleared";
  stage->SetSpeakerMode(1);  // off
  stage->ReadStage(outL.data(), outR.data(), &written, 128);
  EXPECT_EQ(count(stage->Left() - h, h + 128, 0.0f), h + 128);
  EXPECT_EQ(count(stage->Right() - h, h + 128, 0.0f), h + 128);
  delete stage;
}

// ---- Links, passes and class words ----------------------------------------------------------

TEST_F(MixStageTest, PassesPullTheLinksTheirClassWordsSelect) {
  // Nodes nAB linked with class words A and B, in the order n00, n01, n10,
  // n11; a stage walks its list from the newest link.
  struct Case {
    ULONG kind;
    ULONG flags;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      // 3D pass: every link, pass 1.
      {0, kStageNewPass | kStage3DPass, {"n11:AddStereo/1", "n10:AddStereo/1", "n01:AddStereo/1", "n00:AddStereo/1"}},
      // 2D pass: A = 0 and B = 0 first, then A = 0 and B set.
      {0, kStageNewPass | kStage2DPass, {"n00:AddStereo/0", "n01:AddStereo/0"}},
      // Node pass of the main bus: the links with A set.
      {0, kStageNodePass, {"n11:AddStereo/0", "n10:AddStereo/0"}},
      // Node pass of any other bus: B = 0 first, then B set.
      {2, kStageNewPass | kStageNodePass, {"n10:AddStereo/0", "n00:AddStereo/0", "n11:AddStereo/0", "n01:AddStereo/0"}},
  };
  for (const Case& c : cases) {
    CFxMixStage* stage = CFxMixStage::Create();
    ASSERT_EQ(stage->InitStage(48000, nullptr, nullptr, nullptr, ctx, c.kind), S_OK);
    std::vector<std::string> log;
    ConstantNode nodes[4];
    for (int i = 0; i < 4; ++i) {
      nodes[i].name = std::string("n") + char('0' + (i >> 1)) + char('0' + (i & 1));
      nodes[i].log = &log;
      ASSERT_EQ(CFxMixStage::LinkNode(stage, &nodes[i], i >> 1, i & 1), S_OK);
      nodes[i].sink->Play();
    }
    EXPECT_EQ(stage->LinkCount(), 4u);
    stage->ProcessStage(c.flags, 128);
    EXPECT_EQ(log, c.expected) << "kind " << c.kind << " flags " << c.flags;
    // The stage goes first: its links are orphaned, and the nodes' releases
    // of them below must not reach back into it.
    delete stage;
  }
}

TEST_F(MixStageTest, DisabledLinksAreNotPulledAndPairsGetTheirPlanes) {
  // An eight-channel tier: pair 0 with pairs 1..3 attached.
  CFxMixStage* pairs[3];
  for (auto& p : pairs) {
    p = CFxMixStage::Create();
    ASSERT_EQ(p->InitStage(48000, nullptr, nullptr, nullptr, ctx, 0), S_OK);
  }
  CFxMixStage* master = CFxMixStage::Create();
  ASSERT_EQ(master->InitStage(48000, pairs[0], pairs[1], pairs[2], ctx, 0), S_OK);
  ConstantNode node;
  node.left = 2.0f;
  node.right = 3.0f;
  ASSERT_EQ(CFxMixStage::LinkNode(master, &node, 0, 0), S_OK);
  master->ProcessStage(kStageNewPass | kStage2DPass, 128);
  EXPECT_TRUE(node.calls.empty());
  EXPECT_FALSE(master->HoldsData());
  node.sink->Play();
  master->ProcessStage(kStageNewPass | kStage2DPass, 128);
  ASSERT_EQ(node.calls, std::vector<std::string>{"AddEight/0"});
  for (CFxMixStage* s : {master, pairs[0], pairs[1], pairs[2]}) {
    EXPECT_TRUE(s->HoldsData());
    EXPECT_EQ(s->Left()[127], 2.0f);
    EXPECT_EQ(s->Right()[127], 3.0f);
  }
  node.sink->Stop();
  delete master;
  for (auto* p : pairs) delete p;
}

TEST_F(MixStageTest, LinkingFailuresLeaveNothingLinked) {
  CFxMixStage* stage = CFxMixStage::Create();
  ASSERT_EQ(stage->InitStage(44100, nullptr, nullptr, nullptr, ctx, 0), S_OK);
  const uint64_t mark = ksim::PoolMark();
  ConstantNode node;
  ksim::FailNthAllocation(1);
  EXPECT_EQ(CFxMixStage::LinkNode(stage, &node, 0, 0), E_OUTOFMEMORY);
  EXPECT_EQ(stage->LinkCount(), 0u);
  // A node that refuses the link does not keep it: the link is gone again.
  ConstantNode refusing;
  refusing.keepSink = false;
  refusing.attachResult = STATUS_UNSUCCESSFUL;
  EXPECT_EQ(CFxMixStage::LinkNode(stage, &refusing, 0, 0), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(stage->LinkCount(), 0u);
  EXPECT_EQ(ksim::LivePoolBlocks(mark), 0u);
  // A node that keeps its link lets go of it on release: the link leaves the list.
  ASSERT_EQ(CFxMixStage::LinkNode(stage, &node, 0, 0), S_OK);
  EXPECT_EQ(stage->LinkCount(), 1u);
  node.AttachSink(nullptr);
  EXPECT_EQ(stage->LinkCount(), 0u);
  EXPECT_EQ(ksim::LivePoolBlocks(mark), 0u);
  delete stage;
}

TEST_F(MixStageTest, WorkBufferFailureIsOutOfMemory) {
  CFxMixStage* stage = CFxMixStage::Create();
  ksim::FailNthAllocation(1);
  EXPECT_EQ(stage->InitStage(48000, nullptr, nullptr, nullptr, ctx, 0), E_OUTOFMEMORY);
  EXPECT_EQ(stage->InitStage(32000, nullptr, nullptr, nullptr, ctx, 0), E_INVALIDARG);
  delete stage;
}

// ---- The random seed ------------------------------------------------------------------------

TEST_F(MixStageTest, SystemTimeSeedIsTheLowWordOfTheSystemTime) {
  ksim::SetBootSystemTime(0x0123456789ABCDEFll);
  LARGE_INTEGER before, after;
  KeQuerySystemTime(&before);
  const ULONG seed = SystemTimeSeed();
  KeQuerySystemTime(&after);
  const ULONGLONG kept = g_SystemTimeSeed.load();
  EXPECT_GE(kept, static_cast<ULONGLONG>(before.QuadPart));
  EXPECT_LE(kept, static_cast<ULONGLONG>(after.QuadPart));
  EXPECT_EQ(seed, static_cast<ULONG>(kept));
  EXPECT_EQ(kept >> 32, 0x01234567ull);
  ksim::SetBootSystemTime(ksim::kDefaultBootSystemTime);
}

}  // namespace
