// CFxMixInput: 2D per-channel gains and their crossfades, the 3D interaural
// delays, split pan and centre and back extraction, all measured on a bus's
// output; the change test; stream control.
#include <cmath>
#include <span>

#include "driver/engine/fx_mix_input.h"
#include "tests/driver/engine/mix_test_support.h"
#include "tests/support/signal_meters.h"

namespace {

using mixtest::FakeVoicePort;
using mixtest::MixTest;
using mixtest::PcmFormat;

constexpr int kL = 0, kR = 1, kLs = 2, kRs = 3, kC = 4, kLb = 6, kRb = 7;  // PullBlock8 plane order

std::span<const double> Tail(const std::vector<double>& x, size_t skip) { return {x.data() + skip, x.size() - skip}; }

double LevelDb(const std::vector<double>& x, double hz, double rate, double reference) {
  return ktest::ToneLevelDb(Tail(x, 2048), hz, rate, reference);
}

double Db(double gain) { return 20.0 * std::log10(gain); }

// Phase lag of b behind a at hz, in samples.
double LagSamples(const std::vector<double>& a, const std::vector<double>& b, double hz, double rate) {
  const double pa = ktest::MeasureTone(Tail(a, 2048), hz, rate).phaseRad;
  const double pb = ktest::MeasureTone(Tail(b, 2048), hz, rate).phaseRad;
  double d = pa - pb;
  while (d < -M_PI) d += 2 * M_PI;
  while (d > M_PI) d -= 2 * M_PI;
  return d * rate / (2 * M_PI * hz);
}

class MixInputTest : public MixTest {
 protected:
  // A 3D voice on the 44100 Hz voice bus.
  IMixInput3D* Connect3D(CFxMixBus* bus, FakeVoicePort& port, ULONG speakerConfig) {
    port.wants3D = true;
    IVoiceControl* input = Connect(bus, port, 44100, 1, 1, speakerConfig);
    EXPECT_NE(port.consumer3D, nullptr);
    input3D = static_cast<CFxMixInput*>(input);
    return port.consumer3D;
  }
  CFxMixInput* input3D = nullptr;
};

// ---- 2D ---------------------------------------------------------------------------------

TEST_F(MixInputTest, EachPlaneTakesItsChannelAtItsOwnGain) {
  CFxMixBus* bus = MakeBus(48000, 6, kMultiNode6);
  FakeVoicePort port(48000, 6, 0.0, 0.0);
  for (ULONG ch = 0; ch < 6; ++ch) port.SetChannel(ch, 500.0 * (ch + 1), 8000.0);
  IVoiceControl* input = Connect(bus, port, 48000, 6);
  // LFE first: a change of the LFE gain alone is not applied until another gain changes.
  for (LONG ch = 5; ch >= 0; --ch) EXPECT_EQ(input->SetChannelVolume(ch, (ch + 1) * 0x2000), S_OK);
  const auto out = Render(bus, 100);
  for (int ch = 0; ch < 6; ++ch) {
    EXPECT_NEAR(LevelDb(out[ch], 500.0 * (ch + 1), 48000, 8000.0), Db((ch + 1) / 8.0), 0.001) << ch;
    // And nothing of the other channels.
    const int other = (ch + 1) % 6;
    EXPECT_LT(LevelDb(out[ch], 500.0 * (other + 1), 48000, 8000.0), -100.0) << ch;
  }
  // A channel index beyond the planes is refused; -1 sets them all.
  EXPECT_EQ(input->SetChannelVolume(8, 0x10000), E_INVALIDARG);
  EXPECT_EQ(input->SetChannelVolume(-1, 0x4000), S_OK);
  const auto quarter = Render(bus, 100);
  for (int ch = 0; ch < 6; ++ch) EXPECT_NEAR(LevelDb(quarter[ch], 500.0 * (ch + 1), 48000, 8000.0), Db(0.25), 0.001);
}

TEST_F(MixInputTest, AMonoVoiceFeedsLeftAndRight) {
  CFxMixBus* bus = MakeBus(48000, 2, kStereoNode);
  FakeVoicePort port(48000, 1, 1000.0, 5000.0);
  IVoiceControl* input = Connect(bus, port, 48000, 1);
  const LONG gains[2] = {0x10000, 0x8000};
  EXPECT_EQ(input->SetVolume(gains), S_OK);
  const auto out = Render(bus, 50);
  EXPECT_NEAR(LevelDb(out[kL], 1000, 48000, 5000.0), 0.0, 0.001);
  EXPECT_NEAR(LevelDb(out[kR], 1000, 48000, 5000.0), Db(0.5), 0.001);
}

struct FadeCase {
  ULONG rate;
  ULONG fadeLength;
};

class GainCrossfade : public MixInputTest, public ::testing::WithParamInterface<FadeCase> {};

TEST_P(GainCrossfade, RunsFromTheOldGainToTheNewOneOverTheFadeLength) {
  const FadeCase c = GetParam();
  CFxMixBus* bus = MakeBus(c.rate, 2, kStereoNode);
  FakeVoicePort port(c.rate, 2, 0.0, 1000.0);  // a constant 1000 on both channels
  IVoiceControl* input = Connect(bus, port, c.rate, 2);
  EXPECT_EQ(static_cast<CFxMixInput*>(input)->FadeLength(), c.fadeLength);
  Render(bus, 3);
  const LONG gains[2] = {0x8000, 0x4000};
  input->SetVolume(gains);
  const auto out = Render(bus, 2);
  const double to[2] = {500.0, 250.0};
  for (int ch = 0; ch < 2; ++ch) {
    for (ULONG i = 0; i < 256; ++i) {
      // Linear from 1000 to the new level across the fade, then steady.
      const double t = i < c.fadeLength ? static_cast<double>(i * 128 / c.fadeLength) / 128.0 : 1.0;
      ASSERT_NEAR(out[ch][i], 1000.0 * (1.0 - t) + to[ch] * t, 1e-3) << "channel " << ch << " frame " << i;
      // No step anywhere larger than one step of the ramp.
      if (i > 0) {
        ASSERT_LE(std::fabs(out[ch][i] - out[ch][i - 1]), (1000.0 - to[ch]) / c.fadeLength * 1.01 + 1e-3) << i;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, GainCrossfade,
                         ::testing::Values(FadeCase{48000, 128}, FadeCase{44100, 64}),
                         [](const auto& info) { return "Rate" + std::to_string(info.param.rate); });

TEST_F(MixInputTest, ChangeTestIgnoresOneUnitButNotSilence) {
  CFxMixBus* bus = MakeBus(48000, 2, kStereoNode);
  FakeVoicePort port(48000, 2, 0.0, 1000.0);
  auto* input = static_cast<CFxMixInput*>(Connect(bus, port, 48000, 2));
  Render(bus, 1);
  EXPECT_EQ(input->UpdateState(), 0u);
  input->SetChannelVolume(0, 0x10001);  // one unit: not a change
  EXPECT_EQ(input->UpdateState(), 0u);
  EXPECT_EQ(input->AppliedGain(kPlaneL), 0x10000u);
  input->SetChannelVolume(kPlaneLfe, 0x2000);  // LFE alone takes no part
  EXPECT_EQ(input->UpdateState(), 0u);
  input->SetChannelVolume(0, 0x10002);
  EXPECT_EQ(input->UpdateState(), 2u);
  EXPECT_EQ(input->AppliedGain(kPlaneL), 0x10002u);
  EXPECT_EQ(input->AppliedGain(kPlaneLfe), 0x2000u);
  Render(bus, 1);
  input->SetChannelVolume(1, 1);
  Render(bus, 1);
  input->SetChannelVolume(1, 0);  // from 1 to 0: within one unit, but silence
  EXPECT_EQ(input->UpdateState(), 2u);
  // Before the input starts, nothing is applied; Play applies everything.
  FakeVoicePort idle(48000, 2, 0.0, 0.0);
  auto* later = static_cast<CFxMixInput*>(Connect(bus, idle, 48000, 2, 0, 0, false));
  later->SetChannelVolume(-1, 0x3000);
  EXPECT_EQ(later->AppliedGain(kPlaneR), 0xFFFFu);
  later->Play();
  EXPECT_EQ(later->AppliedGain(kPlaneR), 0x3000u);
  EXPECT_EQ(later->UpdateState(), 1u);
}

// ---- 3D ---------------------------------------------------------------------------------

TEST_F(MixInputTest, InterauralDelayLagsTheFarEar) {
  StoreWord(settings->VoiceEffectsEnable, 0);
  CFxMixBus* bus = MakeBus(44100, 2, kVoiceNode44k);
  FakeVoicePort port(44100, 1, 500.0, 10000.0);
  IMixInput3D* input = Connect3D(bus, port, 2);
  // A source at +90 degrees: the left ear hears it 29 samples late.
  EXPECT_EQ(input->SetSpatialParams(90, 0, 29, 0, 0x10000, 0x10000, 0x10000, 0), S_OK);
  const auto out = Render(bus, 60);
  EXPECT_NEAR(LevelDb(out[kL], 500, 44100, 10000.0), 0.0, 0.001);
  EXPECT_NEAR(LevelDb(out[kR], 500, 44100, 10000.0), 0.0, 0.001);
  EXPECT_NEAR(LagSamples(out[kR], out[kL], 500, 44100), 29.0, 0.01);
}

TEST_F(MixInputTest, SpatialChangeCrossfadesDelaysAndGains) {
  StoreWord(settings->VoiceEffectsEnable, 0);
  CFxMixBus* bus = MakeBus(44100, 2, kVoiceNode44k);
  FakeVoicePort port(44100, 1, 700.0, 10000.0);
  IMixInput3D* input = Connect3D(bus, port, 2);
  input->SetSpatialParams(90, 0, 29, 0, 0x10000, 0x10000, 0x10000, 0);
  auto out = Render(bus, 4);
  input->SetSpatialParams(-90, 0, 0, 29, 0x8000, 0x4000, 0x10000, 0);
  const auto after = Render(bus, 2);
  out[kL].insert(out[kL].end(), after[kL].begin(), after[kL].end());
  out[kR].insert(out[kR].end(), after[kR].begin(), after[kR].end());
  // The bus runs at the voice's rate, so output frame n is input frame n.
  const ULONG fade = input3D->FadeLength();
  EXPECT_EQ(fade, 64u);
  const size_t start = 4 * 128;
  for (size_t n = start; n < out[kL].size(); ++n) {
    const size_t i = n - start;
    const double t = i < fade ? static_cast<double>(i * 128 / fade) / 128.0 : 1.0;
    const double x0 = port.Sample(0, n);
    const double x29 = n >= 29 ? port.Sample(0, n - 29) : 0.0;
    ASSERT_NEAR(out[kL][n], (1.0 - t) * 1.0 * x29 + t * 0.5 * x0, 0.02) << i;
    ASSERT_NEAR(out[kR][n], (1.0 - t) * 1.0 * x0 + t * 0.25 * x29, 0.02) << i;
  }
}

TEST_F(MixInputTest, SplitModeSharesTheGainByAzimuth) {
  // VoiceEffectsEnable is on by default: 3D inputs split their gains.
  CFxMixBus* bus = MakeBus(44100, 2, kVoiceNode44k);
  FakeVoicePort port(44100, 1, 1000.0, 10000.0);
  IMixInput3D* input = Connect3D(bus, port, 2);
  EXPECT_TRUE(input3D->SplitMode());
  struct Case {
    LONG azimuth;
    double left, right;
  };
  for (const Case c : {Case{0, 0.5, 0.5}, Case{90, 0.0, 1.0}, Case{-90, 1.0, 0.0}, Case{30, 15.0 / 90, 75.0 / 90},
                       Case{-180, 46.0 / 90, 44.0 / 90}}) {
    input->SetSpatialParams(c.azimuth, 0, 0, 0, 0x10000, 0x10000, 0x10000, 0);
    const auto out = Render(bus, 40);
    for (int ch : {kL, kR}) {
      const double expected = ch == kL ? c.left : c.right;
      const double level = LevelDb(out[ch], 1000, 44100, 10000.0);
      if (expected == 0.0) {
        EXPECT_LT(level, -120.0) << c.azimuth;
      } else {
        EXPECT_NEAR(level, Db(expected), 0.001) << "azimuth " << c.azimuth << " channel " << ch;
      }
    }
  }
}

TEST_F(MixInputTest, SixChannelsExtractTheCentreOfAFrontSource) {
  // The figures the extraction is defined by: L = R = 0x8000 at azimuth and
  // elevation 0 give C = 18101 (23170 before x 100 >> 7) and L = R = 16384.
  ULONG l = 0x8000, r = 0x8000, c = 0;
  CentreExtract6(0, 0, &l, &r, &c);
  EXPECT_EQ(c, 18101u);
  EXPECT_EQ(l, 16384u);
  EXPECT_EQ(r, 16384u);
  l = r = 0x8000;
  CentreExtract6(45, 0, &l, &r, &c);  // outside the front sector: nothing moves
  EXPECT_EQ(c, 0u);
  EXPECT_EQ(l, 0x8000u);

  // Measured on a six-channel voice bus: the centre carries 18101 / 65536 of
  // the source, 32 samples late; left and right keep a quarter.
  StoreWord(settings->VoiceEffectsEnable, 0);
  ctx->OutputChannels = 6;
  CFxMixBus* bus = MakeBus(44100, 6, kVoiceNode44k);
  FakeVoicePort port(44100, 1, 400.0, 10000.0);
  IMixInput3D* input = Connect3D(bus, port, 6);
  EXPECT_EQ(input3D->OutputChannels(), 6u);
  input->SetSpatialParams(0, 0, 0, 0, 0x8000, 0x8000, 0x10000, 0);
  const auto out = Render(bus, 60);
  EXPECT_NEAR(LevelDb(out[kC], 400, 44100, 10000.0), Db(18101.0 / 65536), 0.001);
  EXPECT_NEAR(LevelDb(out[kL], 400, 44100, 10000.0), Db(16384.0 / 65536), 0.001);
  EXPECT_NEAR(LevelDb(out[kR], 400, 44100, 10000.0), Db(16384.0 / 65536), 0.001);
  EXPECT_NEAR(LagSamples(out[kL], out[kC], 400, 44100), 32.0, 0.01);
  EXPECT_LT(ktest::Peak(Tail(out[5], 0)), 1e-6);  // LFE stays silent
}

TEST_F(MixInputTest, EightChannelsSendASourceBehindToTheBackPair) {
  StoreWord(settings->VoiceEffectsEnable, 0);
  ctx->OutputChannels = 8;
  CFxMixBus* bus = MakeBus(44100, 8, kVoiceNode44k);
  FakeVoicePort port(44100, 1, 400.0, 10000.0);
  IMixInput3D* input = Connect3D(bus, port, 7);
  EXPECT_EQ(input3D->OutputChannels(), 8u);
  // Azimuth 150: k = 180 - 150 = 30, T1[30] = 27554, T2[30] = 11585; elevation
  // 0: T1[0] = 55109, T2[0] = 46341. Rear weight 1.0, gains 0x8000 each side.
  input->SetSpatialParams(150, 0, 0, 0, 0x8000, 0x8000, 0, 0x10000);
  const double back = static_cast<double>(((((32768ull * 27554) >> 16) * 55109) >> 17) >> 1);
  const double side = static_cast<double>(((65536ull - ((11585ull * 46341) >> 16)) * 32768) >> 16);
  const auto out = Render(bus, 60);
  EXPECT_NEAR(LevelDb(out[kLb], 400, 44100, 10000.0), Db(back / 65536), 0.001);
  EXPECT_NEAR(LevelDb(out[kRb], 400, 44100, 10000.0), Db(back / 65536), 0.001);
  EXPECT_NEAR(LevelDb(out[kLs], 400, 44100, 10000.0), Db(side / 65536), 0.001);
  EXPECT_NEAR(LevelDb(out[kRs], 400, 44100, 10000.0), Db(side / 65536), 0.001);
  EXPECT_EQ(out[kLb], out[kRb]);
  EXPECT_LT(ktest::Peak(out[kC]), 1e-6);
  EXPECT_LT(ktest::Peak(out[kL]), 1e-6);
  // The back feed is the source 32 samples late, the side pair on time.
  EXPECT_NEAR(LagSamples(out[kLs], out[kLb], 400, 44100), 32.0, 0.01);
}

TEST_F(MixInputTest, PassesKeep2DAnd3DInputsApart) {
  StoreWord(settings->VoiceEffectsEnable, 0);
  CFxMixBus* voices = MakeBus(44100, 2, kVoiceNode44k);
  FakeVoicePort flat(44100, 1, 0.0, 1000.0);
  Connect(voices, flat, 44100, 1);  // a 2D input on a bus that runs only the 3D pass
  Render(voices, 2);
  EXPECT_EQ(flat.renderCalls, 0u);
  CFxMixBus* main = MakeBus(44100, 2, kMainNode);
  FakeVoicePort spatial(44100, 1, 0.0, 1000.0);
  Connect3D(main, spatial, 2);  // a 3D input on a bus that runs only the 2D pass
  Render(main, 2);
  EXPECT_EQ(spatial.renderCalls, 0u);
}

// ---- Stream control ------------------------------------------------------------------------

TEST_F(MixInputTest, StopSilencesAndPlayResumes) {
  CFxMixBus* bus = MakeBus(48000, 2, kStereoNode, &sink);
  FakeVoicePort port(48000, 2, 0.0, 1000.0);
  IVoiceControl* input = Connect(bus, port, 48000, 2);
  void* object = nullptr;
  ASSERT_EQ(input->QueryInterface(IID_IMixInput3D, &object), S_OK);
  static_cast<IMixInput3D*>(object)->Release();
  ASSERT_EQ(input->QueryInterface(IID_IStreamControl, &object), S_OK);
  EXPECT_EQ(object, static_cast<void*>(input));
  input->Release();
  EXPECT_EQ(input->QueryInterface(IID_IStreamSource, &object), E_NOINTERFACE);

  EXPECT_EQ(Render(bus, 1)[kL][5], 1000.0);
  EXPECT_EQ(input->Stop(), S_OK);
  const ULONG rendered = port.renderCalls;
  EXPECT_EQ(Render(bus, 1)[kL][5], 0.0);
  EXPECT_EQ(port.renderCalls, rendered);
  EXPECT_EQ(input->Play(), S_OK);
  EXPECT_EQ(Render(bus, 1)[kL][5], 1000.0);
  // Position comes from the bus's sink; the idle word is the caller's.
  sink.position = 777;
  ULONG position = 0;
  EXPECT_EQ(input->GetPosition(&position), S_OK);
  EXPECT_EQ(position, 777u);
  EXPECT_EQ(input->IsConnected(0), 1);
  EXPECT_EQ(input->MarkIdle(), STATUS_SUCCESS);
  EXPECT_EQ(static_cast<CFxMixInput*>(input)->Idle(), 1);
  mixtest::FakeSink released;
  released.AddRef();
  EXPECT_EQ(input->ClearIdle(&released), S_OK);
  EXPECT_EQ(released.refs, 0u);
  EXPECT_EQ(static_cast<CFxMixInput*>(input)->Idle(), 0);
}

}  // namespace
