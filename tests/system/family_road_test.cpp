// The render road end to end on the chip families 9112, 9133, 9126, R584, R326 and R307B:
// stereo PCM arrives bit-exact on the stereo families, and a 7.1 client
// lands every channel in its own slot on the 8-channel ones (R584's device
// taking it at 24 bits over high-speed microframes).
#include <gtest/gtest.h>
#include <ks.h>
#include <ksim/clock.h>
#include <pcsim/ks_client.h>

#include <chrono>
#include <random>

#include "tests/support/machine_fixture.h"
#include "tests/support/signal_meters.h"
#include "tools/kestrel-sim/render_job.h"
#include "tools/kestrel-sim/sim_machine.h"
#include "tools/kestrel-sim/sim_settings.h"

namespace {

class FamilyRoadTest : public ktest::MachineTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void Start() {
    family_ = kestrel::sim::FindFamily(GetParam());
    ASSERT_NE(family_, nullptr);
    std::string error;
    ASSERT_TRUE(machine_.Boot(&error)) << error;
    ASSERT_TRUE(machine_.PlugAndStart(*family_, &error)) << error;
    // The global reverb off: the chain passes the audio through.
    ASSERT_TRUE(kestrel::sim::ApplySettings(machine_, {"reverb=off"}, &error)) << error;
  }
  void TearDown() override {
    machine_.Shutdown();
    MachineTest::TearDown();
  }
  ktest::WavAudio Play(const ktest::WavAudio& input) {
    // Decoded as the driver placed the channels.
    std::string error;
    const double seconds = static_cast<double>(input.Frames()) / input.sampleRate + 0.2;
    ktest::WavAudio output = kestrel::sim::PlayAndDecode(machine_, input, seconds, &error);
    EXPECT_TRUE(error.empty()) << error;
    return output;
  }

  kestrel::sim::SimMachine machine_;
  const kestrel::sim::FamilyChoice* family_ = nullptr;
};

using StereoFamilyRoad = FamilyRoadTest;

TEST_P(StereoFamilyRoad, StereoArrivesBitExact) {
  Start();
  machine_.SetSpeakerConfiguration(4);  // stereo speakers
  ktest::WavAudio input;
  input.sampleRate = 48000;
  input.channels = 2;
  input.samples.resize(24000 * 2);
  std::mt19937 random(7);
  std::uniform_int_distribution<int> value(-20000, 20000);
  for (double& s : input.samples) s = value(random) / 32768.0;
  const ktest::WavAudio output = Play(input);
  ASSERT_EQ(output.sampleRate, 48000u);
  // Where the first 64 frames arrive unchanged.
  long start = -1;
  for (size_t d = 0; d + 64 <= output.Frames() && start < 0; ++d) {
    bool match = true;
    for (size_t k = 0; k < 128 && match; ++k) match = output.samples[d * 2 + k] == input.samples[k];
    if (match) start = static_cast<long>(d);
  }
  ASSERT_GE(start, 0) << "the client's first frames never arrived unchanged";
  ASSERT_GE(output.Frames(), start + input.Frames());
  size_t differing = 0;
  for (size_t i = 0; i < input.samples.size(); ++i) differing += output.samples[start * 2 + i] != input.samples[i];
  EXPECT_EQ(differing, 0u);
}

INSTANTIATE_TEST_SUITE_P(Families, StereoFamilyRoad, ::testing::Values("9112", "9133", "r326", "r307b"));

using SurroundFamilyRoad = FamilyRoadTest;

TEST_P(SurroundFamilyRoad, SevenOneLandsEveryChannelInItsSlot) {
  Start();
  machine_.SetSpeakerConfiguration(7);
  const uint32_t rate = 48000;
  const ktest::WavAudio output = Play(kestrel::sim::BuiltInSignal(rate, 8, 0.5));
  ASSERT_GT(output.Frames(), rate / 4);
  const size_t skip = rate / 10, length = rate / 4;
  for (uint16_t c = 0; c < 8; ++c) {
    std::vector<double> channel(length);
    for (size_t n = 0; n < length; ++n) channel[n] = output.samples[(skip + n) * 8 + c];
    for (uint16_t t = 0; t < 8; ++t) {
      const double db = ktest::ToneLevelDb(channel, 997.0 * (t + 2) / 2.0, rate);
      if (t == c) {
        EXPECT_NEAR(db, -12.0, 0.5) << "channel " << c;
      } else {
        EXPECT_LT(db, -60.0) << "channel " << c << " carries channel " << t << "'s tone";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Families, SurroundFamilyRoad, ::testing::Values("9126", "r584", "r307b"));

}  // namespace
