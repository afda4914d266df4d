// Feature interfaces ending in the effects engine of the real driver: each
// setter is called through the SDK and the result is read from the engine's
// own state (or the voice processor's, or the voice-effect component's), or
// heard at the device. A driver that only mirrored the value would pass the
// request-trace tests but fail these.
#include <gtest/gtest.h>
#include <ksim/clock.h>
#include <ksim/usb_family_profiles.h>
#include <ksim/usb_vendor_family_profiles.h>
#include <pcsim/ks_client.h>

#include <chrono>
#include <cmath>

#include "driver/core/capture_effects_host.h"
#include "driver/core/wave_miniport.h"
#include "driver/engine/engine_settings.h"
#include "driver/engine/voice_effect.h"
#include "driver/engine/wdm_driver_context.h"
#include "driver/voice/voice_processor.h"
#include "sdk/core/kv_tone_room.h"
#include "sdk/core/kv_virtualizers.h"
#include "sdk/core/kv_voice_karaoke.h"
#include "tests/sdk/core/feature_fixture.h"
#include "tests/support/signal_generators.h"
#include "tests/support/signal_meters.h"
#include "tools/kestrel-sim/capture_job.h"
#include "tools/kestrel-sim/render_job.h"
#include "tools/kestrel-sim/render_pin.h"
#include "tools/kestrel-sim/sim_settings.h"

namespace {

constexpr double kRate = 48000;
// The bass curve in 16.16 dB, as the bass switch writes it over the equalizer.
constexpr LONG kBassCurve[10] = {-786420, 0, 786420, 0, 0, 0, 0, 0, 0, 0};

// A feature test on a chosen device, with the engine's state at hand.
class EngineStateTest : public sdktest::FeatureTest {
 protected:
  const kestrel::sim::FamilyChoice& Family() override { return family_ != nullptr ? *family_ : FeatureTest::Family(); }
  CWdmDriverContext* Engine() { return CWdmDriverContext::FromInterface(machine_.Miniport()->Engine()); }
  CEngineSettings& Settings() { return *Engine()->Settings; }

  const kestrel::sim::FamilyChoice* family_ = nullptr;
};

// ---- On the R307 -------------------------------------------------------------------------------

TEST_F(EngineStateTest, TheBassCurveIsTheEnginesEqualizer) {
  auto* eq = Feature<IKvEqualizer>("IKvEqualizer");
  auto* bass = Feature<IKvBass>("IKvBass");
  ASSERT_TRUE(eq && bass);
  ASSERT_EQ(eq->SetEQMode(4), S_OK);
  ASSERT_EQ(eq->SetEQEnable(0), S_OK);
  ASSERT_EQ(bass->SetBassEnable(1), S_OK);
  CEngineSettings& s = Settings();
  EXPECT_EQ(LoadWord(s.EqEnable), 1) << "the bass switch turns the engine's equalizer on";
  for (ULONG channel = 0; channel < kEqChannels; ++channel) {
    for (ULONG band = 0; band < kEqBands; ++band) {
      EXPECT_EQ(LoadWord(s.EqBandGains[channel][band]), kBassCurve[band]) << "channel " << channel << " band " << band;
    }
  }
  ASSERT_EQ(bass->SetBassEnable(0), S_OK);
  EXPECT_EQ(LoadWord(s.EqEnable), 0);
  EXPECT_EQ(LoadWord(s.EqBandGains[0][2]), kBassCurve[2]) << "off leaves the curve in place";
}

TEST_F(EngineStateTest, KaraokeKeyShiftAndVocalCancelReachTheEngine) {
  auto* k = Feature<IKvKaraoke>("IKvKaraoke");
  ASSERT_NE(k, nullptr);
  CEngineSettings& s = Settings();
  ASSERT_EQ(k->SetKaraokeEnable(1), S_OK);
  EXPECT_EQ(LoadWord(s.KaraokeEnable), 1);
  ASSERT_EQ(k->SetKeyShiftEnable(1), S_OK);
  EXPECT_EQ(LoadWord(s.KeyShiftEnable), 1);
  for (int level : {-5, 0, 7}) {
    ASSERT_EQ(k->SetKeyShiftLevel(level), S_OK);
    EXPECT_EQ(LoadWord(s.KeyShiftLevel), level);
  }
  ASSERT_EQ(k->SetVocalCancelEnable(1), S_OK);
  ASSERT_EQ(k->SetVocalCancelLevel(80), S_OK);
  EXPECT_EQ(LoadWord(s.VocalCancelEnable), 1);
  EXPECT_EQ(LoadWord(s.VocalCancelLevel), 80);
  // The karaoke switch's high byte is not part of the switch.
  ASSERT_EQ(k->SetKaraokeEnable(0x100), S_OK);
  EXPECT_EQ(LoadWord(s.KaraokeEnable), 0);
}

// A 100 ms burst and what follows it at the device: the room effect leaves a
// tail after the burst, off leaves silence.
TEST_F(EngineStateTest, TheRoomEffectLeavesATailAtTheDevice) {
  auto* room = Feature<IKvRoomEffect>("IKvRoomEffect");
  ASSERT_NE(room, nullptr);
  auto tail = [&] {
    std::string error;
    auto client = kestrel::sim::OpenRenderClient(machine_, 2, 48000, &error);
    EXPECT_TRUE(client) << error;
    if (!client) return 0.0;
    const size_t burst = static_cast<size_t>(0.1 * kRate), total = static_cast<size_t>(0.6 * kRate);
    const ktest::Signal tone = ktest::Sine(1000, kRate, burst, 0.5);
    std::vector<uint8_t> pcm;
    for (size_t i = 0; i < total; ++i) {
      const auto v = static_cast<int16_t>(i < burst ? std::lround(tone[i] * 32767) : 0);
      for (int c = 0; c < 2; ++c) pcm.insert(pcm.end(), {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>((v >> 8) & 0xFF)});
    }
    client->SetSource(pcsim::BufferSource(pcm, false));
    machine_.Device().ClearOut(0x01);
    EXPECT_EQ(client->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    ksim::Advance(std::chrono::milliseconds(650));
    client->SetState(KSSTATE_STOP);
    client.reset();
    const ksim::usb::OutRecord& record = machine_.Device().Out(0x01);
    const auto count = static_cast<uint16_t>(record.slots.size());
    const ktest::WavAudio out = kestrel::sim::DecodeRecord(record, kestrel::sim::DeviceChannels(count));
    // Where the burst ends at the device, then 50..250 ms after it.
    size_t last = 0;
    for (size_t n = 0; n < out.Frames(); ++n) {
      if (std::fabs(out.samples[n * count]) > 0.25) last = n;
    }
    std::vector<double> after;
    for (size_t n = last + static_cast<size_t>(0.05 * kRate); n < last + static_cast<size_t>(0.25 * kRate) && n < out.Frames(); ++n) {
      after.push_back(out.samples[n * count]);
    }
    EXPECT_GT(last, 0u) << "the burst reached the device";
    return ktest::AmplitudeToDb(ktest::Rms(after));
  };
  ASSERT_EQ(room->SetRoomEnvironment(5), S_OK);
  ASSERT_EQ(room->SetRoomEffectEnable(1), S_OK);
  const double on = tail();
  ASSERT_EQ(room->SetRoomEffectEnable(0), S_OK);
  int enabled = -1;
  ASSERT_EQ(room->GetRoomEffectEnable(&enabled), S_OK);
  EXPECT_EQ(enabled, 0);
  const double off = tail();
  EXPECT_GT(on, -60.0) << "the room's tail";
  EXPECT_LT(off, -90.0) << "nothing after the burst";
}

}  // namespace
