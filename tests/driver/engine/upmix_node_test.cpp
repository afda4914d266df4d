// The upmix node between a scripted bus and the main bus's pull: the fixed
// gain matrix and the extender measured as levels, the matrix decoder and the
// filter-bank upmixer steering measured as channel energies, the 5 ms delayed
// path of 7.1 decoding, the pair add/copy rules, and the node's life as its
// bus's sink.
#include "driver/engine/upmix_node.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "driver/effects/upmix/matrix_decoder.h"
#include "tests/driver/engine/engine_test_support.h"
#include "tests/support/sample_formats.h"
#include "tests/support/signal_generators.h"
#include "tests/support/signal_meters.h"

namespace {

using enum enginetest::Plane;
constexpr ULONG kUpmixBlock = 128;
constexpr double kUpmixRate = 48000;
constexpr double kUpmixToneHz = 1500;  // whole cycles per block

// A mix bus as the node sees it: it delivers a scripted block (planes in
// engine order) through AddStereo or AddEight, and holds its sink the way a
// bus does (with a reference).
class FakeBus : public IStreamSource {
 public:
  FakeBus() : planes(8, std::vector<float>(512, 0.0f)) {}
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (IsEqualGUID(iid, IID_IStreamSource) || IsEqualGUID(iid, IID_IUnknown)) {
      *object = static_cast<IStreamSource*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP_(NTSTATUS) AttachSink(IStreamControl* newSink) override {
    ++attachCalls;
    if (newSink != nullptr) newSink->AddRef();
    if (releaseBeforeForget && sink != nullptr) {
      // Some owners let go of their sink before they forget it.
      sink->Release();
      sink = newSink;
      return STATUS_SUCCESS;
    }
    IStreamControl* old = sink;
    sink = newSink;
    if (old != nullptr) old->Release();
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) AddStereo(FLOAT* l, FLOAT* r, PULONG written, ULONG frames, ULONG) override {
    lastFrames = frames;
    if (present[0]) Deliver(l, r, L, R, written, frames);
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) AddEight(FLOAT* l, FLOAT* r, PULONG w0, FLOAT* c, FLOAT* lfe, PULONG w1, FLOAT* ls,
                                   FLOAT* rs, PULONG w2, FLOAT* lb, FLOAT* rb, PULONG w3, ULONG frames,
                                   ULONG) override {
    lastFrames = frames;
    if (present[0]) Deliver(l, r, L, R, w0, frames);
    if (present[1]) Deliver(c, lfe, C, Lfe, w1, frames);
    if (present[2]) Deliver(ls, rs, Ls, Rs, w2, frames);
    if (present[3]) Deliver(lb, rb, Lb, Rb, w3, frames);
    return STATUS_SUCCESS;
  }
  // The bus's destruction: it releases its sink.
  void Destroy() { AttachSink(nullptr); }

  void Deliver(float* a, float* b, ULONG pa, ULONG pb, PULONG written, ULONG frames) {
    for (ULONG i = 0; i < frames; ++i) {
      a[i] = (*written ? a[i] : 0.0f) + planes[pa][i];
      b[i] = (*written ? b[i] : 0.0f) + planes[pb][i];
    }
    *written = 1;
  }

  std::vector<std::vector<float>> planes;
  bool present[4] = {true, true, true, true};  // (L, R), (C, LFE), (Ls, Rs), (Lb, Rb)
  IStreamControl* sink = nullptr;
  LONG refs = 1;  // the engine's own reference
  ULONG attachCalls = 0;
  bool releaseBeforeForget = false;
  ULONG lastFrames = 0;
};

// The main bus's node link as the node's sink.
class FakeLink : public IStreamControl {
 public:
  STDMETHODIMP QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP_(NTSTATUS) Play() override {
    ++plays;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) Stop() override {
    ++stops;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) EndBlock() override {
    ++endBlocks;
    return STATUS_SUCCESS;
  }
  LONG refs = 0;
  int plays = 0, stops = 0, endBlocks = 0;
};

class UpmixNodeTest : public enginetest::EngineTest {
 protected:
  CUpmixNode* MakeNode(ULONG code, ULONG mix, LONG variant, ULONG rate = 48000) {
    StoreWord(settings->SpeakerConfig, code);
    ctx->OutputChannels = mix;
    CUpmixNode* n = CUpmixNode::Create();
    EXPECT_NE(n, nullptr);
    EXPECT_EQ(n->Init(ctx, &bus, code, rate, mix, variant), S_OK);
    n->AttachSink(&link);
    return n;
  }
  // The bus goes and takes the node with it.
  void DropNode() {
    bus.Destroy();
    EXPECT_EQ(bus.refs, 1) << "the node keeps no reference on its bus";
    EXPECT_EQ(link.refs, 0) << "the node released its consumer";
  }

