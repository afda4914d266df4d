// The digital output pin of function A on the simulated R307: a program's
// stereo PCM bypasses the effects engine and the device's second render
// source receives exactly the bytes the program wrote, in order; with the
// digital output muted it receives zeros.
#include <gtest/gtest.h>
#include <ksim/clock.h>
#include <ksim/io.h>
#include <pcsim/ks_client.h>
#include <pcsim/portcls.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/core/adapter_extension.h"
#include "driver/core/node_value.h"
#include "driver/core/topology_filter_tables.h"
#include "driver/core/wave_miniport.h"
#include "tests/support/machine_fixture.h"
#include "tools/kestrel-sim/render_job.h"
#include "tools/kestrel-sim/sim_machine.h"

namespace {

// Each test boots the simulated machine, plugs in the r307 family and opens streams on the wave
// filter's digital pin. The Play helper does one whole open, run, stop and read-back cycle, so
// each call starts from an empty device record.
class DigitalOutputRoadTest : public ktest::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    std::string error;
    ASSERT_TRUE(machine_.Boot(&error)) << error;
    family_ = kestrel::sim::FindFamily("r307");
    ASSERT_NE(family_, nullptr);
    // family_ is kept so that the virtual-mode test can plug the same family in again after it
    // reboots the machine.
    ASSERT_TRUE(machine_.PlugAndStart(*family_, &error)) << error;
  }
  void TearDown() override {
    // The client is released before Shutdown, so no open stream outlives the machine it was opened
    // on.
    client_.reset();
    machine_.Shutdown();
    MachineTest::TearDown();
  }
  CWaveMiniport* Miniport() {
    return static_cast<CWaveMiniport*>(GetAdapterExtension(machine_.AdapterDevice())->MiniportPrivates[0]);
  }
  // Plays `bytes` of 16-bit stereo at 48 kHz through the digital pin; the device's first two slots come back.
  std::vector<int16_t> Play(const std::vector<uint8_t>& bytes) {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    const std::vector<uint8_t> format = pcsim::PcmDataFormat(2, 48000, 16);
    // A negative pin id fails the EXPECT but the code keeps going. The cast to ULONG then hands
    // the open a bad pin, which fails the status check below.
    const LONG pin = Miniport()->WavePinId(WavePinDigital);
    EXPECT_GE(pin, 0);
    client_ = pcsim::WaveClient::OpenOnDevice(machine_.AdapterDevice(), u"AA_Wave", static_cast<ULONG>(pin),
                                              reinterpret_cast<const KSDATAFORMAT*>(format.data()), &status);
    EXPECT_EQ(status, STATUS_SUCCESS);
    // If the open fails, Play returns an empty vector. Callers then fail on their size or
    // emptiness assertions.
    if (!client_) return {};
    client_->SetSource(pcsim::BufferSource(bytes, false));
    // Clears what endpoint 0x01 has recorded, so the decode below sees only this stream's output.
    machine_.Device().ClearOut(0x01);  // the render endpoint
    EXPECT_EQ(client_->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    // 16-bit stereo at 48 kHz is 192 bytes per ms. For the half-second input of 96000 bytes, that
    // is 500 ms plus a 200 ms margin for the stream to start and drain.
    ksim::Advance(std::chrono::milliseconds(bytes.size() / 192 + 200));
    EXPECT_EQ(client_->SetState(KSSTATE_STOP), STATUS_SUCCESS);
    client_.reset();
    const ktest::WavAudio device = kestrel::sim::DecodeRecord(machine_.Device().Out(0x01), kestrel::sim::DeviceChannels(2));
    std::vector<int16_t> samples;
    // Scales each decoded value by 32768 back to a 16-bit sample, so it can be compared bit for
    // bit with what was played.
    for (double v : device.samples) samples.push_back(static_cast<int16_t>(v * 32768.0));
    return samples;
  }

  kestrel::sim::SimMachine machine_;
  const kestrel::sim::FamilyChoice* family_ = nullptr;
  std::unique_ptr<pcsim::WaveClient> client_;
};

