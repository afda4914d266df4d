// The high-rate voice path: at a 96 kHz stream rate a stereo 96 kHz voice is
// mixed on the high-rate bus and reaches the device through the render
// stream's tap after its rate step, measured on the device's PCM.
#include <gtest/gtest.h>

#include <ksim/files.h>

#include <cmath>
#include <memory>
#include <span>
#include <vector>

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

constexpr ULONG kStreamRate = 96000;
constexpr ULONG kTapBlock = 256;  // one processing block of 128 frames after the 2x step
constexpr double kTapToneHz = 1000;
constexpr double kTapAmplitude = 0.25;

class HighRateTapTest : public VoiceEngineTest {
 protected:
  HighRateTapTest() : VoiceEngineTest(0) {}
};

// The tap's node runs at the output rate, so each pull covers the whole
// stepped block: a tap that took only the processing block's 128 frames
// would leave the second half of every 256-frame block without the voice.
TEST_F(HighRateTapTest, VoiceOnTheHighRateBusFillsEveryOutputFrame) {
  ASSERT_EQ(engine->SetHighRateVoicePath(1), S_OK);
  ASSERT_EQ(engine->Initialize(kStreamRate, 4, 0), S_OK);
  ASSERT_NE(ctx->HighRateNode, nullptr);
  reader = std::make_unique<FakeVoiceReader>(PcmFormat(kStreamRate, 2, 16), kTapToneHz, kTapAmplitude);
  ASSERT_EQ(engine->CreateBuffer(&voice, reader.get(), &reader->format, 0, 0, nullptr), S_OK);
  ASSERT_EQ(voice->Play(), S_OK);
  for (ULONG t = 0; t < 500; ++t) {
    ASSERT_EQ(engine->Service(), S_OK);
    if (FakeRenderObject* out = host.Output()) out->Consume(kStreamRate / 500);
  }
  FakeRenderObject* out = host.Output();
  ASSERT_NE(out, nullptr);
  const std::vector<double> left = out->PlayedChannel16(0);
  ASSERT_GT(left.size(), 40u * kTapBlock);
  // The last 0.2 s, whole blocks from a block boundary of the device stream.
  const size_t blocks = 19200 / kTapBlock;
  const size_t start = (left.size() / kTapBlock - blocks) * kTapBlock;
  const std::span<const double> tail(left.data() + start, blocks * kTapBlock);
  EXPECT_NEAR(ktest::ToneLevelDb(tail, kTapToneHz, kStreamRate, 32767.0), 20 * std::log10(kTapAmplitude), 0.5);
  // Both halves of every block carry the tone at the same power.
  double first = 0, second = 0;
  for (size_t b = 0; b < blocks; ++b) {
    for (size_t i = 0; i < kTapBlock / 2; ++i) {
      first += tail[b * kTapBlock + i] * tail[b * kTapBlock + i];
      second += tail[b * kTapBlock + kTapBlock / 2 + i] * tail[b * kTapBlock + kTapBlock / 2 + i];
    }
  }
  ASSERT_GT(first, 0.0);
  EXPECT_NEAR(second / first, 1.0, 0.05);
}

}  // namespace
