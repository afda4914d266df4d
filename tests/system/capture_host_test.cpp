// The capture effects host, its node objects and the capture streams on a
// started machine: slot rules, buffer sizes, the level nodes' gains, the
// loopback's silence and a power cycle while recording.
#include <gtest/gtest.h>
#include <ks.h>
#include <ksim/clock.h>
#include <pcsim/ks_client.h>

#include <vector>

#include "driver/core/adapter_extension.h"
#include "driver/core/analog_capture_stream.h"
#include "driver/core/capture_effects_host.h"
#include "driver/core/capture_monitor_stream.h"
#include "driver/core/capture_volume_nodes.h"
#include "driver/core/topology_filter_tables.h"
#include "driver/core/wave_miniport.h"
#include "driver/effects/stream_filters/volume_filter.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/pcm_format.h"
#include "tests/support/signal_meters.h"
#include "tools/kestrel-sim/capture_job.h"
#include "tools/kestrel-sim/sim_machine.h"

namespace {

// Test client for the capture host that totals the bytes delivered, keeps the largest absolute
// 16-bit sample seen and copies the last format it was told about.
struct CountingClient final : ICaptureClient {
  void DeliverData(PVOID Block, ULONG Bytes) override {
    const auto* s = static_cast<const SHORT*>(Block);
    // Each block is read as 16-bit samples, so Bytes / 2 of them are scanned. A tone at amplitude
    // 0.5 should peak near 16383.
    for (ULONG i = 0; i < Bytes / 2; ++i) peak = std::max(peak, std::abs(static_cast<int>(s[i])));
    bytes += Bytes;
  }
  void FormatChanged(PWAVEFORMATEX Format) override { changed = *Format; }
  ULONGLONG bytes = 0;
  int peak = 0;
  WAVEFORMATEX changed{};
};

// Fixture that boots a simulated machine and plugs in an r307 device before each test, so every
// test starts with a running adapter, its wave miniport and that miniport's capture host.
class CaptureHostTest : public ktest::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    std::string error;
    ASSERT_TRUE(machine_.Boot(&error)) << error;
    ASSERT_TRUE(machine_.PlugAndStart(*kestrel::sim::FindFamily("r307"), &error)) << error;
    // The wave miniport is taken from the first entry of the adapter extension's miniport table.
    // Its capture host then answers the control interface used to start, stop and power-notify
    // clients.
    miniport_ = static_cast<CWaveMiniport*>(GetAdapterExtension(machine_.AdapterDevice())->MiniportPrivates[0]);
    host_ = miniport_->CaptureHost();
    ASSERT_NE(host_, nullptr);
    ASSERT_EQ(host_->QueryInterface(IID_ICaptureHostControl, reinterpret_cast<PVOID*>(&control_)), STATUS_SUCCESS);
  }
  void TearDown() override {
    // Only the control interface obtained by QueryInterface is released here.
    if (control_ != nullptr) control_->Release();
    // The machine runs on a little, as a plugged device would, before it is removed.
    ksim::Advance(std::chrono::milliseconds(50));
    machine_.Shutdown();
    // After shutdown every pool block must have been freed, so any test that leaks a client,
    // stream or node fails at this point.
    EXPECT_EQ(machine_.LivePoolBlocks(), 0u);
    MachineTest::TearDown();
  }
  CCaptureEffectsHost* Host() { return static_cast<CCaptureEffectsHost*>(host_); }

  kestrel::sim::SimMachine machine_;
  CWaveMiniport* miniport_ = nullptr;
  PCAPTUREHOST host_ = nullptr;
  PCAPTUREHOSTCONTROL control_ = nullptr;
};

