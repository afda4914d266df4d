// The render road end to end on the simulated machine: a program's PCM goes
// into the driver's render pin, through the effects engine with its chain
// passing the audio through, the render host, the USB stream and the pipe
// engine, and arrives in the device's slots.
#include <gtest/gtest.h>
#include <ks.h>
#include <ksim/clock.h>
#include <ksim/usb_device.h>
#include <pcsim/ks_client.h>

#include <chrono>
#include <cmath>
#include <random>

#include "driver/core/adapter_extension.h"
#include "driver/core/wave_miniport.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/signal_meters.h"
#include "tests/system/road_test_support.h"
#include "tools/kestrel-sim/channel_placement.h"
#include "tools/kestrel-sim/pcm_input.h"
#include "tools/kestrel-sim/render_job.h"
#include "tools/kestrel-sim/render_pin.h"
#include "tools/kestrel-sim/sim_machine.h"

namespace {

using systest::FindStart;

using kestrel::sim::FamilyChoice;
using kestrel::sim::FindFamily;
using kestrel::sim::SimMachine;

// Full-scale 16-bit noise (seeded), so any change of a sample shows.
ktest::WavAudio RenderNoise16(uint32_t rate, uint16_t channels, double seconds, uint32_t seed) {
  ktest::WavAudio audio;
  audio.sampleRate = rate;
  audio.channels = channels;
  audio.samples.resize(static_cast<size_t>(seconds * rate) * channels);
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> value(-20000, 20000);
  for (double& s : audio.samples) s = value(random) / 32768.0;
  return audio;
}

class RenderRoadTest : public ktest::MachineTest {
 protected:
  void Start(const std::string& family = "r307") {
    family_ = FindFamily(family);
    ASSERT_NE(family_, nullptr);
    std::string error;
    ASSERT_TRUE(machine_.Boot(&error)) << error;
    for (auto& [name, value] : settings_) machine_.SetSetting(name, value);
    ASSERT_TRUE(machine_.PlugAndStart(*family_, &error)) << error;
  }
  void TearDown() override {
    machine_.Shutdown();
    MachineTest::TearDown();
  }
  CWaveMiniport* Miniport() {
    return static_cast<CWaveMiniport*>(GetAdapterExtension(machine_.AdapterDevice())->MiniportPrivates[0]);
  }
  // Plays the audio and lets the road drain; the device's data decoded as the driver placed the channels.
  ktest::WavAudio Play(const ktest::WavAudio& input, double tailSeconds = 0.2) {
    std::string error;
    const double seconds = static_cast<double>(input.Frames()) / input.sampleRate + tailSeconds;
    ktest::WavAudio output = kestrel::sim::PlayAndDecode(machine_, input, seconds, &error);
    EXPECT_TRUE(error.empty()) << error;
    return output;
  }

  SimMachine machine_;
  const FamilyChoice* family_ = nullptr;
  std::vector<std::pair<std::u16string, uint32_t>> settings_;
};

class BitExactRoad : public RenderRoadTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(BitExactRoad, StereoSixteenBitArrivesBitExactAfterTheLatency) {
  const uint32_t rate = GetParam();
  settings_.push_back({u"OutputFormat", rate});
  settings_.push_back({u"SpDigitalOut", 0});  // PCM at the configured rate
  settings_.push_back({u"GlobalReverb", 28});  // reverb off: the chain passes the audio through
  Start();
  const ktest::WavAudio input = RenderNoise16(rate, 2, 0.5, rate);
  const ktest::WavAudio output = Play(input);
  ASSERT_EQ(output.sampleRate, rate) << "the device runs at the client's rate";
  const long start = FindStart(input, output, 64);
  ASSERT_GE(start, 0) << "the client's first frames never arrived unchanged";
  EXPECT_LT(start, static_cast<long>(rate / 10)) << "latency under 100 ms";
  ASSERT_GE(output.Frames(), start + input.Frames());
  size_t differing = 0;
  for (size_t i = 0; i < input.samples.size(); ++i) differing += output.samples[start * 2 + i] != input.samples[i];
  EXPECT_EQ(differing, 0u) << "every sample of the client arrives unchanged";
  ::testing::Test::RecordProperty("latency_frames", static_cast<int>(start));
}

INSTANTIATE_TEST_SUITE_P(Rates, BitExactRoad, ::testing::Values(44100u, 48000u));

TEST_F(RenderRoadTest, SevenOneClientLandsEveryChannelInItsSlot) {
  Start("r307");
  machine_.SetSpeakerConfiguration(7);  // 7.1 speakers
  const uint32_t rate = 48000;
  ktest::WavAudio input = kestrel::sim::BuiltInSignal(rate, 8, 0.5);
  const ktest::WavAudio output = Play(input);
  ASSERT_GT(output.Frames(), rate / 4);
  // Each channel carries its own tone at -12 dBFS and none of the others'.
  const size_t skip = rate / 10, length = rate / 4;
  for (uint16_t c = 0; c < 8; ++c) {
    std::vector<double> channel(length);
    for (size_t n = 0; n < length; ++n) channel[n] = output.samples[(skip + n) * 8 + c];
    for (uint16_t t = 0; t < 8; ++t) {
      const double hz = 997.0 * (t + 2) / 2.0;
      const double db = ktest::ToneLevelDb(channel, hz, rate);
      if (t == c) {
        EXPECT_NEAR(db, -12.0, 0.5) << "channel " << c;
      } else {
        EXPECT_LT(db, -60.0) << "channel " << c << " carries channel " << t << "'s tone";
      }
    }
  }
}

TEST_F(RenderRoadTest, StartingAndClosingTheStreamStartsAndStopsTheEngine) {
  Start();
  EXPECT_FALSE(Miniport()->IsEngineRunning());
  std::string error;
  auto client = kestrel::sim::OpenRenderClient(machine_, 2, 48000, &error);
  ASSERT_NE(client, nullptr) << error;
  EXPECT_TRUE(Miniport()->IsEngineRunning()) << "the first render stream starts the engine";
  client->SetSource(pcsim::BufferSource(kestrel::sim::Pcm16(kestrel::sim::BuiltInSignal(48000, 2, 0.2)), false));
  ASSERT_EQ(client->SetState(KSSTATE_RUN), STATUS_SUCCESS);
  ksim::Advance(std::chrono::milliseconds(100));
  EXPECT_GT(machine_.Device().Out(0x01).bytes, 0u) << "the device receives data while the stream runs";
  ASSERT_EQ(client->SetState(KSSTATE_STOP), STATUS_SUCCESS);
  client.reset();
  EXPECT_FALSE(Miniport()->IsEngineRunning()) << "the last render stream stops the engine";
}

TEST_F(RenderRoadTest, UnpluggingMidStreamEndsCleanly) {
  Start();
  std::string error;
  auto client = kestrel::sim::OpenRenderClient(machine_, 2, 48000, &error);
  ASSERT_NE(client, nullptr) << error;
  client->SetSource(pcsim::BufferSource(kestrel::sim::Pcm16(kestrel::sim::BuiltInSignal(48000, 2, 1.0)), false));
  ASSERT_EQ(client->SetState(KSSTATE_RUN), STATUS_SUCCESS);
  ksim::Advance(std::chrono::milliseconds(200));
  machine_.Unplug();
  ksim::Advance(std::chrono::milliseconds(200));
  client->SetState(KSSTATE_STOP);
  client.reset();
  machine_.Shutdown();
  // The fixture's teardown checks that no pool block, timer, DPC or thread is left.
}

}  // namespace