  // One bus block: the node upmixes it, then the main bus pulls it into empty planes.
  std::vector<std::vector<float>> RunBlock(CUpmixNode* n, ULONG mix) {
    EXPECT_EQ(n->EndBlock(), STATUS_SUCCESS);
    std::vector<std::vector<float>> out(8, std::vector<float>(n->BlockFrames(), 0.0f));
    ULONG f[4] = {0, 0, 0, 0};
    if (mix == 8) {
      n->AddEight(out[L].data(), out[R].data(), &f[0], out[C].data(), out[Lfe].data(), &f[1], out[Ls].data(),
                  out[Rs].data(), &f[2], out[Lb].data(), out[Rb].data(), &f[3], n->BlockFrames(), 0);
    } else {
      n->AddSix(out[L].data(), out[R].data(), &f[0], out[C].data(), out[Lfe].data(), &f[1], out[Ls].data(),
                out[Rs].data(), &f[2], n->BlockFrames(), 0);
    }
    return out;
  }

  void SetBusTone(ULONG plane, double amplitude) {
    const std::vector<float> tone = ktest::ToFloat(ktest::Sine(kUpmixToneHz, kUpmixRate, kUpmixBlock, amplitude));
    std::copy(tone.begin(), tone.end(), bus.planes[plane].begin());
  }

  static double Level(const std::vector<float>& plane) {
    return ktest::MeasureTone(ktest::ToDouble(plane), kUpmixToneHz, kUpmixRate).amplitude;
  }

  // Energy in dB of each plane against the input RMS over the last third of a run of noise.
  std::vector<double> RunNoise(CUpmixNode* node, int kind, ULONG mix) {
    const size_t blocks = 1100;
    const double rms = 3000;
    const ktest::Signal a = ktest::WhiteNoise(blocks * kUpmixBlock, rms, 7);
    std::vector<double> energy(8, 0.0);
    for (size_t b = 0; b < blocks; ++b) {
      for (ULONG i = 0; i < kUpmixBlock; ++i) {
        const float x = static_cast<float>(a[b * kUpmixBlock + i]);
        bus.planes[L][i] = x;
        bus.planes[R][i] = kind == 0 ? x : -x;  // in phase or out of phase
      }
      auto out = RunBlock(node, mix);
      if (b < 2 * blocks / 3) continue;
      for (ULONG p = 0; p < mix; ++p) {
        for (ULONG i = 0; i < kUpmixBlock; ++i) energy[p] += double(out[p][i]) * out[p][i];
      }
    }
    const double n = static_cast<double>(blocks - 2 * blocks / 3) * kUpmixBlock;
    for (double& e : energy) e = 10 * std::log10(e / n / (rms * rms) + 1e-30);
    return energy;
  }

