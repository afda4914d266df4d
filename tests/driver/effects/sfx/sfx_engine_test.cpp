// The SFX engine behind its root: accessor defaults without an engine, the
// formats Configure accepts, which nodes run per mode (convolver, crosstalk
// for speakers, nothing for speaker mode 3, the fixed downmix or a copy when
// disabled), how the room and speaker mode pick the convolver's family, and
// the engine's own path: IEngineSfx::Enable configures the root through the
// effect-object table from the engine's eight-channel format, and a source on
// each of the eight engine planes, handed over as L, R, C, LFE, Ls + Lb,
// Rs + Rb the way the render chain does, comes out at the designed level.
#include "driver/effects/sfx/sfx_root.h"

#include <ksim/pool.h>

#include <atomic>
#include <memory>
#include <thread>

#include "driver/engine/engine_effect_objects.h"
#include "tests/driver/effects/sfx/sfx_test_support.h"
#include "tests/driver/engine/engine_test_support.h"

namespace {

using namespace sfxtest;

class SfxEngineTest : public ktest::KernelTest {
 protected:
  static void Delete(CSfxRoot* r) { CSfxRoot::Destroy(r); }
  using Root = std::unique_ptr<CSfxRoot, void (*)(CSfxRoot*)>;
  static Root Make() { return Root(CSfxRoot::Create(), Delete); }
};

TEST_F(SfxEngineTest, RootWithoutEngineAnswersDefaults) {
  // The root's own block comes first; its engine's allocation fails.
  ksim::FailNthAllocation(2);
  CSfxRoot* root = new CSfxRoot;
  ksim::ClearPoolFaults();
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->Engine(), nullptr);
  EXPECT_EQ(root->GetSpeakerMode(), 1);
  EXPECT_EQ(root->GetHeadphoneRoom(), 1);
  EXPECT_EQ(root->IsSpeakerOutput(), 0);
  EXPECT_EQ(root->GetSpeakerParamA(), 0);
  EXPECT_EQ(root->GetSpeakerParamB(), 0);
  const SfxFormat f = Format(6);
  EXPECT_EQ(root->Configure(&f), -1);
  root->SetSpeakerMode(2);
  std::vector<float> plane(128, 3.0f);
  float* p[6] = {plane.data(), plane.data(), plane.data(), plane.data(), plane.data(), plane.data()};
  EXPECT_EQ(root->ProcessInPlace(p, 128), 0u);
  EXPECT_EQ(plane[0], 3.0f);
  delete root;
}

TEST_F(SfxEngineTest, CreateFailsCleanlyWhenAnyPartIsMissing) {
  for (uint64_t nth = 1; nth <= 40; ++nth) {
    ksim::FailNthAllocation(nth);
    CSfxRoot* root = CSfxRoot::Create();
    ksim::ClearPoolFaults();
    if (root != nullptr) {
      // Past the last allocation: the fault hit nothing.
      EXPECT_TRUE(root->Engine()->Complete());
      CSfxRoot::Destroy(root);
    }
    EXPECT_EQ(LeakReport(), "") << "allocation " << nth;
  }
}

TEST_F(SfxEngineTest, ConfigureAcceptsTwoOrSixChannels) {
  Root root = Make();
  ASSERT_NE(root, nullptr);
  for (USHORT channels : {1, 2, 3, 4, 5, 6, 7, 8}) {
    const SfxFormat f = Format(channels, 44100);
    const LONG expected = channels == 2 || channels == 6 ? 0 : -1;
    EXPECT_EQ(root->Configure(&f), expected) << channels;
    EXPECT_EQ(root->Engine()->Status(), expected) << channels;
    if (expected == 0) {
      EXPECT_EQ(root->GetOutputFormat()->Format.Channels, 2);
      EXPECT_EQ(root->GetOutputFormat()->Format.SamplesPerSec, 44100u);
      EXPECT_EQ(root->GetOutputFormat()->Format.BlockAlign, 4);
    }
  }
}

TEST_F(SfxEngineTest, MissingPlanesAreRefused) {
  Root root = Make();
  const SfxFormat f = Format(6);
  ASSERT_EQ(root->Configure(&f), 0);
  std::vector<float> plane(128, 2.0f);
  float* p[6] = {plane.data(), plane.data(), plane.data(), plane.data(), nullptr, plane.data()};
  EXPECT_EQ(root->ProcessInPlace(p, 128), 0u);
  EXPECT_EQ(root->ProcessInPlace(nullptr, 128), 0u);
  EXPECT_EQ(plane[0], 2.0f);
}

