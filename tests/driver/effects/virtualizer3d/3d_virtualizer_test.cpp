// C3DHeadphoneVirtualizer and C3DSpeakerVirtualizer measured around their
// cores: 128-frame calls give the core's output of the pre-gained planes 384
// frames late (with Lb and Rb folded into the surrounds); the settings words
// are read at every block (spread, centre extractor, bass enhancer, their
// gains used as stored); the centre extractor passes what L and R
// share and not what they do not; the bass enhancer at the 24-bit scale Init
// gives it keeps its harmonics faint and levels nothing; the engine's first enable
// creates the objects and a failed allocation leaves the feature off.
#include "driver/effects/virtualizer3d/3d_headphone_virtualizer.h"
#include "driver/effects/virtualizer3d/3d_speaker_virtualizer.h"

#include <ksim/pool.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "driver/engine/aligned_pool.h"
#include "driver/engine/engine_settings.h"
#include "driver/engine/wdm_driver_context.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/signal_meters.h"
#include "tests/support/silent_engine_host.h"

namespace {

constexpr int kVirtualizerBlock = 512;
constexpr int kCall = 128;
using VirtualizerPlanes = std::vector<std::vector<float>>;


VirtualizerPlanes NoisePlanes(int frames, float peak, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-peak, peak);
  VirtualizerPlanes p(8, std::vector<float>(frames));
  for (auto& c : p) {
    for (float& v : c) v = dist(rng);
  }
  return p;
}

class VirtualizerTest : public ktest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    ASSERT_EQ(EffectsEngineFactory(&engine, &host, nullptr), S_OK);
    ctx = CWdmDriverContext::FromInterface(engine);
    settings = ctx->Settings;
  }
  void TearDown() override {
    C3DHeadphoneVirtualizer::Destroy(hp);
    C3DSpeakerVirtualizer::Destroy(sp);
    EXPECT_EQ(engine->Release(), 0u);
    KernelTest::TearDown();
  }

  // Runs the planes through `object` in calls of `frames`, the same table in
  // and out as the render chain passes it; returns left and right.
  template <typename Object>
  static VirtualizerPlanes Run(Object* object, const VirtualizerPlanes& in, ULONG frames) {
    const size_t n = in[0].size();
    VirtualizerPlanes out(2, std::vector<float>(n));
    VirtualizerPlanes work(8, std::vector<float>(frames));
    float* table[8];
    for (int c = 0; c < 8; ++c) table[c] = work[c].data();
    for (size_t at = 0; at + frames <= n; at += frames) {
      for (int c = 0; c < 8; ++c) std::copy_n(in[c].begin() + static_cast<long>(at), frames, work[c].begin());
      object->Process(table, table, frames);
      for (int s = 0; s < 2; ++s) std::copy_n(work[s].begin(), frames, out[s].begin() + static_cast<long>(at));
    }
    return out;
  }

  // The core alone on the pre-gained planes, block by block.
  template <typename Core>
  static VirtualizerPlanes CoreReference(Core& core, const VirtualizerPlanes& in, float front, float lfe) {
    const size_t n = in[0].size();
    VirtualizerPlanes out(2, std::vector<float>(n));
    for (size_t b = 0; b + kVirtualizerBlock <= n; b += kVirtualizerBlock) {
      for (int k = 0; k < kVirtualizerBlock; ++k) {
        core.input[0][k] = in[kV3DL][b + k] * front;
        core.input[1][k] = in[kV3DR][b + k] * front;
        core.input[2][k] = in[kV3DC][b + k] * front;
        core.input[3][k] = in[kV3DLfe][b + k] * lfe;
        core.input[4][k] = in[kV3DLs][b + k] * front + in[kV3DLb][b + k];
        core.input[5][k] = in[kV3DRs][b + k] * front + in[kV3DRb][b + k];
      }
      for (int c = 0; c < 6; ++c) core.input[c][0] += 1e-12f;
      core.Process();
      for (int s = 0; s < 2; ++s) std::copy_n(core.output[s], kVirtualizerBlock, out[s].begin() + static_cast<long>(b));
    }
    return out;
  }

  ktest::SilentEngineHost host;
  IEffectsEngine* engine = nullptr;
  CWdmDriverContext* ctx = nullptr;
  CEngineSettings* settings = nullptr;
  C3DHeadphoneVirtualizer* hp = nullptr;
  C3DSpeakerVirtualizer* sp = nullptr;
};