TEST_F(CaptureHostTest, SlotRules) {
  // Eight clients are made but only seven are expected to fit in the ordinary slots; the eighth is
  // there to be refused.
  std::vector<CountingClient> clients(8);
  WAVEFORMATEX format = ktest::PcmFormat{.channels = 2, .rate = 48000};
  for (int i = 0; i < 7; ++i) {
    WAVEFORMATEX request = format;
    ASSERT_EQ(host_->AttachClient(&clients[i], &request), STATUS_SUCCESS) << "client " << i;
    EXPECT_EQ(request.nSamplesPerSec, 48000u) << "the answer is the device's capture format";
    EXPECT_EQ(request.nBlockAlign, 4);
  }
  WAVEFORMATEX request = format;
  // At 48 kHz stereo 16-bit the rate is 48000 × 4 = 192000 bytes per second, and 50 ms of that is
  // 9600 bytes.
  EXPECT_EQ(host_->AttachClient(&clients[7], &request), STATUS_INSUFFICIENT_RESOURCES) << "slots 1 to 7 are full";
  EXPECT_EQ(Host()->RingSize(), 9600u) << "50 ms of 48 kHz stereo 16-bit";

  // The monitor's slot takes any number of replacements.
  CountingClient monitorA, monitorB;
  WAVEFORMATEX zero = {};
  ASSERT_EQ(host_->AttachClient(&monitorA, &zero), STATUS_SUCCESS);
  zero = {};
  ASSERT_EQ(host_->AttachClient(&monitorB, &zero), STATUS_SUCCESS);
  // Attaching monitorB took the monitor slot from monitorA, so monitorA is no longer known to the
  // host.
  EXPECT_EQ(host_->DetachClient(&monitorA), STATUS_UNSUCCESSFUL) << "replaced, so no longer attached";
  EXPECT_EQ(host_->DetachClient(&monitorB), STATUS_SUCCESS);
  // clients[7] was refused at attach, so it was never attached and cannot be detached.
  EXPECT_EQ(host_->DetachClient(&clients[7]), STATUS_UNSUCCESSFUL);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(host_->DetachClient(&clients[i]), STATUS_SUCCESS);
}

TEST_F(CaptureHostTest, OnlyRunningClientsReceiveAndAPowerCycleResumesTheCapture) {
  // The device's capture endpoint is fed a 1000 Hz tone at half amplitude, so delivered data has a
  // known level.
  machine_.Device().SetInSource(kestrel::sim::kCaptureEndpoint, ksim::usb::MakeToneSource(1000.0, 0.5));
  CountingClient running, idle;
  WAVEFORMATEX format = ktest::PcmFormat{.channels = 2, .rate = 48000}, other = format;
  ASSERT_EQ(host_->AttachClient(&running, &format), STATUS_SUCCESS);
  ASSERT_EQ(host_->AttachClient(&idle, &other), STATUS_SUCCESS);
  ASSERT_EQ(control_->StartClient(&running), STATUS_SUCCESS);
  ksim::Advance(std::chrono::milliseconds(100));
  // 100 ms at 192000 bytes per second is 19200 bytes, and the tolerance of 3840 bytes allows for
  // pass timing.
  EXPECT_NEAR(static_cast<double>(running.bytes), 0.1 * 192000, 0.02 * 192000);
  // Half amplitude is about 16383, so a peak above 16000 shows the tone reached the running
  // client.
  EXPECT_GT(running.peak, 16000);
  EXPECT_EQ(idle.bytes, 0u);

  // While the device is in D3, no capture data reaches the running client.
  control_->PowerNotify(4);  // D3
  const ULONGLONG before = running.bytes;
  ksim::Advance(std::chrono::milliseconds(50));
  EXPECT_EQ(running.bytes, before) << "no passes while the device is powered down";
  control_->PowerNotify(1);  // D0
  ksim::Advance(std::chrono::milliseconds(100));
  EXPECT_NEAR(static_cast<double>(running.bytes - before), 0.1 * 192000, 0.02 * 192000)
      << "the capture resumes from the device's current position";

  EXPECT_EQ(control_->StopClient(&running), STATUS_SUCCESS);
  // With the only started client stopped, the host has nothing left to run.
  EXPECT_FALSE(Host()->IsRunning());
  EXPECT_EQ(host_->DetachClient(&running), STATUS_SUCCESS);
  EXPECT_EQ(host_->DetachClient(&idle), STATUS_SUCCESS);
}

TEST_F(CaptureHostTest, LoopbackWithoutPlaybackDeliversSilenceAtTheCaptureRate) {
  machine_.Device().SetInSource(kestrel::sim::kCaptureEndpoint, ksim::usb::MakeToneSource(1000.0, 0.5));
  // With the loopback tap active the host is expected to report loopback mode. The microphone tone
  // is still fed so that a zero peak proves it was not used.
  miniport_->SetLoopbackTapActive(TRUE);
  CountingClient client;
  WAVEFORMATEX format = ktest::PcmFormat{.channels = 2, .rate = 48000};
  ASSERT_EQ(host_->AttachClient(&client, &format), STATUS_SUCCESS);
  EXPECT_TRUE(Host()->IsLoopbackMode());
  ASSERT_EQ(control_->StartClient(&client), STATUS_SUCCESS);
  ksim::Advance(std::chrono::milliseconds(200));
  EXPECT_NEAR(static_cast<double>(client.bytes), 0.2 * 192000, 0.02 * 192000) << "silence keeps the clients' timing";
  // The loopback delivers silence at the capture rate, so 200 ms gives about 38400 bytes, all of
  // them zero.
  EXPECT_EQ(client.peak, 0) << "the microphone is not recorded";
  // The loopback needs no device: its passes go on while the device is down.
  control_->PowerNotify(4);
  const ULONGLONG before = client.bytes;
  ksim::Advance(std::chrono::milliseconds(100));
  EXPECT_NEAR(static_cast<double>(client.bytes - before), 0.1 * 192000, 0.02 * 192000);
  control_->PowerNotify(1);
  EXPECT_EQ(control_->StopClient(&client), STATUS_SUCCESS);
  EXPECT_EQ(host_->DetachClient(&client), STATUS_SUCCESS);
  miniport_->SetLoopbackTapActive(FALSE);
}

