// The render effect chain: each switch changes the output the way its stage
// must (measured on the written PCM), the rate steps, and the warm-up and
// fade rules of the switchable stages (with module and SFX doubles that apply
// a known operation).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <span>
#include <string>
#include <vector>

#include "driver/effects/sfx/sfx_root.h"
#include "driver/engine/effect_modules.h"
#include "driver/engine/engine_effect_objects.h"
#include "tests/driver/engine/render_stream_test_support.h"
#include "tests/support/signal_meters.h"
#include "tests/support/spectrum.h"
#include "tools/coeffile/coefficient_file_writer.h"

namespace {

using rstest::RenderStreamTest;

double ToneAt(const std::vector<double>& x, size_t skip, double f, double rate) {
  return ktest::MeasureTone(std::vector<double>(x.begin() + static_cast<long>(skip), x.end()), f, rate).amplitude;
}

// ---- Vocal cancel and glue --------------------------------------------------------------------

TEST_F(RenderStreamTest, VocalCancelRemovesWhatLeftAndRightShareAndSilencesTheCentre) {
  StoreWord(settings->BassManagerBypass, 1);
  // The same tone in L and R ("the voice"), an extra tone only in L, and the centre.
  node.signal = [](ULONG plane, ULONG64 n) {
    const double voice = 6000 * std::sin(2 * M_PI * 1000.0 * n / 48000.0);
    const double side = 3000 * std::sin(2 * M_PI * 3000.0 * n / 48000.0);
    if (plane == 0) return static_cast<float>(voice + side);
    if (plane == 1) return static_cast<float>(voice);
    if (plane == 4) return static_cast<float>(voice);
    return 0.0f;
  };
  StoreWord(settings->KaraokeEnable, 1);
  StoreWord(settings->VocalCancelEnable, 1);
  for (LONG level : {0, 100}) {
    SCOPED_TRACE(level);
    StoreWord(settings->VocalCancelLevel, level);
    MakeStream(7);
    const auto out = Render(8);
    const double voiceL = ToneAt(out[0], 256, 1000, 48000);
    const double voiceR = ToneAt(out[1], 256, 1000, 48000);
    const double centre = ToneAt(out[2], 256, 1000, 48000);
    if (level == 0) {
      EXPECT_NEAR(voiceL, 6000, 10);
      EXPECT_NEAR(voiceR, 6000, 10);
      EXPECT_NEAR(centre, 6000, 10);
    } else {
      // Both sides become R - L: the shared voice cancels, the L-only tone stays (inverted).
      EXPECT_LT(voiceL, 5);
      EXPECT_LT(voiceR, 5);
      EXPECT_LT(centre, 5);
      EXPECT_NEAR(ToneAt(out[0], 256, 3000, 48000), 3000, 10);
      EXPECT_NEAR(ToneAt(out[1], 256, 3000, 48000), 3000, 10);
    }
  }
}

TEST_F(RenderStreamTest, LfeOffSilencesTheLfeSlotOnly) {
  StoreWord(settings->BassManagerBypass, 1);
  node.signal = rstest::Tones({4000, 0, 0, 0, 0, 4000}, 1000.0, 48000.0);
  StoreWord(settings->LfeOff, 1);
  MakeStream(6);
  const auto out = Render(6);
  EXPECT_LT(TailPeak(out[3], 0), 1.0);
  EXPECT_NEAR(ToneAt(out[0], 256, 1000, 48000), 4000, 10);
}

// ---- Rate steps ---------------------------------------------------------------------------------

TEST(RenderChainUpsample, ConstantGivesInputOnOddAndTwiceTheTapSumOnEvenSamples) {
  std::vector<float> plane(CRenderStream::kHistory + 128, 0.0f);
  std::vector<float> out(256);
  float* x = plane.data() + CRenderStream::kHistory;
  const float c = 1000.0f;
  for (int block = 0; block < 2; ++block) {
    std::fill(x, x + 128, c);
    CRenderStream::Upsample2x(x, out.data(), 128);
  }
  // Second block: the history is full of c too.
  for (int i = 0; i < 256; i += 2) {
    EXPECT_NEAR(out[i], 1.0000019 * c, 1e-3) << i;
    EXPECT_EQ(out[i + 1], c) << i;
  }
}

TEST(RenderChainUpsample, OddSamplesAreTheInputDelayedBy17AndTheFilterIsSymmetric) {
  std::vector<float> plane(CRenderStream::kHistory + 128, 0.0f);
  std::vector<float> out(256);
  float* x = plane.data() + CRenderStream::kHistory;
  x[0] = 1.0f;
  CRenderStream::Upsample2x(x, out.data(), 128);
  for (int j = 0; j < 128; ++j) EXPECT_EQ(out[2 * j + 1], j == 17 ? 1.0f : 0.0f) << j;
  // Even samples are the 36-tap half-band around the same centre: symmetric about 2*17+1.
  for (int j = 0; j <= 35; ++j) EXPECT_FLOAT_EQ(out[2 * j], out[2 * (35 - j)]) << j;
}

struct RateCase {
  ULONG rate;
  ULONG outputRate;
  ULONG framesPerBlocks;  // frames written over `blocks` blocks
  ULONG blocks;
  double tone;
};

class RenderChainRate : public RenderStreamTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(RenderChainRate, WrittenFramesFollowTheStepAndTheToneKeepsItsLevel) {
  const RateCase& c = GetParam();
  StoreWord(settings->BassManagerBypass, 1);
  node.signal = rstest::Tones({8000, 4000}, c.tone, c.rate);
  MakeStream(4, c.rate, c.outputRate, 8);
  const auto out = Render(c.blocks);
  EXPECT_EQ(out[0].size(), c.framesPerBlocks);
  const size_t skip = out[0].size() / 4;
  EXPECT_NEAR(ToneAt(out[0], skip, c.tone, c.outputRate), 8000, 8000 * 0.01);
  EXPECT_NEAR(ToneAt(out[1], skip, c.tone, c.outputRate), 4000, 4000 * 0.01);
}

INSTANTIATE_TEST_SUITE_P(Rates, RenderChainRate,
                         ::testing::Values(RateCase{48000, 48000, 128 * 8, 8, 1000},
                                           RateCase{48000, 96000, 256 * 8, 8, 1000},
                                           RateCase{44100, 88200, 256 * 8, 8, 1000},
                                           RateCase{48000, 192000, 512 * 8, 8, 1000},
                                           // 8000 Hz: the decimator's count, 64 frames per 3 blocks.
                                           RateCase{48000, 8000, 64 * 6, 18, 500}));

// ---- Output dynamics ----------------------------------------------------------------------------

TEST_F(RenderStreamTest, NothingAboveFullScaleLeavesTheLimiter) {
  StoreWord(settings->BassManagerBypass, 1);
  StoreWord(settings->OutputSampleFormat, kRenderFormatFloat);
  // Twice full scale on the fronts, with a +6 dB output gain on the left on top.
  node.signal = rstest::Tones({65536, 40000, 0, 0, 20000}, 440.0, 48000.0);
  LONG params[8] = {6 << 16, 0, 0, 0, 0, 0, 0, 0};
  settings->SetOutputParams(params);
  MakeStream(6);
  ASSERT_TRUE(stream->HasLimiter());
  std::vector<UCHAR> ring(6 * 4 * 512);
  double onsetPeak = 0;
  double peak = 0;
  double written = 0;
  for (int b = 0; b < 40; ++b) {
    ULONG offset = 0;
    ASSERT_EQ(stream->RenderBlock(ring.data(), static_cast<ULONG>(ring.size()), &offset), STATUS_SUCCESS);
    // The onset block ramps down from the old gain, so its first samples are
    // still over full scale; every later block is limited to it (within the
    // hair a ramp from the last block's gain leaves).
    for (ULONG k = 0; k < 6; ++k) {
      const float* plane = stream->OutputPlane(k);
      double& p = b == 0 ? onsetPeak : peak;
      for (ULONG i = 0; i < 128; ++i) p = std::max(p, std::fabs(static_cast<double>(plane[i])));
    }
    for (ULONG i = 0; i < offset; i += 4) written = std::max(written, std::fabs(rstest::DecodeSample(5, &ring[i])));
  }
  EXPECT_GT(onsetPeak, 32768.0);
  EXPECT_LE(peak, 32768.0 * 1.001);
  EXPECT_GT(peak, 32768.0 * 0.5);  // limited, not silenced
  EXPECT_LE(written, 32768.0);     // and the write saturates whatever reaches it, the onset included
}

TEST_F(RenderStreamTest, OutputGainsReachTheOutputThroughTheLimiter) {
  StoreWord(settings->BassManagerBypass, 1);
  node.signal = rstest::Tones({4000, 4000}, 1000.0, 48000.0);
  MakeStream(4);
  LONG params[8] = {-6 << 16, 6 << 16, 0, 0, 0, 0, 0, 0};
  settings->SetOutputParams(params);
  const auto out = Render(40);
  const size_t skip = out[0].size() - 2048;
  EXPECT_NEAR(ktest::AmplitudeToDb(ToneAt(out[0], skip, 1000, 48000) / 4000), -6.0, 0.2);
  EXPECT_NEAR(ktest::AmplitudeToDb(ToneAt(out[1], skip, 1000, 48000) / 4000), 6.0, 0.2);
}

TEST_F(RenderStreamTest, DitherTurnsASubLsbSignalIntoNoiseWithTheRightMean) {
  StoreWord(settings->BassManagerBypass, 1);
  node.signal = [](ULONG plane, ULONG64) { return plane == 0 ? 0.25f : 0.0f; };
  double mean[2];
  for (LONG dither : {0, 1}) {
    StoreWord(settings->DitherEnable, dither);
    MakeStream(4);
    const auto out = Render(32);
    mean[dither] = std::accumulate(out[0].begin(), out[0].end(), 0.0) / out[0].size();
  }
  EXPECT_EQ(mean[0], 0.0);          // plain rounding: 0.25 rounds to 0
  EXPECT_NEAR(mean[1], 0.25, 0.1);  // dithered: the level survives on average
}

// ---- Equalizer, pitch, bass ----------------------------------------------------------------------

TEST_F(RenderStreamTest, EqualizerCutsTheBandOfTheToneAndLeavesOthers) {
  StoreWord(settings->BassManagerBypass, 1);
  node.signal = rstest::Tones({8000, 8000}, 1000.0, 48000.0);
  IEngineEqualizer* eq = Query<IEngineEqualizer>(IID_IEngineEqualizer);
  ASSERT_NE(eq, nullptr);
  ASSERT_EQ(eq->SetEnable(1), S_OK);
  double level[2];
  for (int band : {0, 5}) {
    for (ULONG b = 0; b < kEqBands; ++b) eq->SetBandAllChannels(b, b == static_cast<ULONG>(band) ? -12 << 16 : 0);
    MakeStream(4);
    const auto out = Render(40);
    level[band == 0 ? 0 : 1] = ToneAt(out[0], out[0].size() - 2048, 1000, 48000);
  }
  EXPECT_NEAR(ktest::AmplitudeToDb(level[0] / 8000), 0.0, 0.5);  // a far band: 1 kHz untouched
  EXPECT_LT(ktest::AmplitudeToDb(level[1] / 8000), -3.0);        // its own band: cut
}

TEST_F(RenderStreamTest, KeyShiftOfAnOctaveDoublesTheToneFrequency) {
  StoreWord(settings->BassManagerBypass, 1);
  node.signal = rstest::Tones({8000, 8000}, 500.0, 48000.0);
  StoreWord(settings->KaraokeEnable, 1);
  StoreWord(settings->KeyShiftEnable, 1);
  StoreWord(settings->KeyShiftLevel, 12);
  MakeStream(4);
  ASSERT_TRUE(stream->PitchActive());
  const auto out = Render(80);
  const size_t skip = out[0].size() - 4096;
  EXPECT_GT(ToneAt(out[0], skip, 1000, 48000), 2000);
  EXPECT_LT(ToneAt(out[0], skip, 500, 48000), ToneAt(out[0], skip, 1000, 48000) / 10);
  // Switched off through the karaoke dirty word: the tone comes back unshifted.
  StoreWord(settings->KeyShiftEnable, 0);
  settings->MarkKaraokeDirty(kKaraokeDirtyKeyShiftEnable);
  const auto after = Render(20);
  EXPECT_FALSE(stream->PitchActive());
  EXPECT_NEAR(ToneAt(after[0], after[0].size() - 2048, 500, 48000), 8000, 80);
}

TEST_F(RenderStreamTest, KeyShiftLevelChangesReachTheRunningShifter) {
  // The level word arrives through the karaoke dirty word while the stream
  // plays; the tone's spectral peak moves by 2^(s/12).
  StoreWord(settings->BassManagerBypass, 1);
  constexpr double kHz = 500.0;
  node.signal = rstest::Tones({8000, 8000}, kHz, 48000.0);
  StoreWord(settings->KaraokeEnable, 1);
  StoreWord(settings->KeyShiftEnable, 1);
  StoreWord(settings->KeyShiftLevel, 0);
  MakeStream(4);
  ASSERT_TRUE(stream->PitchActive());
  Render(20);
  for (LONG semitones : {7, -5, -12}) {
    SCOPED_TRACE(std::to_string(semitones) + " semitones");
    StoreWord(settings->KeyShiftLevel, semitones);
    settings->MarkKaraokeDirty(kKaraokeDirtyKeyShiftLevel);
    const auto out = Render(120);
    const std::span<const double> tail(out[0].data() + out[0].size() - 8192, 8192);
    const ktest::SpectralPeak peak = ktest::LargestPeak(ktest::MagnitudeSpectrum(tail, 48000.0));
    EXPECT_NEAR(peak.frequencyHz / (kHz * std::pow(2.0, semitones / 12.0)), 1.0, 0.005);
    EXPECT_GT(peak.amplitude, 2000.0);
  }
}

TEST_F(RenderStreamTest, BassManagerBypassDecidesWhetherBassReachesTheLfe) {
  // 5.1 with small surrounds: a 40 Hz tone on Ls belongs on the LFE with the bass manager.
  node.signal = rstest::Tones({0, 0, 8000}, 40.0, 48000.0);
  StoreWord(settings->BassEnable, 1);
  settings->MarkBassDirty(kBassDirtyEnables);
  double lfe[2];
  for (LONG bypass : {1, 0}) {
    StoreWord(settings->BassManagerBypass, bypass);
    MakeStream(6);
    ASSERT_TRUE(stream->HasBassManager());
    const auto out = Render(120);
    lfe[bypass] = ToneAt(out[3], out[3].size() - 8192, 40, 48000);
  }
  EXPECT_LT(lfe[1], 1.0);
  EXPECT_GT(lfe[0], 1000.0);
}

// ---- Virtualizers ----------------------------------------------------------------------------------

TEST_F(RenderStreamTest, HeadphoneVirtualizersSpreadOneSideToBothEars) {
  // A tone on the left surround only: the plain fold puts it in the left ear
  // only; a virtualizer places it with both ears.
  node.signal = rstest::Tones({0, 0, 8000}, 1000.0, 48000.0);
  StoreWord(settings->BassManagerBypass, 1);
  const auto rightEar = [&]() {
    MakeStream(1);
    const auto out = Render(40);
    return ToneAt(out[1], out[1].size() - 2048, 1000, 48000);
  };
  EXPECT_LT(rightEar(), 1.0);

  StoreWord(settings->HeadphoneV2Enable, 1);
  const double v2 = rightEar();
  EXPECT_TRUE(stream->HasHeadphoneV2());
  EXPECT_GT(v2, 200.0);
  StoreWord(settings->HeadphoneV2Enable, 0);

  IEngine3DHeadphone* hp3d = Query<IEngine3DHeadphone>(IID_IEngine3DHeadphone);
  ASSERT_NE(hp3d, nullptr);
  ASSERT_EQ(hp3d->Enable(1), S_OK);
  EXPECT_GT(rightEar(), 200.0);
  hp3d->Enable(0);
}

TEST_F(RenderStreamTest, FftVirtualizerIsAbsentWithoutCoefficientsAndTheChainStillPlays) {
  node.signal = rstest::Tones({8000, 8000}, 1000.0, 48000.0);
  StoreWord(settings->BassManagerBypass, 1);
  StoreWord(settings->HeadphoneVirtualizerEnable, 1);
  MakeStream(1);
  EXPECT_FALSE(stream->HasFftVirtualizer());
  EXPECT_EQ(stream->EnableFftVirtualizer(1), 0);
  const auto out = Render(8);
  EXPECT_GT(ToneAt(out[0], 256, 1000, 48000), 1000);
}

// The routing stages that the settings pick, each on a tone in one plane.
struct RoutingCase {
  const char* name;
  ULONG code;
  void (*prepare)(CEngineSettings* s);
  ULONG plane;
  std::vector<double> gain;  // expected tone gain per output slot
};

class RenderChainRouting : public RenderStreamTest, public ::testing::WithParamInterface<RoutingCase> {};

TEST_P(RenderChainRouting, TheChosenStageShapesTheOutput) {
  const RoutingCase& c = GetParam();
  StoreWord(settings->BassManagerBypass, 1);
  c.prepare(settings);
  std::vector<double> amplitude(8, 0.0);
  amplitude[c.plane] = 8000.0;
  node.signal = rstest::Tones(amplitude, 1000.0, 48000.0);
  MakeStream(c.code);
  const auto out = Render(10);
  ASSERT_EQ(out.size(), c.gain.size());
  for (size_t k = 0; k < out.size(); ++k) EXPECT_NEAR(ToneAt(out[k], 512, 1000, 48000), 8000 * c.gain[k], 20) << k;
}

INSTANTIATE_TEST_SUITE_P(
    Stages, RenderChainRouting,
    ::testing::Values(
        // Headphones, not virtualizing, flag bit 3: the half-gain headphone mix.
        RoutingCase{"HeadphoneMix", 1, [](CEngineSettings* s) { StoreWord(s->VirtualizerFlags, 8); }, 0, {0.5, 0}},
        // A speaker virtualizer switched on without filter sets to run: the plain fold, no surround lost.
        RoutingCase{"VirtualizerUnavailable", 4, [](CEngineSettings* s) { StoreWord(s->VirtualSpeakerEnable, 1); }, 2,
                    {1.0, 0}},
        // Downmix on stereo speakers: the weighted fold spreads a surround over both sides.
        RoutingCase{"FoldDownWeighted", 4, [](CEngineSettings* s) { StoreWord(s->Downmix, 1); }, 2, {0.87096, 0.48978}},
        // Flag bit 0 with downmix: the matrix encode puts the centre in both at 0.265832.
        RoutingCase{"MatrixEncode",
                    4,
                    [](CEngineSettings* s) {
                      StoreWord(s->VirtualizerFlags, 1);
                      StoreWord(s->Downmix, 1);
                    },
                    4,
                    {0.265832, 0.265832}},
        // Speaker layout on 5.1: the left channel placed at 0 degrees plays from the centre speaker.
        RoutingCase{"SpeakerLayout",
                    6,
                    [](CEngineSettings* s) {
                      StoreWord(s->SpeakerAzimuth[0], 0.0f);
                      s->SetSpeakerLayoutEnable(1);
                    },
                    0,
                    {0, 0, 1, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<RoutingCase>& info) { return std::string(info.param.name); });

TEST_F(RenderStreamTest, SpeakerVirtualizerOnStereoSpeakersSpreadsOneSideToBothSpeakers) {
  node.signal = rstest::Tones({0, 0, 8000}, 1000.0, 48000.0);
  StoreWord(settings->BassManagerBypass, 1);
  StoreWord(settings->SpeakerConfig, 4);
  IEngine3DSpeaker* speaker3d = Query<IEngine3DSpeaker>(IID_IEngine3DSpeaker);
  ASSERT_NE(speaker3d, nullptr);
  ASSERT_EQ(speaker3d->Enable(1), S_OK);
  MakeStream(4);
  const auto out = Render(40);
  EXPECT_GT(ToneAt(out[1], out[1].size() - 2048, 1000, 48000), 200.0);
  speaker3d->Enable(0);
}

TEST_F(RenderStreamTest, FftVirtualizerWithCoefficientsPlacesOneSideAtBothEars) {
  // Our own filter sets in the coefficient-record layout; the test owns them.
  std::vector<std::vector<uint8_t>> records;
  for (const coeffile::FilterSet& set : coeffile::DesignFilterSets()) records.push_back(coeffile::EncodeFilterSet(set));
  UCHAR* table[13] = {};
  for (size_t i = 0; i < 13 && i < records.size(); ++i) table[i] = records[i].data();
  ctx->CoefficientTable = table;
  node.signal = rstest::Tones({0, 0, 8000}, 1000.0, 48000.0);
  StoreWord(settings->BassManagerBypass, 1);
  StoreWord(settings->HeadphoneVirtualizerEnable, 1);
  MakeStream(1);
  ASSERT_TRUE(stream->HasFftVirtualizer());
  const auto out = Render(40);
  EXPECT_GT(ToneAt(out[1], out[1].size() - 2048, 1000, 48000), 200.0);
  EXPECT_GT(ToneAt(out[0], out[0].size() - 2048, 1000, 48000), 200.0);
  DropStream();
  ctx->CoefficientTable = nullptr;
}

// Switching virtualizers mid-stream: the one the settings pick runs from the
// next block on, heard as soon as its own latency allows, and switched off
// it is gone from the next block.
TEST_F(RenderStreamTest, AVirtualizerSwitchedOnRunsFromTheNextBlockAndOffStopsAtOnce) {
  node.signal = rstest::Tones({8000, 0, 6000}, 250.0, 48000.0);
  StoreWord(settings->BassManagerBypass, 1);
  IEngine3DHeadphone* hp3d = Query<IEngine3DHeadphone>(IID_IEngine3DHeadphone);
  ASSERT_NE(hp3d, nullptr);
  ASSERT_EQ(hp3d->Enable(1), S_OK);
  StoreWord(settings->Headphone3DEnable, 0);
  MakeStream(1);
  const auto dry = Render(8);
  // Only a virtualizer feeds the right ear of a left-only source.
  EXPECT_LT(RenderStreamTest::TailPeak(dry[1], 0), 1.0);
  StoreWord(settings->Headphone3DEnable, 1);
  // Its own delay line holds the first 384 frames back; nothing else does.
  const auto on = Render(4);
  EXPECT_LT(RenderStreamTest::TailPeak(std::vector<double>(on[1].begin(), on[1].begin() + 384), 0), 1.0);
  EXPECT_GT(RenderStreamTest::TailPeak(on[1], 384), 2000.0);
  StoreWord(settings->Headphone3DEnable, 0);
  const auto off = Render(1);
  EXPECT_LT(RenderStreamTest::TailPeak(off[1], 0), 1.0);
  hp3d->Enable(0);
  DropStream();
}

// ---- Switchable stages: warm-up and fade ---------------------------------------------------------

// Modules that halve their planes, made through the engine's module table.
template <class Base>
class HalvingModule : public Base {
 public:
  void Halve(float* const* planes, ULONG channels, ULONG frames) {
    ++calls;
    lastChannels = channels;
    lastFrames = frames;
    for (ULONG k = 0; k < channels; ++k) {
      for (ULONG i = 0; i < frames; ++i) planes[k][i] *= 0.5f;
    }
  }
  static int calls;
  static ULONG lastChannels, lastFrames, madeRate;
  static int destroyed;
};
template <class Base>
int HalvingModule<Base>::calls = 0;
template <class Base>
ULONG HalvingModule<Base>::lastChannels = 0;
template <class Base>
ULONG HalvingModule<Base>::lastFrames = 0;
template <class Base>
ULONG HalvingModule<Base>::madeRate = 0;
template <class Base>
int HalvingModule<Base>::destroyed = 0;

class FakeLeveler final : public HalvingModule<CLoudnessLeveler> {
 public:
  void SetLevel(float v) override { level = v; }
  void SetMode(LONG m) override { mode = m; }
  float GetLevel() override { return level; }
  LONG GetMode() override { return mode; }
  int Init(ULONG, ULONG, ULONG, ULONG) override { return 1; }
  int Process(float* const*, ULONG, float* const* in, ULONG ch, ULONG frames) override {
    Halve(in, ch, frames);
    return 0;
  }
  void Destroy() override {
    ++destroyed;
    delete this;
  }
  float level = 0;
  LONG mode = 0;
};

class FakeEnhancer final : public HalvingModule<CBassEnhancer> {
 public:
  void SetStage(LONG v) override { p[0] = v; }
  void SetLevel(LONG v) override { p[1] = v; }
  void SetFrequency(LONG v) override { p[2] = v; }
  void SetLevelF(float) override {}
  void SetStageGain(float) override {}
  LONG GetStage() override { return p[0]; }
  LONG GetLevel() override { return p[1]; }
  LONG GetFrequency() override { return p[2]; }
  float GetLevelF() override { return 0; }
  int Init(ULONG, ULONG, ULONG, ULONG) override { return 1; }
  int Process(float* const*, ULONG, float* const* in, ULONG ch, ULONG frames) override {
    Halve(in, ch, frames);
    return 1;
  }
  void Destroy() override {
    ++destroyed;
    delete this;
  }
  LONG p[3] = {5, 150, 0};
};

int MakeLeveler(ULONG rate, ULONG, CLoudnessLeveler** out) {
  FakeLeveler::madeRate = rate;
  *out = new FakeLeveler();
  return 1;
}
int MakeEnhancer(ULONG rate, ULONG, CBassEnhancer** out) {
  FakeEnhancer::madeRate = rate;
  *out = new FakeEnhancer();
  return 1;
}

class RenderChainModules : public RenderStreamTest {
 protected:
  void SetUp() override {
    RenderStreamTest::SetUp();
    table = ctx->EffectModules();
    table.CreateLoudnessLeveler = MakeLeveler;
    table.CreateBassEnhancer = MakeEnhancer;
    ctx->UseEffectModules(&table);
    FakeLeveler::calls = FakeEnhancer::calls = 0;
    FakeLeveler::destroyed = FakeEnhancer::destroyed = 0;
    StoreWord(settings->BassManagerBypass, 1);
    // A constant per channel makes every block's level readable from one sample.
    node.signal = [](ULONG plane, ULONG64) { return plane == 0 ? 8000.0f : (plane == 1 ? 4000.0f : 0.0f); };
  }
  // Left output of each block at 96 kHz: its first and last odd sample,
  // which the 2x step takes unfiltered from the input 17 frames earlier
  // (input frames -17 and 110 of the block).
  std::vector<std::pair<double, double>> Blocks(ULONG blocks) {
    const auto out = Render(blocks);
    const size_t n = out[0].size() / blocks;
    std::vector<std::pair<double, double>> result;
    for (ULONG b = 0; b < blocks; ++b) result.push_back({out[0][b * n + 1], out[0][b * n + n - 1]});
    return result;
  }
  EngineEffectModules table{};
};

TEST_F(RenderChainModules, ModuleDPlaysDryForFourBlocksCrossesOverAndFadesBackWhenOff) {
  IEngineEffectModules* modules = Query<IEngineEffectModules>(IID_IEngineEffectModules);
  ASSERT_EQ(modules->SetModuleDEnable(1), S_OK);
  modules->SetModuleDParam2(7);
  MakeStream(4, 48000, 96000, 8);
  const auto on = Blocks(8);
  EXPECT_EQ(FakeEnhancer::madeRate, 48000u);  // made for the processing rate it runs at
  EXPECT_EQ(FakeEnhancer::lastFrames, 128u);
  EXPECT_EQ(FakeEnhancer::calls, 8);
  // Blocks 1..3 dry, block 4 crosses over (w = i / 128), then halved.
  for (int b = 1; b < 4; ++b) EXPECT_NEAR(on[b].second, 8000, 2) << b;
  EXPECT_NEAR(on[4].first, 8000, 2);
  EXPECT_NEAR(on[4].second, 8000 - 4000 * 110.0 / 128, 2);
  for (int b = 5; b < 8; ++b) EXPECT_NEAR(on[b].second, 4000, 2) << b;
  // Off: the next block fades from the extrapolated processed level (4000) to the dry one.
  modules->SetModuleDEnable(0);
  const auto off = Blocks(3);
  EXPECT_NEAR(off[0].first, 4000, 2);
  EXPECT_NEAR(off[0].second, 4000 + 4000 * 110.0 / 128, 2);
  EXPECT_NEAR(off[1].first, 4000 + 4000 * 111.0 / 128, 2);
  EXPECT_NEAR(off[1].second, 8000, 2);
  EXPECT_EQ(FakeEnhancer::calls, 8);
  DropStream();
  EXPECT_EQ(FakeEnhancer::destroyed, 1);
}

TEST_F(RenderChainModules, ModuleBPlaysTheLimitedDryForTwelveBlocksThenItsOwnOutput) {
  IEngineEffectModules* modules = Query<IEngineEffectModules>(IID_IEngineEffectModules);
  modules->SetModuleBLevel(70);
  ASSERT_EQ(modules->SetModuleBEnable(1), S_OK);
  MakeStream(4, 48000, 96000, 8);
  const auto on = Blocks(15);
  EXPECT_EQ(FakeLeveler::madeRate, 96000u);
  EXPECT_EQ(FakeLeveler::lastFrames, 256u);
  for (int b = 1; b < 12; ++b) EXPECT_NEAR(on[b].second, 8000, 2) << b;
  // The crossfade block runs at the output rate: w = i / 256.
  EXPECT_NEAR(on[12].first, 8000 - 4000 / 256.0, 2);
  EXPECT_NEAR(on[12].second, 8000 - 4000 * 255 / 256.0, 2);
  for (int b = 13; b < 15; ++b) EXPECT_NEAR(on[b].second, 4000, 2) << b;
  modules->SetModuleBEnable(0);
  const auto off = Blocks(2);
  EXPECT_NEAR(off[0].first, 4000 + 4000 / 256.0, 2);
  EXPECT_NEAR(off[0].second, 4000 + 4000 * 255 / 256.0, 2);
  EXPECT_NEAR(off[1].second, 8000, 2);
}

// ---- SFX ----------------------------------------------------------------------------------------

// A root double: L out = what it reads as the side-left plane (index 4); an
// idle one (busy being configured) leaves the planes and answers 0 frames.
struct FakeSfx {
  static ULONG Process(CSfxRoot*, float* const* planes, ULONG frames) {
    ++calls;
    if (idle) return 0;
    for (ULONG i = 0; i < frames; ++i) {
      planes[0][i] = planes[4][i];
      planes[1][i] = planes[5][i];
    }
    return frames;
  }
  static void Configure(CSfxRoot*, const EngineWaveFormatExtensible* format) { channels = format->Format.Channels; }
  // A root that keeps what it is given and answers it through its getters.
  template <int kWord>
  static void Set(CSfxRoot*, LONG value) {
    ++words;
    given[kWord] = value;
  }
  template <int kWord>
  static LONG Get(const CSfxRoot*) {
    return given[kWord];
  }
  static void Install(EngineEffectObjects& objects) {
    objects.SfxProcessInPlace = Process;
    objects.SfxConfigure = Configure;
    objects.SfxSetEnable = Set<0>;
    objects.SfxSetSpeakerOutput = Set<1>;
    objects.SfxIsSpeakerOutput = Get<1>;
    objects.SfxSetSpeakerMode = Set<2>;
    objects.SfxGetSpeakerMode = Get<2>;
    objects.SfxSetHeadphoneRoom = Set<3>;
    objects.SfxGetHeadphoneRoom = Get<3>;
    objects.SfxSetSpeakerParamA = Set<4>;
    objects.SfxGetSpeakerParamA = Get<4>;
    objects.SfxSetSpeakerParamB = Set<5>;
    objects.SfxGetSpeakerParamB = Get<5>;
    for (LONG& word : given) word = -1;
    idle = false;
  }
  static LONG given[6];
  static bool idle;
  static int words;
  static int calls;
  static int channels;
};
int FakeSfx::calls = 0;
bool FakeSfx::idle = false;
int FakeSfx::channels = 0;
int FakeSfx::words = 0;
LONG FakeSfx::given[6] = {};

TEST_F(RenderStreamTest, SfxRootReadsTheBackPairFoldedIntoTheSidesAfterItsWarmUp) {
  EngineEffectObjects objects = ctx->EffectObjects();
  FakeSfx::Install(objects);
  FakeSfx::words = 0;
  ctx->UseEffectObjects(&objects);
  FakeSfx::calls = 0;
  int dummy = 0;
  settings->SfxRoot.store(reinterpret_cast<CSfxRoot*>(&dummy));
  StoreWord(settings->SfxEnable, 1);
  StoreWord(settings->SfxReset, 0);
  StoreWord(settings->BassManagerBypass, 1);
  // Only the back-left plane carries sound.
  node.signal = [](ULONG plane, ULONG64) { return plane == 6 ? 1000.0f : 0.0f; };
  MakeStream(1);
  EXPECT_EQ(stream->Play(), STATUS_UNSUCCESSFUL);  // no sink, but the root is configured
  EXPECT_EQ(FakeSfx::channels, 2);                 // stereo output: a format the root takes
  const auto out = Render(14);
  EXPECT_EQ(FakeSfx::calls, 14);
  // Warm-up: the dry fold (Lb into L), then the root's output x 2^-15 x 62732.
  EXPECT_NEAR(out[0][128 * 5 + 10], 1000, 1);
  EXPECT_NEAR(out[0][128 * 13 + 10], 1000 * 62732.0 / 32768.0, 2);
  EXPECT_NEAR(out[1][128 * 13 + 10], 0, 1);
  // Speaker output, mode and the two speaker words go to the root once, not every block.
  EXPECT_EQ(FakeSfx::words, 4);
  // A block the root leaves untouched plays the dry fold, not the idle planes rescaled.
  FakeSfx::idle = true;
  const auto idle = Render(1);
  EXPECT_NEAR(idle[0][10], 1000, 1);
  EXPECT_NEAR(idle[1][10], 0, 1);
  settings->SfxRoot.store(nullptr);
  ctx->UseEffectObjects(nullptr);
}

// Switching SFX off: the first block of the plain fold fades in from the
// root's last output, extrapolated, once and linearly over the block.
TEST_F(RenderStreamTest, SfxSwitchedOffFadesOnceLinearlyIntoTheFold) {
  EngineEffectObjects objects = ctx->EffectObjects();
  FakeSfx::Install(objects);
  ctx->UseEffectObjects(&objects);
  int dummy = 0;
  settings->SfxRoot.store(reinterpret_cast<CSfxRoot*>(&dummy));
  StoreWord(settings->SfxEnable, 1);
  StoreWord(settings->SfxReset, 0);
  StoreWord(settings->BassManagerBypass, 1);
  // Constant planes: the root's output (the side plane) and the fold differ in level.
  node.signal = [](ULONG plane, ULONG64) { return plane == 0 ? 8000.0f : (plane == 2 ? 1000.0f : 0.0f); };
  MakeStream(1);
  const auto on = Render(16);  // past the warm-up and its crossover
  const double processed = on[0].back();
  StoreWord(settings->SfxEnable, 0);
  const auto off = Render(3);
  const double fold = off[0][2 * 128 + 64];
  ASSERT_GT(std::fabs(fold - processed), 2000.0);
  // The switch-off block runs straight from the processed level to the fold.
  for (size_t i : {0u, 32u, 64u, 96u, 127u}) {
    const double x = static_cast<double>(i) / 128.0;
    EXPECT_NEAR(off[0][i], (1.0 - x) * processed + x * fold, 2.0) << i;
  }
  EXPECT_NEAR(off[0][128 + 5], fold, 2.0);
  settings->SfxRoot.store(nullptr);
  ctx->UseEffectObjects(nullptr);
}

}  // namespace

TEST_F(RenderStreamTest, RealSfxRootVirtualizesHeadphoneOutputAfterItsWarmUp) {
  IEngineSfx* sfx = Query<IEngineSfx>(IID_IEngineSfx);
  ASSERT_NE(sfx, nullptr);
  StoreWord(settings->SpeakerConfig, 1);
  ASSERT_EQ(sfx->SetHeadphoneOutput(1), S_OK);
  ASSERT_EQ(sfx->Enable(1), S_OK) << "the SFX root is part of the driver";
  StoreWord(settings->BassManagerBypass, 1);
  node.signal = rstest::Tones({8000}, 1000.0, 48000.0);
  MakeStream(1);
  stream->Play();  // no sink yet, but the root gets the stream's stereo format
  const auto out = Render(40);
  // Dry warm-up: the left-only tone stays in the left ear.
  EXPECT_LT(
      ktest::MeasureTone(std::vector<double>(out[1].begin() + 128, out[1].begin() + 128 * 10), 1000, 48000).amplitude,
      1.0);
  // Processed: the virtualizer puts the source at both ears. (A root that
  // refused its format would leave the dry fold, the right ear silent.)
  const double left = ToneAt(out[0], out[0].size() - 2048, 1000, 48000);
  const double right = ToneAt(out[1], out[1].size() - 2048, 1000, 48000);
  EXPECT_GT(right, 100.0);
  EXPECT_GT(left, 800.0);
  sfx->Enable(0);
}

// The SFX switch sets the root's speaker output itself; the chain compares the
// settings with the root's own value, not with what it handed over last.
TEST_F(RenderStreamTest, SfxChainPutsBackTheSpeakerOutputTheSwitchChanged) {
  IEngineSfx* sfx = Query<IEngineSfx>(IID_IEngineSfx);
  ASSERT_NE(sfx, nullptr);
  StoreWord(settings->SpeakerConfig, 1);
  ASSERT_EQ(sfx->SetHeadphoneOutput(0), S_OK);
  ASSERT_EQ(sfx->Enable(1), S_OK);
  StoreWord(settings->BassManagerBypass, 1);
  MakeStream(1);
  Render(1);
  CSfxRoot* root = settings->SfxRoot.load();
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->IsSpeakerOutput(), 1);
  // Switched on again for headphones, then back to speakers before the next block.
  ASSERT_EQ(sfx->SetHeadphoneOutput(1), S_OK);
  ASSERT_EQ(sfx->Enable(1), S_OK);
  ASSERT_EQ(root->IsSpeakerOutput(), 0);
  ASSERT_EQ(sfx->SetHeadphoneOutput(0), S_OK);
  Render(1);
  EXPECT_EQ(root->IsSpeakerOutput(), 1);
  sfx->Enable(0);
}
