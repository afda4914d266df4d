// The DTS-format digital mode on the render road: a program's 5.1 PCM goes
// through the driver's render pin and the effects engine into the live
// DTS-format encoder, the render host carries the bursts to the device, and
// ffmpeg decodes what the device received, each tone in its own channel.
#include <gtest/gtest.h>
#include <ksim/clock.h>
#include <pcsim/ks_client.h>

#include <chrono>
#include <cmath>

#include "driver/core/adapter_extension.h"
#include "driver/core/wave_miniport.h"
#include "tests/driver/effects/dts/dts_test_rig.h"
#include "tests/support/machine_fixture.h"
#include "tools/kestrel-sim/render_job.h"
#include "tools/kestrel-sim/sim_machine.h"
#include "tools/kestrel-sim/sim_settings.h"

namespace {

class DtsRenderRoadTest : public ktest::MachineTest {
 protected:
  void TearDown() override {
    machine_.Shutdown();
    MachineTest::TearDown();
  }
  kestrel::sim::SimMachine machine_;
};

TEST_F(DtsRenderRoadTest, FiveOneReachesTheDeviceAsBurstsThatDecodeChannelByChannel) {
  ASSERT_TRUE(ac3test::FfmpegPresent()) << "ffmpeg (the outside decoder) is not installed: run scripts/bootstrap";
  const auto* family = kestrel::sim::FindFamily("r307");
  ASSERT_NE(family, nullptr);
  std::string error;
  ASSERT_TRUE(machine_.Boot(&error)) << error;
  ASSERT_TRUE(machine_.PlugAndStart(*family, &error)) << error;
  ASSERT_TRUE(kestrel::sim::ApplySettings(machine_, {"reverb=off", "speakers=6", "digital=dts"}, &error)) << error;
  ASSERT_TRUE(kestrel::sim::CarriesDigitalBursts(machine_));

  const uint32_t rate = 48000;
  // One tone per channel (whole periods in the measuring window), the LFE's at 50 Hz, -12 dBFS.
  const double hz[6] = {1000, 2500, 4000, 50, 6000, 9000};
  const double amp[6] = {0.2511886, 0.2511886, 0.2511886, 0.2511886, 0.2511886, 0.2511886};
  const dtstest::Planes planes = dtstest::Tones(rate, hz, amp);
  ktest::WavAudio input;
  input.sampleRate = rate;
  input.channels = 6;
  for (size_t n = 0; n < planes[0].size(); ++n) {
    for (const auto& plane : planes) input.samples.push_back(plane[n]);
  }
  auto client = kestrel::sim::OpenRenderClient(machine_, 6, rate, &error);
  ASSERT_NE(client, nullptr) << error;
  client->SetSource(pcsim::BufferSource(kestrel::sim::Pcm16(input), false));
  ASSERT_EQ(client->SetState(KSSTATE_RUN), STATUS_SUCCESS);
  ksim::Advance(std::chrono::duration_cast<ksim::Interval>(std::chrono::duration<double>(1.3)));
  EXPECT_EQ(client->SetState(KSSTATE_STOP), STATUS_SUCCESS);
  client.reset();

  // The bursts travel in the device's first two channels.
  const ktest::WavAudio device =
      kestrel::sim::DecodeRecord(machine_.Device().Out(0x01), kestrel::sim::DeviceChannels(2));
  ASSERT_EQ(device.sampleRate, rate);
  const std::vector<uint8_t> spdif = kestrel::sim::Pcm16(device);
  const auto frames = dtstest::CoreFrames(spdif);
  ASSERT_GE(frames.size(), 80u) << "a burst every 512 frames";
  const auto decoded = ac3test::DecodeWithFfmpeg(spdif);
  ASSERT_EQ(decoded.exitCode, 0) << decoded.errors;
  EXPECT_EQ(decoded.errors, "");
  ASSERT_EQ(decoded.audio.channels, 6u);
  // Each channel carries its own tone at -12 dBFS and none of the others'.
  const size_t from = rate / 4, count = rate / 2;
  for (size_t c = 0; c < 6; ++c) {
    const auto plane = ac3test::Plane(decoded.audio, c);
    ASSERT_GE(plane.size(), from + count);
    for (size_t t = 0; t < 6; ++t) {
      const double db = dtstest::Db(dtstest::ToneAmplitude(plane, hz[t], from, count) + 1e-12);
      if (t == c) {
        // The LFE path gives -1.0 dB at 50 Hz (see the decode tests).
        EXPECT_NEAR(db, c == 3 ? -13.0 : -12.0, 0.5) << "channel " << c;
      } else {
        EXPECT_LT(db, -60.0) << "channel " << c << " carries channel " << t << "'s tone";
      }
    }
  }
}

}  // namespace