// sqrt(10^-x) in double, rounded once: the pre-gains as the design states them.
float PreGain(double x) { return static_cast<float>(std::sqrt(std::pow(10.0, -x))); }

void ExpectDelayed(const VirtualizerPlanes& out, const VirtualizerPlanes& ref, int delay, double tolerance) {
  for (int s = 0; s < 2; ++s) {
    for (int n = 0; n < delay; ++n) ASSERT_EQ(out[s][n], 0.0f) << n;
    for (size_t n = delay; n < out[s].size(); ++n) ASSERT_NEAR(out[s][n], ref[s][n - delay], tolerance) << s << " " << n;
  }
}

TEST_F(VirtualizerTest, HeadphoneIsItsCore384FramesLate) {
  hp = C3DHeadphoneVirtualizer::Create(ctx);
  ASSERT_NE(hp, nullptr);
  const VirtualizerPlanes in = NoisePlanes(6 * kVirtualizerBlock, 10000.0f, 1);
  const VirtualizerPlanes out = Run(hp, in, kCall);
  EXPECT_NEAR(PreGain(0.3), 0.7079458f, 1e-7f);
  EXPECT_NEAR(PreGain(0.6), 0.5011872f, 1e-7f);
  auto core = std::make_unique<C3DHeadphoneCore>();
  ASSERT_TRUE(core->Init(1, 0));
  const VirtualizerPlanes ref = CoreReference(*core, in, PreGain(0.3), PreGain(0.6));
  ExpectDelayed(out, ref, kVirtualizerBlock - kCall, 0.0);
}

TEST_F(VirtualizerTest, SpeakerIsItsCore384FramesLateWithTheSpreadFromTheSettings) {
  StoreWord(settings->Speaker3DParam1, 4.0f);
  sp = C3DSpeakerVirtualizer::Create(ctx);
  ASSERT_NE(sp, nullptr);
  const VirtualizerPlanes in = NoisePlanes(6 * kVirtualizerBlock, 10000.0f, 2);
  const VirtualizerPlanes out = Run(sp, in, kCall);
  EXPECT_NEAR(PreGain(0.5), 0.5623413f, 1e-7f);
  EXPECT_NEAR(PreGain(0.8), 0.3981072f, 1e-7f);
  auto core = std::make_unique<C3DSpeakerCore>();
  core->Init(1, 1, 0, 1);
  core->SetSpread(4.0f);
  const VirtualizerPlanes ref = CoreReference(*core, in, PreGain(0.5), PreGain(0.8));
  ExpectDelayed(out, ref, kVirtualizerBlock - kCall, 0.0);
}

TEST_F(VirtualizerTest, SpeakerCentreImpulseArrivesAt844WithThePreGain) {
  sp = C3DSpeakerVirtualizer::Create(ctx);
  ASSERT_NE(sp, nullptr);
  VirtualizerPlanes in(8, std::vector<float>(4 * kVirtualizerBlock, 0.0f));
  in[kV3DC][0] = 10000.0f;
  const VirtualizerPlanes out = Run(sp, in, kCall);
  const float expected = 10000.0f * 0.5623413f * 0.707f;
  for (int s = 0; s < 2; ++s) EXPECT_NEAR(out[s][384 + 460], expected, 1e-3f * expected);
}

TEST_F(VirtualizerTest, OddCallSizesStayInsideTheBlock) {
  sp = C3DSpeakerVirtualizer::Create(ctx);
  ASSERT_NE(sp, nullptr);
  const VirtualizerPlanes in = NoisePlanes(3000, 1000.0f, 3);
  for (ULONG frames : {300u, 700u, 1000u}) {
    const VirtualizerPlanes out = Run(sp, in, frames);
    for (float v : out[0]) ASSERT_TRUE(std::isfinite(v));
  }
}

// The 1 kHz tone's gain through the voice band-pass of the centre extractor.
double VoiceBandGain(double hz) {
  auto biquad = [&](double b0, double b1, double b2, double a1, double a2) {
    const std::complex<double> z = std::polar(1.0, -2.0 * std::numbers::pi * hz / 48000.0);
    return (b0 + b1 * z + b2 * z * z) / (1.0 + a1 * z + a2 * z * z);
  };
  return std::abs(biquad(0.1255404, 0.2510808, 0.1255404, -0.8134709, 0.32144728) *
                  biquad(0.9701664, -1.9403328, 0.9701664, -1.9623946, 0.9632069));
}