// Per-format expectations for the host ring, the stream buffer and the monitor ring. At 48 kHz the
// first two are 50 ms (9600 bytes) and the monitor is half that. At 44.1 kHz half of 8820 would be
// 4410, but the table expects 4408, a multiple of the 4-byte block. At 8 kHz mono the ring and
// stream are 256 two-byte frames (512).
TEST(CaptureBufferSizes, FiftyMillisecondsOrTwoHundredFiftySixFrames) {
  struct Case {
    WAVEFORMATEX format;
    ULONG host, stream, monitor;
  };
  const Case cases[] = {
      {{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0}, 9600, 9600, 4800},
      {{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0}, 8820, 8820, 4408},
      {{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0}, 512, 512, 800},
      {{WAVE_FORMAT_PCM, 2, 96000, 576000, 6, 24, 0}, 28800, 28800, 14400},
  };
  for (const Case& c : cases) {
    // The sample rate is printed on failure because it tells the four cases apart.
    EXPECT_EQ(CaptureRingBytes(c.format), c.host) << c.format.nSamplesPerSec;
    EXPECT_EQ(CaptureStreamBufferBytes(c.format), c.stream) << c.format.nSamplesPerSec;
    EXPECT_EQ(CaptureMonitorRingBytes(c.format), c.monitor) << c.format.nSamplesPerSec;
  }
}

// Gain the volume filter applies to a full-scale block, in dB.
double GainDb(IParameterBlock* filter) {
  // Every sample starts at 16384, so the ratio of an output sample to 16384 is the linear gain. An
  // output of 8192 gives about -6.02 dB.
  SHORT block[2 * 64];
  for (SHORT& s : block) s = 16384;
  filter->Process(block, 64);
  return ktest::AmplitudeToDb(block[0] / 16384.0);
}

// Fixture that gives each node test a fresh volume filter and releases it afterwards. The nodes
// under test push their levels into this filter, so GainDb reads back what they set.
class CaptureNodeTest : public ktest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    ASSERT_EQ(CVolumeFilter::Create(&filter_, 16, nullptr), STATUS_SUCCESS);
  }
  void TearDown() override {
    filter_->Release();
    KernelTest::TearDown();
  }
  IParameterBlock* filter_ = nullptr;
};

TEST_F(CaptureNodeTest, TheInputVolumeFollowsTheSelectedInputsLevels) {
  // The node is created on the pool with the filter it drives, and released at the end of the test
  // so the pool check stays balanced.
  auto* node = new (NonPagedPool, 'tseT') CInputVolumeNode(filter_);
  node->AddRef();
  node->SetInput(1, FALSE);
  node->SetInput(2, FALSE);
  // Levels are passed as dB scaled by 65536, so -6 * 65536 means -6 dB.
  LONG minus6 = -6 * 65536, minus12 = -12 * 65536, three = 3;
  ASSERT_EQ(node->SetValues(&minus6, nullptr, CAPTURE_KEY_FIRST_INPUT + 1), STATUS_SUCCESS);
  ASSERT_EQ(node->SetValues(&minus12, nullptr, CAPTURE_KEY_FIRST_INPUT + 2), STATUS_SUCCESS);
  ASSERT_EQ(node->SetValues(&three, nullptr, CAPTURE_KEY_SELECTOR), STATUS_SUCCESS);
  // Input 1 was set to -6 dB and input 2 to -12 dB, so a -12 dB gain shows which input selection 3
  // applies.
  EXPECT_NEAR(GainDb(filter_), -12.0, 0.05) << "selection 3 is input 2";
  LONG two = 2;
  node->SetValues(&two, nullptr, CAPTURE_KEY_SELECTOR);
  // Selection 2 applies input 1's -6 dB level.
  EXPECT_NEAR(GainDb(filter_), -6.0, 0.05);
  LONG any = 0;
  // A key the node does not handle is refused.
  EXPECT_EQ(node->SetValues(&any, nullptr, 99), STATUS_UNSUCCESSFUL);
  node->Release();
}

