// The upmix node in the engine's graph: a stereo voice mixed on the stereo
// bus comes out of the render stream widened to 5.1 and 7.1 by the fixed
// matrix, the matrix decoder and the filter-bank upmixer, measured on the
// device's interleaved PCM.
#include <gtest/gtest.h>

#include <ksim/files.h>

#include <cmath>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "driver/engine/upmix_node.h"
#include "driver/engine/wdm_driver_context.h"
#include "tests/driver/engine/engine_fakes.h"
#include "tests/driver/engine/voice_engine_fixture.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/signal_meters.h"

namespace {

using enginefakes::FakeRenderObject;
using enginefakes::FakeVoiceReader;
using enginefakes::PcmFormat;
using enginefakes::RecordingEngineHost;
using enginefakes::VoiceEngineTest;

constexpr ULONG kEngineRate = 48000;
constexpr double kEngineToneHz = 1000;
// Device order of the output channels (the default channel map).
enum OutChannel : ULONG { OutL = 0, OutR, OutC, OutLfe, OutLs, OutRs, OutLb, OutRb };

struct Layout {
  ULONG speakerConfig;
  ULONG channels;
};

class UpmixNodeEngineTest : public VoiceEngineTest, public testing::WithParamInterface<Layout> {
 protected:
  UpmixNodeEngineTest() : VoiceEngineTest(1) {}

  // Speaker configuration 6 (5.1) or 7 (7.1); a stereo voice with the tone at
  // `left` and `right` of full scale on its two channels, playing.
  void Start(ULONG speakerConfig, ULONG channels, double left, double right) {
    ASSERT_EQ(engine->SetOutputChannels(channels), S_OK);
    ASSERT_EQ(engine->Initialize(kEngineRate, speakerConfig, 0), S_OK);
    ASSERT_NE(ctx->StereoUpmix, nullptr);
    reader = std::make_unique<FakeVoiceReader>(PcmFormat(kEngineRate, 2, 16), kEngineToneHz, left);
    reader->amplitude[1] = right;
    ASSERT_EQ(engine->CreateBuffer(&voice, reader.get(), &reader->format, 0, 0, nullptr), S_OK);
    ASSERT_NE(voice, nullptr);
    ASSERT_EQ(voice->Play(), S_OK);
  }

  void Run(ULONG ticks) {
    for (ULONG t = 0; t < ticks; ++t) {
      EXPECT_EQ(engine->Service(), S_OK);
      if (FakeRenderObject* out = host.Output()) out->Consume(kEngineRate / 500);
    }
  }