TEST_F(VirtualizerTest, CentreExtractorPassesWhatLeftAndRightShare) {
  struct Case {
    float rightSign;
    double expectedGain;  // output tone over the A tone
  };
  // In phase and balanced: weights settle at 0.707 each; opposite: nothing shared.
  const Case cases[] = {{1.0f, 2 * 0.707 * VoiceBandGain(1000.0)}, {-1.0f, 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rightSign);
    auto stage = std::make_unique<C3DStereoFilterStage>();
    stage->formatFlag = 0;
    stage->gain = 1.0f;
    stage->outputFilter = 0;
    stage->Init();
    std::vector<double> last(kVirtualizerBlock);
    for (int b = 0; b < 40; ++b) {
      for (int n = 0; n < kVirtualizerBlock; ++n) {
        const float v = 1000.0f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * (b * kVirtualizerBlock + n) / 48000.0));
        stage->a[n] = v;
        stage->b[n] = c.rightSign * v;
      }
      stage->Process();
      for (int n = 0; n < kVirtualizerBlock; ++n) last[n] = stage->output[n];
    }
    EXPECT_NEAR(ktest::MeasureTone(last, 1000.0, 48000.0).amplitude / 1000.0, c.expectedGain, 0.02);
  }
}

TEST_F(VirtualizerTest, CentreSwitchWithGainZeroLeavesTheOutputAlone) {
  const VirtualizerPlanes in = NoisePlanes(4 * kVirtualizerBlock, 10000.0f, 4);
  sp = C3DSpeakerVirtualizer::Create(ctx);
  const VirtualizerPlanes plain = Run(sp, in, kCall);
  C3DSpeakerVirtualizer::Destroy(sp);
  StoreWord(settings->Speaker3DParam2, 1);
  StoreWord(settings->Speaker3DParam3, 0.0f);
  sp = C3DSpeakerVirtualizer::Create(ctx);
  EXPECT_EQ(Run(sp, in, kCall), plain);
  // With a gain the centre changes.
  C3DSpeakerVirtualizer::Destroy(sp);
  StoreWord(settings->Speaker3DParam3, 1.0f);
  sp = C3DSpeakerVirtualizer::Create(ctx);
  EXPECT_NE(Run(sp, in, kCall), plain);
}