TEST_F(SfxEngineTest, DisabledEngineDownmixesSixChannelsAndCopiesTwo) {
  Root root = Make();
  root->SetEnable(0);
  const SfxFormat six = Format(6);
  ASSERT_EQ(root->Configure(&six), 0);
  const float in[6] = {1000.0f, -200.0f, 300.0f, 50.0f, -70.0f, 11.0f};
  std::vector<std::vector<float>> planes(6);
  for (int c = 0; c < 6; ++c) planes[c].assign(128, in[c]);
  float* p[6];
  for (int c = 0; c < 6; ++c) p[c] = planes[c].data();
  EXPECT_EQ(root->ProcessInPlace(p, 128), 128u);
  const float left = (in[0] + 0.707f * in[2] + 0.707f * in[3] + in[4]) * 1.414f / 2.707f;
  const float right = (in[1] + 0.707f * in[2] + 0.707f * in[3] + in[5]) * 1.414f / 2.707f;
  EXPECT_EQ(planes[0][5], left);
  EXPECT_EQ(planes[1][5], right);

  const SfxFormat two = Format(2);
  ASSERT_EQ(root->Configure(&two), 0);
  std::vector<float> l(128, 7.0f), r(128, -9.0f), outL(128, 0.0f), outR(128, 0.0f);
  float* src[2] = {l.data(), r.data()};
  float* dst[2] = {outL.data(), outR.data()};
  EXPECT_EQ(root->Process(src, dst, 128), 128u);
  EXPECT_EQ(outL[127], 7.0f);
  EXPECT_EQ(outR[127], -9.0f);
}

TEST_F(SfxEngineTest, SpeakerModeThreeWithSpeakersLeavesThePlanes) {
  Root root = Make();
  root->SetSpeakerMode(3);
  root->SetSpeakerParamA(1);
  EXPECT_EQ(root->GetSpeakerParamA(), 0) << "the mode-3 chain's value";
  EXPECT_EQ(root->GetSpeakerParamB(), 0);
  const SfxFormat f = Format(2);
  ASSERT_EQ(root->Configure(&f), 0);
  FloatPlanes in = Noise(2, 1024, 2);
  const FloatPlanes out = RunInChunks(in, 128, 2, [&](float* const* p, ULONG n) { EXPECT_EQ(root->ProcessInPlace(p, n), n); });
  EXPECT_EQ(out, in);
}

TEST_F(SfxEngineTest, RoomAndSpeakerModePickTheConvolverFamily) {
  Root root = Make();
  CSfxConvolverNode* conv = root->Engine()->Convolver();
  EXPECT_EQ(conv->Family(), 1);
  EXPECT_EQ(conv->Variant(), 3) << "parameter A's default";
  EXPECT_EQ(root->Engine()->Crosstalk()->Preset(), 3) << "parameter B's default";
  const SfxFormat f = Format(6);
  ASSERT_EQ(root->Configure(&f), 0);
  root->SetSpeakerMode(2);
  EXPECT_EQ(conv->Family(), 2) << "room 1 lets the speaker mode through";
  ASSERT_EQ(root->Configure(&f), 0);
  EXPECT_EQ(conv->Family(), 1) << "Configure hands the room last";
  root->SetHeadphoneRoom(0);
  EXPECT_EQ(conv->Family(), 0);
  root->SetHeadphoneRoom(7);
  root->SetSpeakerMode(2);
  EXPECT_EQ(conv->Family(), 0) << "a room outside 0..2 blocks the speaker mode";
  EXPECT_EQ(root->GetHeadphoneRoom(), 7);

  root->SetSpeakerMode(1);
  root->SetSpeakerParamB(4);
  EXPECT_EQ(root->GetSpeakerParamB(), 4);
  EXPECT_EQ(root->Engine()->Crosstalk()->Preset(), 4);
  root->SetSpeakerParamA(2);
  EXPECT_EQ(conv->Variant(), 2);
  EXPECT_GT(root->Commit(), 0) << "the new sets load at the commit";
  EXPECT_EQ(root->Commit(), 0);
}