  // Tone level in dB (re full scale) of every output channel over the last 0.2 s of a 1 s run.
  std::vector<double> Levels() {
    Run(500);
    FakeRenderObject* out = host.Output();
    std::vector<double> levels;
    for (ULONG c = 0; c < out->format.Channels; ++c) {
      const std::vector<double> x = out->PlayedChannel16(c);
      EXPECT_GT(x.size(), 40000u);
      const std::span<const double> tail(x.data() + x.size() - 9600, 9600);
      levels.push_back(ktest::ToneLevelDb(tail, kEngineToneHz, kEngineRate, 32767.0));
    }
    return levels;
  }
};

TEST_P(UpmixNodeEngineTest, FixedMatrixWidensAStereoVoice) {
  // Default upmix record (1, 7, 3): front 0.5976, centre 0.5345, surround 0.50056.
  const ULONG config = GetParam().speakerConfig, channels = GetParam().channels;
  {
    Start(config, channels, 0.5, 0.0);
    const std::vector<double> lv = Levels();
    const double front = lv[OutL];
    EXPECT_NEAR(front, 20 * std::log10(0.5 * 0.5976), 0.05);
    EXPECT_NEAR(lv[OutC] - front, 20 * std::log10(0.5345 / 0.5976), 0.05);
    EXPECT_NEAR(lv[OutLs] - front, 20 * std::log10(0.50056 / 0.5976), 0.05);
    for (ULONG c : {OutR, OutLfe, OutRs}) EXPECT_LT(lv[c], front - 60.0) << c;
    if (channels == 8) {
      // 7.1: the back pair repeats the side pair.
      EXPECT_NEAR(lv[OutLb], lv[OutLs], 0.05);
      EXPECT_LT(lv[OutRb], front - 60.0);
    }
  }
}

TEST_P(UpmixNodeEngineTest, MatrixDecoderPutsInPhaseMaterialOnTheCentre) {
  const ULONG config = GetParam().speakerConfig, channels = GetParam().channels;
  {
    IEngineMatrixDecoder* decoder = nullptr;
    ASSERT_EQ(engine->QueryInterface(IID_IEngineMatrixDecoder, reinterpret_cast<void**>(&decoder)), S_OK);
    LONG record[5] = {1, 3, 7, 3, 0};
    ASSERT_EQ(decoder->SetParams(record), S_OK);
    decoder->Release();
    Start(config, channels, 0.4, 0.4);
    const std::vector<double> lv = Levels();
    ASSERT_NE(ctx->StereoUpmix->Decoder(), nullptr);
    EXPECT_NEAR(lv[OutC], 20 * std::log10(0.4), 0.5);
    for (ULONG c : {OutL, OutR, OutLs, OutRs}) EXPECT_LT(lv[c], lv[OutC] - 12.0) << c;
  }
}

TEST_P(UpmixNodeEngineTest, DecoderBoostRaisesTheDecodedOutputByThreeDecibels) {
  // The settings' boost flag scales the decoder's output by 46286 / 32768.
  const ULONG config = GetParam().speakerConfig, channels = GetParam().channels;
  IEngineMatrixDecoder* decoder = nullptr;
  ASSERT_EQ(engine->QueryInterface(IID_IEngineMatrixDecoder, reinterpret_cast<void**>(&decoder)), S_OK);
  LONG record[5] = {1, 3, 7, 3, 0};
  ASSERT_EQ(decoder->SetParams(record), S_OK);
  decoder->Release();
  StoreWord(ctx->Settings->DecoderBoost, 1);
  Start(config, channels, 0.2, 0.2);
  const std::vector<double> lv = Levels();
  ASSERT_NE(ctx->StereoUpmix->Decoder(), nullptr);
  EXPECT_NEAR(lv[OutC], 20 * std::log10(0.2 * 46286.0 / 32768.0), 0.5);
  for (ULONG c : {OutL, OutR, OutLs, OutRs}) EXPECT_LT(lv[c], lv[OutC] - 12.0) << c;
}

TEST_P(UpmixNodeEngineTest, FilterBankUpmixerPutsInPhaseMaterialOnTheCentre) {
  const ULONG config = GetParam().speakerConfig, channels = GetParam().channels;
  {
    IEngineFilterBankUpmixer* fbu = nullptr;
    ASSERT_EQ(engine->QueryInterface(IID_IEngineFilterBankUpmixer, reinterpret_cast<void**>(&fbu)), S_OK);
    const FilterBankUpmixerRecord record{1, 1, 1.0f, 7};
    ASSERT_EQ(fbu->SetParams(&record), S_OK);
    fbu->Release();
    Start(config, channels, 0.4, 0.4);
    const std::vector<double> lv = Levels();
    ASSERT_NE(ctx->StereoUpmix->FilterBank(), nullptr);
    EXPECT_NEAR(lv[OutC], 20 * std::log10(0.4) + 3.01, 1.0);  // both channels summed into the centre
    for (ULONG c : {OutL, OutR, OutLs, OutRs}) EXPECT_LT(lv[c], lv[OutC] - 12.0) << c;
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, UpmixNodeEngineTest, testing::Values(Layout{6, 6}, Layout{7, 8}),
                         [](const testing::TestParamInfo<Layout>& info) {
                           return info.param.channels == 6 ? std::string("FiveOne") : std::string("SevenOne");
                         });

}  // namespace
