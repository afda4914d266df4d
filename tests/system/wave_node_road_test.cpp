// The 3D effects, volume and sample-rate nodes of function A's wave filter
// on a render pin of the simulated R307: DirectSound 3D and EAX records
// reach the pin's engine voice and come back byte for byte, and volume and
// rate requests go to the stream rather than the filter's stored levels.
#include <gtest/gtest.h>
#include <ksim/io.h>
#include <pcsim/ks_client.h>
#include <pcsim/portcls.h>

#include <cstring>
#include <memory>

#include "driver/core/adapter_extension.h"
#include "driver/core/registry_settings.h"
#include "driver/core/wave_miniport.h"
#include "driver/core/wave_node_properties.h"
#include "driver/engine/fx_3d_properties.h"
#include "tests/support/machine_fixture.h"
#include "tools/kestrel-sim/render_job.h"
#include "tools/kestrel-sim/sim_machine.h"

namespace {

constexpr LONG kDb = 0x10000;

class WaveNodeRoadTest : public ktest::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    std::string error;
    ASSERT_TRUE(machine_.Boot(&error)) << error;
    // The full chain of render nodes (volume, 3D, volume, SRC) is built below OS level 6.
    pcsim::SetPortEventsSupported(true);
    ksim::SetWdmVersion(1, 0x10);
    OsLevelResetCache();
    const auto* family = kestrel::sim::FindFamily("r307");
    ASSERT_NE(family, nullptr);
    ASSERT_TRUE(machine_.PlugAndStart(*family, &error)) << error;
    client_ = kestrel::sim::OpenRenderClient(machine_, 2, 48000, &error);
    ASSERT_NE(client_, nullptr) << error;
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    wave_ = pcsim::KsHandle::OpenFilterOnDevice(machine_.AdapterDevice(), u"AA_Wave", &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
  }
  void TearDown() override {
    wave_.reset();
    client_.reset();
    machine_.Shutdown();
    ksim::ResetWdmVersion();
    pcsim::SetPortEventsSupported(true);
    OsLevelResetCache();
    MachineTest::TearDown();
  }
  ULONG Node(LONG kind) {
    auto* miniport = static_cast<CWaveMiniport*>(GetAdapterExtension(machine_.AdapterDevice())->MiniportPrivates[0]);
    const LONG id = miniport->WaveNodeId(kind);
    EXPECT_GE(id, 0) << "node kind " << kind;
    return static_cast<ULONG>(id);
  }
  NTSTATUS Volume(pcsim::KsHandle& h, LONG kind, ULONG verb, LONG channel, LONG* level) {
    return h.NodeProperty(Node(kind), KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, verb, level, sizeof(*level),
                          nullptr, &channel, sizeof(channel));
  }

  kestrel::sim::SimMachine machine_;
  std::unique_ptr<pcsim::WaveClient> client_;
  std::unique_ptr<pcsim::KsHandle> wave_;
};

TEST_F(WaveNodeRoadTest, OnAPinThe3DAndEaxSetsReachTheStreamsVoiceByteForByte) {
  pcsim::KsHandle& pin = client_->Pin();
  const ULONG node = Node(WaveNode3DEffects);
  const FLOAT position[3] = {1.5f, -2.25f, 10.0f};
  FLOAT sent[3];
  std::memcpy(sent, position, sizeof(sent));
  ASSERT_EQ(pin.NodeProperty(node, KSPROPSETID_DirectSound3DBuffer, 1, KSPROPERTY_TYPE_SET, sent, sizeof(sent)),
            STATUS_SUCCESS);
  FLOAT back[3] = {};
  ULONG returned = 0;
  ASSERT_EQ(pin.NodeProperty(node, KSPROPSETID_DirectSound3DBuffer, 1, KSPROPERTY_TYPE_GET, back, sizeof(back),
                             &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(returned, 12u);
  EXPECT_EQ(std::memcmp(back, position, sizeof(back)), 0);
  // The whole record (without its size word) carries the same position.
  UCHAR all[60] = {};
  ASSERT_EQ(pin.NodeProperty(node, KSPROPSETID_DirectSound3DBuffer, 0, KSPROPERTY_TYPE_GET, all, sizeof(all),
                             &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(returned, 60u);
  EXPECT_EQ(std::memcmp(all, position, sizeof(position)), 0);

  LONG direct = -1200;
  NTSTATUS status =
      pin.NodeProperty(node, DSPROPSETID_EAX20_BufferProperties, 2, KSPROPERTY_TYPE_SET, &direct, sizeof(direct));
  ASSERT_EQ(status, STATUS_SUCCESS);
  LONG directBack = 0;
  ASSERT_EQ(pin.NodeProperty(node, DSPROPSETID_EAX20_BufferProperties, 2, KSPROPERTY_TYPE_GET, &directBack,
                             sizeof(directBack), &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(directBack, -1200);
  EXPECT_EQ(returned, 4u);
  ULONG support = 0;
  ASSERT_EQ(pin.NodeProperty(node, DSPROPSETID_EAX20_BufferProperties, 2, KSPROPERTY_TYPE_BASICSUPPORT, &support,
                             sizeof(support)),
            STATUS_SUCCESS);
  EXPECT_EQ(support, 0x203u) << "the voice serves GET and SET";
}

TEST_F(WaveNodeRoadTest, OnAPinVolumeAndRateGoToTheStreamNotTheFilterTable) {
  pcsim::KsHandle& pin = client_->Pin();
  LONG level = -6 * kDb;
  ASSERT_EQ(Volume(pin, WaveNodeVolume1, KSPROPERTY_TYPE_SET, 1, &level), STATUS_SUCCESS);
  LONG back = 0;
  ASSERT_EQ(Volume(pin, WaveNodeVolume1, KSPROPERTY_TYPE_GET, 1, &back), STATUS_SUCCESS);
  EXPECT_EQ(back, -6 * kDb);
  ASSERT_EQ(Volume(*wave_, WaveNodeVolume1, KSPROPERTY_TYPE_GET, 1, &back), STATUS_SUCCESS);
  EXPECT_EQ(back, 0) << "the filter-level table is untouched";
  EXPECT_EQ(Volume(pin, WaveNodeVolume1, KSPROPERTY_TYPE_GET, 5, &back), STATUS_INVALID_PARAMETER)
      << "the stream has two channels";

  ULONG rate = 0;
  const ULONG src = Node(WaveNodeSrc);
  ASSERT_EQ(pin.NodeProperty(src, KSPROPSETID_Audio, KSPROPERTY_AUDIO_SAMPLING_RATE, KSPROPERTY_TYPE_GET, &rate,
                             sizeof(rate)),
            STATUS_SUCCESS);
  EXPECT_EQ(rate, 48000u);
  rate = 44100;
  ASSERT_EQ(pin.NodeProperty(src, KSPROPSETID_Audio, KSPROPERTY_AUDIO_SAMPLING_RATE, KSPROPERTY_TYPE_SET, &rate,
                             sizeof(rate)),
            STATUS_SUCCESS);
  rate = 0;
  ASSERT_EQ(pin.NodeProperty(src, KSPROPSETID_Audio, KSPROPERTY_AUDIO_SAMPLING_RATE, KSPROPERTY_TYPE_GET, &rate,
                             sizeof(rate)),
            STATUS_SUCCESS);
  EXPECT_EQ(rate, 44100u);
}

}  // namespace