TEST_F(SfxEngineTest, SpeakerOutputAddsTheCrosstalkFilterAfterTheConvolver) {
  Root headphones = Make(), speakers = Make();
  const SfxFormat f = Format(2);
  headphones->SetSpeakerOutput(0);
  ASSERT_EQ(headphones->Configure(&f), 0);
  ASSERT_EQ(speakers->Configure(&f), 0);  // speaker output by default, preset 3
  FloatPlanes in(2, std::vector<float>(6144, 0.0f));
  in[0][0] = 1.0f;
  auto run = [&](CSfxRoot& r) {
    return RunInChunks(in, 128, 2, [&](float* const* p, ULONG n) { EXPECT_EQ(r.ProcessInPlace(p, n), n); });
  };
  const FloatPlanes hp = run(*headphones);
  const FloatPlanes sp = run(*speakers);
  // Speakers: the headphone output through hA (same side) and hB, 767 frames later.
  FloatPlanes hpDelayed = hp;
  const float* hA = SfxCrosstalkPresetTable[3];
  const float* hB = hA + kSfxCrosstalkTaps;
  std::vector<Signal> ref(2, Signal(hp[0].size(), 0.0));
  AddConvolution(ref[0], hp[0], hA, kSfxCrosstalkTaps, 1.0, 767);
  AddConvolution(ref[0], hp[1], hB, kSfxCrosstalkTaps, 1.0, 767);
  AddConvolution(ref[1], hp[0], hB, kSfxCrosstalkTaps, 1.0, 767);
  AddConvolution(ref[1], hp[1], hA, kSfxCrosstalkTaps, 1.0, 767);
  EXPECT_LT(RelativeError(sp[0], ref[0]), 1e-4);
  EXPECT_LT(RelativeError(sp[1], ref[1]), 1e-4);
  for (long n = 0; n < 511 + 767; ++n) ASSERT_NEAR(sp[0][n], 0.0f, 1e-6) << "speaker output lags by 1278 frames";
  EXPECT_GT(std::fabs(sp[0][511 + 767 + 8 + 112]), 0.01f);
}

TEST_F(SfxEngineTest, ConfigureOnAnotherThreadDuringBlocksKeepsTheOutputSound) {
  // The engine's enable operation configures the root while the render pass
  // runs it: no block may see half a configuration.
  Root root = Make();
  const SfxFormat six = Format(6), two = Format(2);
  ASSERT_EQ(root->Configure(&six), 0);
  std::atomic<bool> stop{false};
  std::thread configurer([&] {
    for (int i = 0; i < 200 && !stop; ++i) {
      root->Configure(i % 2 == 0 ? &two : &six);
      root->SetSpeakerMode(i % 3);
      root->SetSpeakerParamA(i % 4);
    }
    stop = true;
  });
  FloatPlanes in = Noise(6, 128, 3, 0.5f);
  int blocks = 0;
  while (!stop || blocks < 50) {
    FloatPlanes work = in;
    float* p[6];
    for (int c = 0; c < 6; ++c) p[c] = work[c].data();
    root->ProcessInPlace(p, 128);
    for (int c = 0; c < 2; ++c)
      for (float v : work[c]) ASSERT_TRUE(std::isfinite(v));
    ++blocks;
  }
  configurer.join();
}

// ---- the engine's path ----------------------------------------------------------------

class SfxEnginePathTest : public enginetest::EngineTest {};

// Engine plane order and what the root's reading makes of each plane.
enum { kPL, kPR, kPLs, kPRs, kPC, kPLfe, kPLb, kPRb };