TEST_F(CaptureNodeTest, TheMonitorLevelIsMutedOrSilencedAboveThirtyThreeDecibels) {
  auto* node = new (NonPagedPool, 'tseT') CMonitorVolumeNode(filter_);
  node->AddRef();
  struct Step {
    ULONG key;
    LONG value;
    LONG sent;
  };
  // Each step sets one key and checks the level sent to both channels. A level of 40 with an
  // attenuation of 10 is sent as 30 dB. The -5 attenuation counts as 0, which puts the level back
  // at 40 and sends silence. Mute sends silence, and unmute restores the -6 dB level.
  const Step steps[] = {
      {CAPTURE_KEY_MONITOR_LEVEL, 40 * 65536, CAPTURE_LEVEL_SILENCE},      // +40 dB cannot be sent
      {CAPTURE_KEY_MONITOR_ATTENUATION, 10 * 65536, 30 * 65536},           // 40 - 10
      {CAPTURE_KEY_MONITOR_ATTENUATION, -5 * 65536, CAPTURE_LEVEL_SILENCE},  // negative counts as 0
      {CAPTURE_KEY_MONITOR_LEVEL, -6 * 65536, -6 * 65536},
      {CAPTURE_KEY_MONITOR_MUTE, 1, CAPTURE_LEVEL_SILENCE},
      {CAPTURE_KEY_MONITOR_MUTE, 0, -6 * 65536},
  };
  for (const Step& s : steps) {
    LONG v = s.value;
    ASSERT_EQ(node->SetValues(&v, nullptr, s.key), STATUS_SUCCESS);
    EXPECT_EQ(node->SentLevel(0), s.sent) << "key " << s.key << " value " << s.value;
    EXPECT_EQ(node->SentLevel(1), s.sent) << "a linked node moves both channels";
  }
  // After the last step the filter carries the -6 dB level that survived the mute cycle.
  EXPECT_NEAR(GainDb(filter_), -6.0, 0.05);
  node->Release();
}

TEST_F(CaptureHostTest, ASecondCapturePinIsRefusedAndPositionHoldsBeforeRun) {
  std::string error;
  auto first = kestrel::sim::OpenCaptureClient(machine_, 48000, &error);
  ASSERT_TRUE(first) << error;
  auto second = kestrel::sim::OpenCaptureClient(machine_, 48000, &error);
  EXPECT_FALSE(second) << "one capture stream at a time";
  // The first client is closed, so the capture pin is free for the NewStream call below.
  first.reset();

  // The stream as PortCls asks for it.
  std::vector<uint8_t> dataFormat = pcsim::PcmDataFormat(2, 48000, 16);
  PMINIPORTWAVECYCLICSTREAM stream = nullptr;
  PDMACHANNEL portDma = nullptr;
  PSERVICEGROUP group = nullptr;
  ASSERT_EQ(static_cast<IMiniportWaveCyclic*>(miniport_)->NewStream(
                &stream, nullptr, NonPagedPool, static_cast<ULONG>(miniport_->WavePinId(WavePinCapture)), TRUE,
                reinterpret_cast<PKSDATAFORMAT>(dataFormat.data()), &portDma, &group),
            STATUS_SUCCESS);
  // The stream has not been put into RUN, so GetPosition must leave this marker value untouched.
  ULONG position = 12345;
  EXPECT_EQ(stream->GetPosition(&position), STATUS_SUCCESS);
  EXPECT_EQ(position, 12345u) << "outside RUN the caller's position stays";
  ULONG framing = 0;
  // A request for 10 is expected to return 2. The framing is then 2 ms at 192 bytes per
  // millisecond, or 384 bytes.
  EXPECT_EQ(stream->SetNotificationFreq(10, &framing), 2u);
  EXPECT_EQ(framing, 384u) << "2 ms of 48 kHz stereo 16-bit";
  PDMACHANNEL dma = nullptr;
  ASSERT_EQ(stream->QueryInterface(IID_IDmaChannel, reinterpret_cast<PVOID*>(&dma)), STATUS_SUCCESS);
  // The stream's DMA buffer holds 50 ms of the 48 kHz stereo format, the same 9600 bytes as the
  // host ring.
  EXPECT_EQ(dma->BufferSize(), 9600u);
  UCHAR outside[16];
  dma->CopyFrom(outside, static_cast<PUCHAR>(dma->SystemAddress()) + 9600 - 8, 16);  // reaches past the end: ignored
  dma->Release();
  portDma->Release();
  // NewStream may leave the service group null, so it is released only when one was returned.
  if (group != nullptr) group->Release();
  stream->Release();
}

}  // namespace