  FakeBus bus;
  FakeLink link;
};

TEST_F(UpmixNodeTest, FixedMatrixSpreadsTheStereoBusWithItsGains) {
  // Gains from width w and centre c: s = sqrt(w/14), t = sqrt(1 - w/14),
  // h = (7 - c)/7; front s sqrt(1 - h/2), centre s sqrt(h), surround 0.7079 t.
  struct Case {
    LONG width, centre;
    double front, centreGain, surround;
  };
  const Case cases[] = {
      {7, 3, 0.5976, 0.5345, 0.50056},  // the defaults
      {14, 7, 1.0, 0.0, 0.0},           // full width, no centre: L and R pass
      {0, 3, 0.0, 0.0, 0.7079},
      {14, 0, std::sqrt(0.5), 1.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "width " << c.width << " centre " << c.centre);
    const LONG params[3] = {1, c.width, c.centre};
    settings->SetUpmixParams(params);
    CUpmixNode* node = MakeNode(6, 8, CUpmixNode::kStereoVariant);
    EXPECT_NEAR(node->FrontGain(), c.front, 5e-5);
    SetBusTone(L, 10000);
    std::fill(bus.planes[R].begin(), bus.planes[R].end(), 0.0f);
    auto out = RunBlock(node, 8);
    EXPECT_NEAR(Level(out[L]) / 10000, c.front, 5e-5);
    EXPECT_NEAR(Level(out[C]) / 10000, c.centreGain, 5e-5);
    EXPECT_NEAR(Level(out[Ls]) / 10000, c.surround, 5e-5);
    EXPECT_NEAR(Level(out[Lb]) / 10000, c.surround, 5e-5);  // the back pair repeats the sides
    EXPECT_LT(Level(out[R]) + Level(out[Rs]) + Level(out[Rb]) + Level(out[Lfe]), 1e-3);
    DropNode();
  }
  const LONG defaults[3] = {1, 7, 3};
  settings->SetUpmixParams(defaults);
}

TEST_F(UpmixNodeTest, UpmixOffPassesTheFrontPairOnly) {
  const LONG off[3] = {0, 7, 3};
  settings->SetUpmixParams(off);
  CUpmixNode* node = MakeNode(6, 6, CUpmixNode::kStereoVariant);
  SetBusTone(L, 5000);
  SetBusTone(R, 7000);
  auto out = RunBlock(node, 6);
  EXPECT_NEAR(Level(out[L]), 5000, 0.1);
  EXPECT_NEAR(Level(out[R]), 7000, 0.1);
  for (ULONG p : {Ls, Rs, C, Lfe}) {
    EXPECT_NEAR(out[p][0], 1e-12f, 1e-13f) << p;  // only the denormal guard
    for (ULONG i = 1; i < kUpmixBlock; ++i) ASSERT_EQ(out[p][i], 0.0f) << p;
  }
  DropNode();

  // Stereo speakers with the matrix-encode fold: the front pair is lifted to
  // make up for the encoder's 0.376.
  StoreWord(settings->VirtualizerFlags, 1);
  StoreWord(settings->Downmix, 1);
  node = MakeNode(4, 6, CUpmixNode::kStereoVariant);
  out = RunBlock(node, 6);
  EXPECT_NEAR(Level(out[L]) / 5000, 2.6595745, 1e-5);
  DropNode();
  StoreWord(settings->VirtualizerFlags, 0);
  StoreWord(settings->Downmix, 0);
  const LONG defaults[3] = {1, 7, 3};
  settings->SetUpmixParams(defaults);
}

TEST_F(UpmixNodeTest, AnEmptyBusBlockSilencesTheNode) {
  CUpmixNode* node = MakeNode(6, 6, CUpmixNode::kStereoVariant);
  SetBusTone(L, 5000);
  auto out = RunBlock(node, 6);
  ASSERT_GT(Level(out[C]), 1000);
  bus.present[0] = false;  // nothing mixed on the bus this block
  out = RunBlock(node, 6);
  EXPECT_EQ(node->PulledFlag(0), 0);
  for (ULONG p = 0; p < 6; ++p) {
    for (ULONG i = 1; i < kUpmixBlock; ++i) ASSERT_EQ(out[p][i], 0.0f) << "plane " << p;
    EXPECT_LT(std::fabs(out[p][0]), 1e-11f);
  }
  EXPECT_EQ(link.endBlocks, 2);  // the consumer's block still ends
  DropNode();
}

TEST_F(UpmixNodeTest, BlockAndDelayLengthsFollowTheRate) {
  struct Case {
    ULONG rate, block, delay;
  };
  for (const Case& c : {Case{44100, 128, 220}, Case{48000, 128, 240}, Case{88200, 128, 444}, Case{96000, 256, 480},
                        Case{176400, 384, 884}, Case{192000, 512, 960}}) {
    SCOPED_TRACE(c.rate);
    CUpmixNode* node = MakeNode(7, 8, CUpmixNode::kMultichannelVariant, c.rate);
    EXPECT_EQ(node->BlockFrames(), c.block);
    EXPECT_EQ(node->DelayFrames(), c.delay);  // 5 ms rounded up to whole groups of four
    RunBlock(node, 8);
    EXPECT_EQ(bus.lastFrames, c.block);
    DropNode();
    node = MakeNode(6, 8, CUpmixNode::kMultichannelVariant, c.rate);
    EXPECT_EQ(node->DelayFrames(), 0u);
    DropNode();
  }
}

TEST_F(UpmixNodeTest, PairsAreAddedWhereTheCallerHasContentAndCopiedElsewhere) {
  const LONG off[3] = {0, 7, 3};
  settings->SetUpmixParams(off);
  CUpmixNode* node = MakeNode(7, 8, CUpmixNode::kMultichannelVariant);
  for (ULONG p = 0; p < 8; ++p) std::fill(bus.planes[p].begin(), bus.planes[p].begin() + kUpmixBlock, 100.0f + p);
  ASSERT_EQ(node->EndBlock(), STATUS_SUCCESS);
  std::vector<std::vector<float>> out(8, std::vector<float>(kUpmixBlock, 1000.0f));
  // Only the centre pair holds content already: it alone is added to.
  ULONG f[4] = {0, 1, 0, 0};
  node->AddEight(out[L].data(), out[R].data(), &f[0], out[C].data(), out[Lfe].data(), &f[1], out[Ls].data(),
                 out[Rs].data(), &f[2], out[Lb].data(), out[Rb].data(), &f[3], kUpmixBlock, 0);
  EXPECT_EQ(out[L][5], 100.0f);
  EXPECT_EQ(out[C][5], 1104.0f);
  EXPECT_EQ(out[Lfe][5], 1105.0f);
  EXPECT_EQ(out[Rs][5], 103.0f);
  EXPECT_EQ(out[Rb][5], 107.0f);
  for (ULONG flag : f) EXPECT_EQ(flag, 1u);
  DropNode();
  const LONG defaults[3] = {1, 7, 3};
  settings->SetUpmixParams(defaults);
}

TEST_F(UpmixNodeTest, ExtenderSpreadsTheSurroundsIntoTheBacks) {
  // 7.1 without the decoder: Ls, Rs at 0.7079 and the back pair gets them added.
  CUpmixNode* node = MakeNode(7, 8, CUpmixNode::kMultichannelVariant);
  SetBusTone(Ls, 4000);
  SetBusTone(Lb, 1000);
  SetBusTone(L, 3000);
  auto out = RunBlock(node, 8);
  EXPECT_NEAR(Level(out[Ls]) / 4000, 0.7079, 1e-5);
  EXPECT_NEAR(Level(out[Lb]), 1000 + 0.7079 * 4000, 0.05);  // same tone, same phase
  EXPECT_NEAR(Level(out[L]), 3000, 0.05);
  // The user switches upmix off while the node runs: the backs stop receiving the sides.
  const LONG off[3] = {0, 7, 3};
  settings->SetUpmixParams(off);
  out = RunBlock(node, 8);
  EXPECT_NEAR(Level(out[Ls]), 4000, 0.05);
  EXPECT_NEAR(Level(out[Lb]), 1000, 0.05);
  const LONG defaults[3] = {1, 7, 3};
  settings->SetUpmixParams(defaults);
  DropNode();
}

TEST_F(UpmixNodeTest, SevenOneDecodingDelaysTheFrontsByFiveMilliseconds) {
  LONG record[5] = {1, 3, 7, 3, 0};
  settings->SetMatrixDecoderParams(record);
  CUpmixNode* node = MakeNode(7, 8, CUpmixNode::kMultichannelVariant);
  ASSERT_EQ(node->DelayFrames(), 240u);
  std::vector<float> left, centre;
  for (int block = 0; block < 3; ++block) {
    for (auto& plane : bus.planes) std::fill(plane.begin(), plane.end(), 0.0f);
    if (block == 0) {
      bus.planes[L][0] = 20000.0f;
      bus.planes[C][3] = 10000.0f;
    }
    auto out = RunBlock(node, 8);
    left.insert(left.end(), out[L].begin(), out[L].end());
    centre.insert(centre.end(), out[C].begin(), out[C].end());
  }
  ASSERT_NE(node->Decoder(), nullptr);
  // The impulse comes out 240 frames later at -3 dB; nothing before it.
  EXPECT_NEAR(left[240], 20000.0f * 0.70794576f, 0.01f);
  EXPECT_NEAR(centre[243], 10000.0f * 0.70794576f, 0.01f);
  for (size_t i = 1; i < left.size(); ++i) {
    if (i != 240) {
      ASSERT_LT(std::fabs(left[i]), 1e-3f) << i;
    }
  }
  DropNode();
  LONG off[5] = {0, 2, 7, 3, 0};
  settings->SetMatrixDecoderParams(off);
}

TEST_F(UpmixNodeTest, MatrixDecoderSteersTheStereoBus) {
  // Movie mode on 5.1: in-phase material goes to the centre, out-of-phase to the surrounds.
  LONG record[5] = {1, 3, 7, 3, 0};
  settings->SetMatrixDecoderParams(record);
  CUpmixNode* node = MakeNode(6, 6, CUpmixNode::kStereoVariant);
  auto inPhase = RunNoise(node, 0, 6);
  ASSERT_NE(node->Decoder(), nullptr);
  EXPECT_GT(inPhase[C], -3.0);
  for (ULONG p : {L, R, Ls, Rs}) EXPECT_LT(inPhase[p], inPhase[C] - 12.0) << p;
  DropNode();

  node = MakeNode(6, 6, CUpmixNode::kStereoVariant);
  auto antiPhase = RunNoise(node, 1, 6);
  EXPECT_NEAR(antiPhase[Ls], antiPhase[Rs], 0.5);
  EXPECT_LT(antiPhase[C], antiPhase[Ls] - 12.0);
  EXPECT_LT(antiPhase[L], antiPhase[Ls] - 12.0);
  EXPECT_LT(antiPhase[R], antiPhase[Ls] - 12.0);
  DropNode();

  // Switched off through the record: the decoder goes and the fixed matrix is back.
  node = MakeNode(6, 6, CUpmixNode::kStereoVariant);
  RunBlock(node, 6);
  ASSERT_NE(node->Decoder(), nullptr);
  LONG off[5] = {0, 3, 7, 3, 0};
  settings->SetMatrixDecoderParams(off);
  SetBusTone(L, 10000);
  std::fill(bus.planes[R].begin(), bus.planes[R].end(), 0.0f);
  auto out = RunBlock(node, 6);
  EXPECT_EQ(node->Decoder(), nullptr);
  EXPECT_NEAR(Level(out[C]) / 10000, 0.5345, 5e-5);
  DropNode();
}

TEST_F(UpmixNodeTest, FilterBankUpmixerSteersTheStereoBus) {
  FilterBankUpmixerRecord record{1, 1, 1.0f, 7};
  settings->SetFilterBankUpmixerParams(&record);
  CUpmixNode* node = MakeNode(6, 8, CUpmixNode::kStereoVariant);
  auto inPhase = RunNoise(node, 0, 8);
  ASSERT_NE(node->FilterBank(), nullptr);
  EXPECT_NEAR(inPhase[C], 3.01, 0.5);  // both inputs summed into the centre
  EXPECT_LT(inPhase[L], -20.0);
  EXPECT_LT(inPhase[Lb], -20.0);
  DropNode();

  node = MakeNode(6, 8, CUpmixNode::kStereoVariant);
  auto antiPhase = RunNoise(node, 1, 8);
  EXPECT_GT(antiPhase[Lb], -6.0);  // out-of-phase material to the back pair on 7.1
  EXPECT_LT(antiPhase[C], -20.0);
  DropNode();
  FilterBankUpmixerRecord off{0, 1, 0.5f, 0};
  settings->SetFilterBankUpmixerParams(&off);
}

TEST_F(UpmixNodeTest, LivesAsItsBusSinkAndPassesStartAndStopToItsConsumer) {
  CUpmixNode* node = MakeNode(6, 6, CUpmixNode::kStereoVariant);
  EXPECT_EQ(bus.sink, static_cast<IStreamControl*>(node));
  EXPECT_EQ(bus.refs, 1);
  EXPECT_EQ(link.refs, 1);
  EXPECT_EQ(bus.sink->Play(), STATUS_SUCCESS);
  EXPECT_EQ(bus.sink->Stop(), STATUS_SUCCESS);
  EXPECT_EQ(link.plays, 1);
  EXPECT_EQ(link.stops, 1);
  DropNode();

  // Destroyed directly while attached (the engine's failure path): it leaves the bus first.
  node = MakeNode(6, 6, CUpmixNode::kStereoVariant);
  node->DeletingDestructor(1);
  EXPECT_EQ(bus.sink, nullptr);
  EXPECT_EQ(link.refs, 0);

  // A bus that releases its sink before forgetting it sees the node's detach
  // re-enter: the node still goes exactly once (the pool check sees no double free).
  bus.releaseBeforeForget = true;
  MakeNode(6, 6, CUpmixNode::kStereoVariant);
  DropNode();
  EXPECT_EQ(bus.sink, nullptr);

  // An upstream object that is not a source is refused and nothing is attached.
  FakeLink notASource;
  node = CUpmixNode::Create();
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->Init(ctx, &notASource, 6, 48000, 6, 0), E_NOINTERFACE);
  node->DeletingDestructor(1);
}

}  // namespace
