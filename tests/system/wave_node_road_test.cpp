// The 3D effects, volume and sample-rate nodes of function A's wave filter
// on a render pin of the simulated R307: DirectSound 3D and EAX records
// reach the pin's engine voice and come back byte for byte, and volume and
// rate requests go to the stream rather than the filter's stored levels.
#include <gtest/gtest.h>
#include <ksim/clock.h>
#include <ksim/io.h>
#include <pcsim/ks_client.h>
#include <pcsim/portcls.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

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

// Listeners come and go through one pin's 3D node while other pins open as
// 3D voices and close: creating and deleting a listener walks the engine's
// voices, which the opening and closing streams add and free. Run under the
// sanitizer build: a walk without the engine's lock ends in a use after free.
TEST_F(WaveNodeRoadTest, ListenersComeAndGoWhileOtherPinsOpenAndCloseTheirVoices) {
  const ULONG node = Node(WaveNode3DEffects);
  pcsim::KsHandle& pin = client_->Pin();
  FLOAT position[3] = {1, 0, 0};
  ASSERT_EQ(pin.NodeProperty(node, KSPROPSETID_DirectSound3DBuffer, 1, KSPROPERTY_TYPE_SET, position,
                             sizeof(position)),
            STATUS_SUCCESS)
      << "this pin's 3D voice";
  constexpr int kRounds = 150;
  std::atomic<int> listenerFailures{0}, voiceFailures{0};
  std::atomic<bool> opened{false};
  // The listener comes and goes for as long as the pins do.
  PETHREAD listening = ksim::StartMachineThread([&] {
    for (int i = 0; i < 2 * kRounds || !opened || i % 2 != 0; ++i) {
      ULONG allocate = (i % 2 == 0) ? 1 : 0;
      if (!NT_SUCCESS(pin.NodeProperty(node, KSPROPSETID_DirectSound3DListener, 8, KSPROPERTY_TYPE_SET, &allocate,
                                       sizeof(allocate)))) {
        ++listenerFailures;
      }
    }
  });
  PETHREAD opening = ksim::StartMachineThread([&] {
    for (int i = 0; i < kRounds; ++i) {
      std::string error;
      auto other = kestrel::sim::OpenRenderClient(machine_, 2, 48000, &error);
      FLOAT at[3] = {0, 0, static_cast<FLOAT>(i)};
      if (other == nullptr || !NT_SUCCESS(other->Pin().NodeProperty(node, KSPROPSETID_DirectSound3DBuffer, 1,
                                                                    KSPROPERTY_TYPE_SET, at, sizeof(at)))) {
        ++voiceFailures;
      }
    }
    opened = true;
  });
  for (PETHREAD t : {listening, opening}) {
    ASSERT_NE(t, nullptr);
    KeWaitForSingleObject(t, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(t);
  }
  EXPECT_EQ(listenerFailures.load(), 0) << "each listener made and deleted";
  EXPECT_EQ(voiceFailures.load(), 0) << "each pin opened as a 3D voice";
  // The engine's books hold only this pin's voice again: its position reads back.
  FLOAT back[3] = {};
  ASSERT_EQ(pin.NodeProperty(node, KSPROPSETID_DirectSound3DBuffer, 1, KSPROPERTY_TYPE_GET, back, sizeof(back)),
            STATUS_SUCCESS);
  EXPECT_EQ(back[0], 1.0f);
}

}  // namespace