// A centre or bass gain stored after Init is used as it stands on every block:
// what the stage adds grows in proportion (from gain 1, going to 2.5 adds
// 1.5 times what going to 2 adds; the rest of the path is linear at this
// level), and a NaN switches the stage off like 0.
TEST_F(VirtualizerTest, StageGainsStoredAfterInitAreUsedAsTheyStandAndANanSwitchesTheStageOff) {
  const VirtualizerPlanes in = NoisePlanes(4 * kVirtualizerBlock, 3000.0f, 5);
  struct Case {
    const char* name;
    bool speaker;
    CEngineSettings::Int* stageSwitch;
    CEngineSettings::Float* gain;
  } cases[] = {
      {"headphone centre", false, &settings->Headphone3DParam1, &settings->Headphone3DParam2},
      {"headphone bass", false, &settings->Headphone3DParam3, &settings->Headphone3DParam4},
      {"speaker centre", true, &settings->Speaker3DParam2, &settings->Speaker3DParam3},
      {"speaker bass", true, &settings->Speaker3DParam4, &settings->Speaker3DParam5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreWord(*c.stageSwitch, 1);
    // Each run made with gain 0 at Init, the gain stored afterwards.
    const auto run = [&](float g) {
      StoreWord(*c.gain, 0.0f);
      VirtualizerPlanes out;
      if (c.speaker) {
        sp = C3DSpeakerVirtualizer::Create(ctx);
        StoreWord(*c.gain, g);
        out = Run(sp, in, kCall);
        C3DSpeakerVirtualizer::Destroy(sp);
        sp = nullptr;
      } else {
        hp = C3DHeadphoneVirtualizer::Create(ctx);
        StoreWord(*c.gain, g);
        out = Run(hp, in, kCall);
        C3DHeadphoneVirtualizer::Destroy(hp);
        hp = nullptr;
      }
      return out;
    };
    const VirtualizerPlanes one = run(1.0f);
    const auto added = [&](const VirtualizerPlanes& out) {
      double sum = 0;
      for (int s = 0; s < 2; ++s) {
        for (size_t n = 0; n < out[s].size(); ++n) sum += std::pow(double(out[s][n]) - one[s][n], 2);
      }
      return std::sqrt(sum);
    };
    const double two = added(run(2.0f));
    ASSERT_GT(two, 1000.0);
    EXPECT_NEAR(added(run(2.5f)) / two, 1.5, 0.01);
    EXPECT_EQ(run(std::numeric_limits<float>::quiet_NaN()), run(0.0f));
    StoreWord(*c.stageSwitch, 0);
    StoreWord(*c.gain, 0.0f);
  }
}

// Init sets the bass enhancer to 24-bit scale while the render block is at
// 16-bit scale: its harmonic generator sees at most 1/256 of full scale, so
// the harmonics stay faint, and its leveler (target 7130317) never lowers a
// loud step.
TEST_F(VirtualizerTest, BassEnhancerAtTwentyFourBitScaleKeepsHarmonicsFaintAndLevelsNothing) {
  // A 50 Hz tone on the centre, quiet and then 36.5 dB louder.
  constexpr int kBlocks = 40;
  constexpr float kQuiet = 3000.0f, kLoud = 200000.0f;
  VirtualizerPlanes in(8, std::vector<float>(kBlocks * kVirtualizerBlock, 0.0f));
  for (int n = 0; n < kBlocks * kVirtualizerBlock; ++n) {
    const float amplitude = n < 20 * kVirtualizerBlock ? kQuiet : kLoud;
    in[kV3DC][n] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * 50.0 * n / 48000.0));
  }
  StoreWord(settings->Speaker3DParam4, 1);
  StoreWord(settings->Speaker3DParam5, 2.0f);
  sp = C3DSpeakerVirtualizer::Create(ctx);
  const VirtualizerPlanes on = Run(sp, in, kCall);
  auto toneDb = [&](int from, double hz) {
    std::vector<double> d(on[0].begin() + from, on[0].begin() + from + 8 * kVirtualizerBlock);
    return ktest::ToneLevelDb(d, hz, 48000.0, 1.0, ktest::Window::kBlackmanHarris);
  };
  const int quiet = 10 * kVirtualizerBlock, loud = 32 * kVirtualizerBlock;
  // At 16-bit scale the third harmonic would stand about 36 dB below the fundamental.
  EXPECT_LT(toneDb(quiet, 150.0) - toneDb(quiet, 50.0), -80.0);
  EXPECT_NEAR(toneDb(loud, 50.0) - toneDb(quiet, 50.0), 20 * std::log10(kLoud / kQuiet), 0.2);
}

TEST_F(VirtualizerTest, EnableCreatesOnceAndFailedAllocationLeavesTheFeatureOff) {
  IEngine3DSpeaker* speaker = nullptr;
  IEngine3DHeadphone* headphone = nullptr;
  ASSERT_EQ(engine->QueryInterface(IID_IEngine3DSpeaker, reinterpret_cast<void**>(&speaker)), S_OK);
  ASSERT_EQ(engine->QueryInterface(IID_IEngine3DHeadphone, reinterpret_cast<void**>(&headphone)), S_OK);
  ksim::FailAllocationsWithTag(kEnginePoolTag, 1);
  EXPECT_EQ(speaker->Enable(1), E_OUTOFMEMORY);
  EXPECT_EQ(LoadWord(settings->Speaker3DEnable), 0);
  EXPECT_EQ(LoadWord(settings->Speaker3D), nullptr);
  ksim::ClearPoolFaults();
  EXPECT_EQ(speaker->Enable(1), S_OK);
  C3DSpeakerVirtualizer* first = LoadWord(settings->Speaker3D);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(speaker->Enable(0), S_OK);
  EXPECT_EQ(speaker->Enable(1), S_OK);
  EXPECT_EQ(LoadWord(settings->Speaker3D), first);
  EXPECT_EQ(headphone->Enable(1), S_OK);
  EXPECT_NE(LoadWord(settings->Headphone3D), nullptr);
  speaker->Release();
  headphone->Release();
}

}  // namespace