std::vector<uint8_t> CountingPcm(size_t frames) {
  // Four bytes per frame: two channels of 16 bits.
  std::vector<uint8_t> bytes(frames * 4);
  for (size_t i = 0; i < frames * 2; ++i) {
    // Samples step by 7 and are masked to 15 bits, so they are never negative. For example, i=0
    // gives 1 and i=1 gives 8. Neighbouring samples differ, so a dropped, repeated or swapped
    // sample shows.
    const int16_t v = static_cast<int16_t>((i * 7 + 1) & 0x7FFF);
    std::memcpy(&bytes[i * 2], &v, 2);
  }
  return bytes;
}

TEST_F(DigitalOutputRoadTest, TheDeviceReceivesExactlyTheProgramsBytesInOrder) {
  const std::vector<uint8_t> input = CountingPcm(48000 / 2);
  const std::vector<int16_t> out = Play(input);
  std::vector<int16_t> in(input.size() / 2);
  std::memcpy(in.data(), input.data(), input.size());
  // Find where the first samples arrived; from there everything must match.
  size_t start = 0;
  while (start + 64 <= out.size() && std::memcmp(&out[start], in.data(), 64 * 2) != 0) start += 2;
  ASSERT_LE(start + in.size(), out.size()) << "the whole input arrived";
  size_t differing = 0;
  for (size_t i = 0; i < in.size(); ++i) differing += out[start + i] != in[i];
  EXPECT_EQ(differing, 0u);
}

TEST_F(DigitalOutputRoadTest, MutedOutputSendsZeros) {
  // The digital output's mute node on the topology filter, as the control panel sets it.
  CNodeValue* mute = nullptr;
  ASSERT_EQ(Miniport()->NodeValues()->FindByKey(KEY_DIGITAL_MUTE, &mute), STATUS_SUCCESS);
  ASSERT_NE(mute->NodeIndex(), TOPOLOGY_NO_NODE);
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  auto topology = pcsim::KsHandle::OpenFilterOnDevice(machine_.AdapterDevice(), u"AA_Topology", &status);
  ASSERT_EQ(status, STATUS_SUCCESS);
  BOOL on = TRUE;
  // A channel of -1 applies the mute to every channel of the node.
  const LONG allChannels = -1;
  ASSERT_EQ(topology->NodeProperty(mute->NodeIndex(), KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_SET,
                                   &on, sizeof(on), nullptr, &allChannels, sizeof(allChannels)),
            STATUS_SUCCESS);
  const std::vector<int16_t> out = Play(CountingPcm(48000 / 4));
  ASSERT_FALSE(out.empty());
  size_t nonzero = 0;
  // Counts every nonzero sample in the whole record, including any lead-in before the stream
  // started.
  for (int16_t v : out) nonzero += v != 0;
  EXPECT_EQ(nonzero, 0u);
}

TEST_F(DigitalOutputRoadTest, VirtualModeCountsThePositionFromTheClockSinceRun) {
  // The setting is written between Boot and PlugAndStart, so the device starts with it already in
  // place.
  machine_.Shutdown();
  std::string error;
  ASSERT_TRUE(machine_.Boot(&error)) << error;
  ASSERT_TRUE(machine_.SetSetting(u"VirtModeDigitalRender", 1));
  ASSERT_TRUE(machine_.PlugAndStart(*family_, &error)) << error;
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  const std::vector<uint8_t> format = pcsim::PcmDataFormat(2, 48000, 16);
  client_ = pcsim::WaveClient::OpenOnDevice(machine_.AdapterDevice(), u"AA_Wave",
                                            static_cast<ULONG>(Miniport()->WavePinId(WavePinDigital)),
                                            reinterpret_cast<const KSDATAFORMAT*>(format.data()), &status);
  ASSERT_EQ(status, STATUS_SUCCESS);
  client_->SetSource(pcsim::BufferSource(CountingPcm(48000), false));
  ASSERT_EQ(client_->SetState(KSSTATE_RUN), STATUS_SUCCESS);
  ksim::Advance(std::chrono::milliseconds(10));
  KSAUDIO_POSITION position = {};
  ASSERT_EQ(client_->GetPosition(&position), STATUS_SUCCESS);
  // 48000 frames times 4 bytes gives 192000 bytes a second. After 10 ms of virtual clock that is
  // 1920, with no bytes needing to reach the device.
  EXPECT_EQ(position.PlayOffset, 1920u) << "10 ms of 192000 bytes a second";
}

}  // namespace