TEST_F(SfxEnginePathTest, EveryEnginePlaneReachesTheVirtualizerAtTheDesignedLevel) {
  IEngineSfx* sfx = Query<IEngineSfx>(IID_IEngineSfx);
  ASSERT_EQ(sfx->SetHeadphoneOutput(1), S_OK);
  ASSERT_EQ(sfx->SetSFXHpRoom(0), S_OK);
  ASSERT_EQ(sfx->Enable(1), S_OK);
  CSfxRoot* root = settings->SfxRoot.load();
  ASSERT_NE(root, nullptr);
  // The engine hands its eight-plane format; the root is configured for six.
  EXPECT_EQ(root->Engine()->Status(), 0);
  EXPECT_EQ(root->GetInputFormat()->Format.Channels, 6);
  EXPECT_EQ(root->IsSpeakerOutput(), 0);
  const EngineEffectObjects& table = ctx->EffectObjects();
  ASSERT_NE(table.SfxProcessInPlace, nullptr);

  // One impulse per engine plane, far enough apart for head response and tail.
  constexpr size_t kSpacing = 6144;
  constexpr float kLevel = 10000.0f;
  const size_t frames = 8 * kSpacing;
  FloatPlanes engine(8, std::vector<float>(frames, 0.0f));
  for (int p = 0; p < 8; ++p) engine[p][100 + p * kSpacing] = kLevel;

  // The render chain's SFX stage: fold the back pair into the sides, scale
  // to full scale 1.0, run the root on L, R, C, LFE, Ls, Rs, scale L and R.
  FloatPlanes work = engine;
  FloatPlanes out(2, std::vector<float>(frames));
  for (size_t at = 0; at < frames; at += 128) {
    float* P[8];
    for (int p = 0; p < 8; ++p) P[p] = work[p].data() + at;
    for (int i = 0; i < 128; ++i) {
      P[kPLs][i] += P[kPLb][i];
      P[kPRs][i] += P[kPRb][i];
    }
    for (float* plane : P)
      for (int i = 0; i < 128; ++i) plane[i] *= 1.0f / 32768.0f;
    float* table6[6] = {P[kPL], P[kPR], P[kPC], P[kPLfe], P[kPLs], P[kPRs]};
    table.SfxProcessInPlace(root, table6, 128);
    for (int i = 0; i < 128; ++i) {
      out[0][at + i] = P[kPL][i] * 62732.0f;
      out[1][at + i] = P[kPR][i] * 62732.0f;
    }
  }

  // The design: each plane on its 5.1 input (Lb with Ls, Rb with Rs) at
  // 1.414 through the room-0 set, with the chain's 62732 / 32768.
  FloatPlanes reading(6, std::vector<float>(frames, 0.0f));
  const int toReading[8] = {0, 1, 4, 5, 2, 3, 4, 5};
  for (int p = 0; p < 8; ++p) {
    for (size_t n = 0; n < frames; ++n) reading[toReading[p]][n] += engine[p][n] * (62732.0f / 32768.0f);
  }
  const auto ref = ReferenceVirtualizer(reading, 0, 3, 511, frames);
  const char* names[8] = {"L", "R", "Ls", "Rs", "C", "LFE", "Lb", "Rb"};
  for (int p = 0; p < 8; ++p) {
    SCOPED_TRACE(names[p]);
    const size_t from = p * kSpacing, to = from + kSpacing;
    double energyOut = 0.0, energyRef = 0.0, err = 0.0, peak = 0.0;
    for (size_t n = from; n < to; ++n) {
      for (int c = 0; c < 2; ++c) {
        energyOut += double(out[c][n]) * out[c][n];
        energyRef += ref[c][n] * ref[c][n];
        err = std::max(err, std::fabs(out[c][n] - ref[c][n]));
        peak = std::max(peak, std::fabs(ref[c][n]));
      }
    }
    EXPECT_GT(peak, 0.0);
    EXPECT_LT(err / peak, 1e-3);
    EXPECT_NEAR(10.0 * std::log10(energyOut / energyRef), 0.0, 0.01) << "level in dB against the design";
  }
}

TEST_F(SfxEnginePathTest, EightChannelFormatIsRefusedByTheRootItself) {
  // What the chain met before the engine handed the root its own format: the
  // root refuses eight channels and leaves the planes alone.
  IEngineSfx* sfx = Query<IEngineSfx>(IID_IEngineSfx);
  ASSERT_EQ(sfx->Enable(1), S_OK);
  CSfxRoot* root = settings->SfxRoot.load();
  SfxFormat eight = Format(8);
  eight.ChannelMask = 0x63F;
  EXPECT_EQ(root->Configure(&eight), -1);
  std::vector<float> plane(128, 0.25f);
  float* p[6] = {plane.data(), plane.data(), plane.data(), plane.data(), plane.data(), plane.data()};
  EXPECT_EQ(root->ProcessInPlace(p, 128), 0u);
  EXPECT_EQ(plane[64], 0.25f);
  // The engine's own format, through the table, makes it usable again.
  SfxFormat engineFormat = eight;
  ctx->EffectObjects().SfxConfigure(root, &engineFormat);
  EXPECT_EQ(root->Engine()->Status(), 0);
  SfxFormat stereo = Format(2);
  ctx->EffectObjects().SfxConfigure(root, &stereo);
  EXPECT_EQ(root->GetInputFormat()->Format.Channels, 2) << "a stereo format gives a stereo root";
}

}  // namespace
