// The capture road end to end on the simulated machine: audio played into
// the device's capture endpoint travels the isochronous IN pipe, the capture
// effects host and the capture pin stream to a program recording the pin.
#include <gtest/gtest.h>
#include <ks.h>
#include <ksim/clock.h>
#include <pcsim/ks_client.h>

#include <random>

#include "driver/core/adapter_extension.h"
#include "driver/core/capture_volume_nodes.h"
#include "driver/core/analog_render_stream.h"
#include "driver/core/capture_monitor_stream.h"
#include "driver/core/topology_filter_tables.h"
#include "driver/core/wave_miniport.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/pcm_format.h"
#include "tests/support/signal_meters.h"
#include "tests/system/road_test_support.h"
#include "tools/kestrel-sim/capture_job.h"
#include "tools/kestrel-sim/render_job.h"
#include "tools/kestrel-sim/sim_machine.h"

namespace {

using systest::FindStart;

using kestrel::sim::SimMachine;

// Stereo noise that is the same for the same seed, e.g. 0.5 s at 48000 Hz gives 24000 frames,
// 48000 samples. Each value is a whole integer in [-20000, 20000] divided by 32768, so it lies on
// a 16-bit step and can be compared exactly after 16-bit transport.
ktest::WavAudio Noise16(uint32_t rate, double seconds, uint32_t seed) {
  ktest::WavAudio audio;
  audio.sampleRate = rate;
  audio.channels = 2;
  audio.samples.resize(static_cast<size_t>(seconds * rate) * 2);
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> value(-20000, 20000);
  for (double& s : audio.samples) s = value(random) / 32768.0;
  return audio;
}

// Assumes interleaved stereo (frame n, channel c is samples[n * 2 + c]). The copy stops at the end
// of the audio, so it can return fewer than `length` values.
std::vector<double> Channel(const ktest::WavAudio& audio, size_t channel, size_t from, size_t length) {
  std::vector<double> out;
  for (size_t n = from; n < from + length && n < audio.Frames(); ++n) out.push_back(audio.samples[n * 2 + channel]);
  return out;
}

class CaptureRoadTest : public ktest::MachineTest {
 protected:
  // Settings queued in settings_ are applied between Boot and PlugAndStart, so a test must push
  // them before calling Start.
  void Start() {
    std::string error;
    ASSERT_TRUE(machine_.Boot(&error)) << error;
    for (auto& [name, value] : settings_) machine_.SetSetting(name, value);
    ASSERT_TRUE(machine_.PlugAndStart(*kestrel::sim::FindFamily("r307"), &error)) << error;
  }
  // Both clients are closed and the simulated clock is moved on 50 ms before shutdown, so the
  // pool-block count below only sees what the capture road itself kept.
  void TearDown() override {
    render_.reset();
    capture_.reset();
    ksim::Advance(std::chrono::milliseconds(50));
    machine_.Shutdown();
    EXPECT_EQ(machine_.LivePoolBlocks(), 0u) << "the capture road left pool blocks behind";
    MachineTest::TearDown();
  }
  // Runs the capture job with progress reports off and returns what reached the pin, at pinRate.
  ktest::WavAudio Record(const ktest::WavAudio& input, uint32_t pinRate) {
    kestrel::sim::CaptureSettings settings;
    settings.input = input;
    settings.pinRate = pinRate;
    settings.progressEvery = 0;
    kestrel::sim::CaptureReport report;
    std::string error;
    EXPECT_TRUE(kestrel::sim::RunCapture(machine_, settings, nullptr, &report, &error)) << error;
    return report.output;
  }

  // The loopback road with reverb off (the render chain passes the audio
  // through): a capture client selecting the render road and a render client
  // playing `played`, both running.
  void StartLoopbackRoad(const ktest::WavAudio& played) {
    settings_.push_back({u"OutputFormat", 48000});
    settings_.push_back({u"SpDigitalOut", 0});
    settings_.push_back({u"GlobalReverb", 28});
    Start();
    // Pointing the selector at the wave input makes the capture client record the render road
    // instead of the device endpoint.
    SelectInput(INPUT_WAVE);
    std::string error;
    capture_ = kestrel::sim::OpenCaptureClient(machine_, 48000, &error);
    ASSERT_TRUE(capture_) << error;
    capture_->SetSink(pcsim::BufferSink(captured_));
    // A 440 Hz tone on the device endpoint makes a wrong selection visible: the recording would
    // then hold the tone, not the played noise.
    machine_.Device().SetInSource(kestrel::sim::kCaptureEndpoint, ksim::usb::MakeToneSource(440.0, 0.5));
    render_ = kestrel::sim::OpenRenderClient(machine_, 2, 48000, &error);
    ASSERT_TRUE(render_) << error;
    render_->SetSource(pcsim::BufferSource(kestrel::sim::Pcm16(played), false));
    ASSERT_EQ(capture_->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    ASSERT_EQ(render_->SetState(KSSTATE_RUN), STATUS_SUCCESS);
  }
  // Stops and closes both clients; what the capture client received.
  ktest::WavAudio StopLoopbackRoad() {
    render_->SetState(KSSTATE_STOP);
    capture_->SetState(KSSTATE_STOP);
    render_.reset();
    capture_.reset();
    // The captured bytes are read back as 16-bit stereo at 48000 Hz, the rate both clients were
    // opened at.
    return kestrel::sim::FromPcm16(*captured_, 48000, 2);
  }

  CWaveMiniport* Miniport() {
    // The wave miniport is taken as the first entry of the adapter extension's MiniportPrivates.
    return static_cast<CWaveMiniport*>(GetAdapterExtension(machine_.AdapterDevice())->MiniportPrivates[0]);
  }
  // Points the recording selector at an input through its MUX node, as a program would.
  void SelectInput(LONG input) {
    CWaveMiniport* miniport = Miniport();
    CNodeValue* selector = nullptr;
    ASSERT_EQ(miniport->NodeValues()->FindByKey(KEY_RECORD_SELECT, &selector), STATUS_SUCCESS);
    ULONG pin = 0;
    // MUX pins are numbered from 1, so pin 0 stays free to mean "not found". If several pins carry
    // the same input, the last one wins.
    for (ULONG p = 1; p <= miniport->MuxInputCount(); ++p) {
      if (static_cast<LONG>(miniport->MuxInput(p)) == input) pin = p;
    }
    ASSERT_NE(pin, 0u) << "the selector has no input " << input;
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    auto topology = pcsim::KsHandle::OpenFilterOnDevice(machine_.AdapterDevice(), u"AA_Topology", &status);
    ASSERT_TRUE(topology) << status;
    // The pin number is sent as the selector node's MUX_SOURCE value through the topology filter,
    // the path a program's request takes.
    ASSERT_EQ(topology->NodeProperty(selector->NodeIndex(), KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUX_SOURCE,
                                     KSPROPERTY_TYPE_SET, &pin, sizeof(pin)),
              STATUS_SUCCESS);
  }

  // Sets both channels (all at once for a mute) of the topology control with this node-value key, as a program would.
  void SetNode(ULONG key, ULONG property, LONG value) {
    CNodeValue* node = nullptr;
    ASSERT_EQ(Miniport()->NodeValues()->FindByKey(key, &node), STATUS_SUCCESS);
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    auto topology = pcsim::KsHandle::OpenFilterOnDevice(machine_.AdapterDevice(), u"AA_Topology", &status);
    ASSERT_TRUE(topology) << status;
    // In KS, channel -1 addresses every channel at once, so a mute is sent once. A one-channel
    // node gets only channel 0, any other node gets channels 0 and 1.
    const std::vector<LONG> channels = property == KSPROPERTY_AUDIO_MUTE ? std::vector<LONG>{-1}
                                          : node->IsOneChannel() ? std::vector<LONG>{0}
                                                                 : std::vector<LONG>{0, 1};
    for (LONG channel : channels) {
      // The node property's extra data is the channel followed by a zero reserved field.
      LONG instance[2] = {channel, 0};
      ASSERT_EQ(topology->NodeProperty(node->NodeIndex(), KSPROPSETID_Audio, property, KSPROPERTY_TYPE_SET, &value,
                                       sizeof(value), nullptr, instance, sizeof(instance)),
                STATUS_SUCCESS)
          << "key " << key << " channel " << channel;
    }
  }

  SimMachine machine_;
  std::vector<std::pair<std::u16string, uint32_t>> settings_;
  std::unique_ptr<pcsim::WaveClient> capture_, render_;
  // The buffer is handed to the capture client's sink and read by StopLoopbackRoad after both
  // clients are closed.
  std::shared_ptr<std::vector<uint8_t>> captured_ = std::make_shared<std::vector<uint8_t>>();
};

TEST_F(CaptureRoadTest, DeviceInputReachesThePinBitExactAtTheDeviceRate) {
  Start();
  const ktest::WavAudio input = Noise16(48000, 0.5, 7);
  const ktest::WavAudio output = Record(input, 48000);
  // The first 64 input frames are searched for in the output. Their frame offset is the road's
  // latency, and it must stay under 4800 frames (100 ms at 48 kHz).
  const long start = FindStart(input, output, 64);
  ASSERT_GE(start, 0) << "the device's first frames never reached the pin unchanged";
  EXPECT_LT(start, 48000 / 10) << "latency under 100 ms";
  ASSERT_GE(output.Frames(), start + input.Frames());
  size_t differing = 0;
  // The output is offset by start frames, that is start * 2 samples, and every sample must match
  // exactly.
  for (size_t i = 0; i < input.samples.size(); ++i) differing += output.samples[start * 2 + i] != input.samples[i];
  EXPECT_EQ(differing, 0u) << "every captured sample reaches the program unchanged";
}

// The device records at 48 kHz; a pin at another rate gets the same tones, each in its own channel.
class CaptureRates : public CaptureRoadTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(CaptureRates, TonesKeepTheirFrequencyLevelAndChannel) {
  const uint32_t pinRate = GetParam();
  Start();
  // The input is 0.6 s of 48 kHz audio, recorded at the parameterised pin rate.
  ktest::WavAudio input = kestrel::sim::BuiltInSignal(48000, 2, 0.6);  // 997 Hz left, 1495.5 Hz right, -12 dBFS
  const ktest::WavAudio output = Record(input, pinRate);
  ASSERT_EQ(output.sampleRate, pinRate);
  ASSERT_GT(output.Frames(), pinRate / 2);
  // The window skips the first 200 ms and measures 250 ms. At 44100 Hz that is frames 8820 to
  // 19845.
  const size_t from = pinRate / 5, length = pinRate / 4;
  const double tones[2] = {997.0, 1495.5};
  for (size_t c = 0; c < 2; ++c) {
    const std::vector<double> channel = Channel(output, c, from, length);
    EXPECT_NEAR(ktest::ToneLevelDb(channel, tones[c], pinRate), -12.0, 0.3) << "channel " << c;
    // Each channel must hold its own tone within 0.3 dB of -12 dBFS, and the other channel's tone
    // below -60 dB.
    EXPECT_LT(ktest::ToneLevelDb(channel, tones[1 - c], pinRate), -60.0) << "channel " << c << " holds the other tone";
  }
}

TEST_F(CaptureRoadTest, LoopbackRecordsExactlyWhatTheRenderRoadPlays) {
  const ktest::WavAudio played = Noise16(48000, 0.5, 11);
  StartLoopbackRoad(played);
  ksim::Advance(std::chrono::milliseconds(800));
  const ktest::WavAudio recorded = StopLoopbackRoad();
  // The tap joins the playback where it stands when the recording starts: from 10 ms on, every frame.
  ktest::WavAudio rest = played;
  // The first 480 frames (10 ms at 48 kHz, 960 samples) are dropped: the recording may start
  // partway through the playback, so only the rest must appear.
  rest.samples.assign(played.samples.begin() + 480 * 2, played.samples.end());
  const long start = FindStart(rest, recorded, 64);
  ASSERT_GE(start, 0) << "the played frames never appeared in the recording (the microphone's tone instead?)";
  ASSERT_GE(recorded.Frames(), start + rest.Frames());
  size_t differing = 0;
  for (size_t i = 0; i < rest.samples.size(); ++i) differing += recorded.samples[start * 2 + i] != rest.samples[i];
  EXPECT_EQ(differing, 0u) << "the loopback records every played sample unchanged";
}

TEST_F(CaptureRoadTest, TheLoopbackRecordsSilenceWhileACopyProtectedStreamPlays) {
  StartLoopbackRoad(Noise16(48000, 1.0, 12));
  ksim::Advance(std::chrono::milliseconds(300));
  // The byte count captured before protection starts. With 2 bytes per sample, open / 2 is the
  // sample index where protection begins.
  const size_t open = captured_->size();
  Miniport()->AdjustCopyProtectedStreams(1);
  ksim::Advance(std::chrono::milliseconds(300));
  Miniport()->AdjustCopyProtectedStreams(-1);
  const ktest::WavAudio recorded = StopLoopbackRoad();
  auto peak = [&](size_t from, size_t to) {
    double p = 0;
    for (size_t i = from; i < to && i < recorded.samples.size(); ++i) p = std::max(p, std::abs(recorded.samples[i]));
    return p;
  };
  // 2 * 960 samples is 960 frames, 20 ms at 48 kHz, of audio the pin may still deliver after
  // protection starts.
  const size_t protectedFrom = open / 2 + 2 * 960;  // what the capture pin still held: up to 20 ms
  // At least 4800 frames (100 ms) of the protected span must follow, so the silence check below
  // has audio to look at.
  ASSERT_GT(recorded.samples.size(), protectedFrom + 2 * 4800);
  EXPECT_GT(peak(0, open / 2), 0.3) << "the playback is recorded before";
  // A peak of exactly 0.0 is required: every sample is silent, not merely quiet.
  EXPECT_EQ(peak(protectedFrom, recorded.samples.size()), 0.0) << "and not while protected";
}

// The monitor mixes the selected input into what the device plays, at the monitor's level.
TEST_F(CaptureRoadTest, TheMonitorIsAudibleInTheRenderOutputAtItsLevel) {
  settings_.push_back({u"OutputFormat", 48000});
  settings_.push_back({u"SpDigitalOut", 0});
  settings_.push_back({u"GlobalReverb", 28});
  Start();
  SetNode(CAPTURE_KEY_MONITOR_MUTE, KSPROPERTY_AUDIO_MUTE, 0);
  // KS volume levels are dB in 1/65536 steps, so -6 * 65536 is -6 dB.
  SetNode(CAPTURE_KEY_MONITOR_LEVEL, KSPROPERTY_AUDIO_VOLUMELEVEL, -6 * 65536);
  // Expected output level is -12 dBFS from the tone plus the monitor's -6 dB, which gives the -18
  // dB checked below.
  machine_.Device().SetInSource(kestrel::sim::kCaptureEndpoint, ksim::usb::MakeToneSource(1000.0, 0.25));  // -12 dBFS
  PCAPTUREMONITOR monitor = nullptr;
  ASSERT_EQ(CreateCaptureMonitorStream(Miniport(), nullptr, &monitor), STATUS_SUCCESS);
  WAVEFORMATEX format = ktest::PcmFormat{.channels = 2, .rate = 48000};
  ASSERT_EQ(monitor->Start(&format), STATUS_SUCCESS);
  EXPECT_EQ(static_cast<CCaptureMonitorStream*>(monitor)->RenderKind(), ULONG{KindCaptureMonitorStereo})
      << "the microphone plays as a stereo source";
  EXPECT_EQ(static_cast<CCaptureMonitorStream*>(monitor)->RingSize(), 4800u);
  ksim::Advance(std::chrono::milliseconds(600));
  monitor->Stop();
  monitor->Release();
  // The front pair: the R307's first two device channels.
  const ktest::WavAudio output =
      kestrel::sim::DecodeRecord(machine_.Device().Out(0x01), kestrel::sim::DeviceChannels(2));
  ASSERT_GT(output.Frames(), 48000u / 2);
  for (size_t c = 0; c < 2; ++c) {
    // A window from 250 ms, 125 ms long (frames 12000 to 18000), measured on each of the front
    // pair's two channels.
    const std::vector<double> channel = Channel(output, c, 48000 / 4, 48000 / 8);
    EXPECT_NEAR(ktest::ToneLevelDb(channel, 1000.0, 48000), -18.0, 0.5) << "channel " << c;
  }
}

// The capture pass reads the microphone effects every 2 ms; a program's
// pending query on them must still get its own answer.
TEST_F(CaptureRoadTest, ThePassLeavesAProgramsPendingMicEffectsQueryAlone) {
  settings_.push_back({u"KaraokeSupport", 1});
  Start();
  std::string error;
  auto capture = kestrel::sim::OpenCaptureClient(machine_, 48000, &error);
  ASSERT_TRUE(capture) << error;
  ASSERT_EQ(capture->SetState(KSSTATE_RUN), STATUS_SUCCESS);
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  auto topology = pcsim::KsHandle::OpenFilterOnDevice(machine_.AdapterDevice(), u"AA_Topology", &status);
  ASSERT_TRUE(topology) << status;
  // Sets selector 2 (the microphone echo) to 1, so the pending query below has a known value to
  // return.
  ULONG echoOn[2] = {2, 1};
  ASSERT_EQ(topology->Property(KSPROPSETID_DevCtrl, 24, KSPROPERTY_TYPE_SET, echoOn, sizeof(echoOn)), STATUS_SUCCESS);
  ULONG query[2] = {0x80000002, 0};  // selector 2 (microphone echo), to be answered by the next GET
  ASSERT_EQ(topology->Property(KSPROPSETID_DevCtrl, 24, KSPROPERTY_TYPE_SET, query, sizeof(query)), STATUS_SUCCESS);
  ksim::Advance(std::chrono::milliseconds(20));  // ten capture passes
  ULONG answer[2] = {0, 0};
  ASSERT_EQ(topology->Property(KSPROPSETID_DevCtrl, 24, KSPROPERTY_TYPE_GET, answer, sizeof(answer)), STATUS_SUCCESS);
  // The GET must return the program's own selector and value, not what the capture passes read
  // during the 20 ms.
  EXPECT_EQ(answer[0], 2u) << "the program's own selector";
  EXPECT_EQ(answer[1] & 0xFF, 1u);
  capture->SetState(KSSTATE_STOP);
}

// The microphone echo is added to the microphone: a loud input saturates
// at full scale instead of wrapping round to negative values.
TEST_F(CaptureRoadTest, TheMicrophoneEchoSaturatesAtFullScale) {
  settings_.push_back({u"KaraokeSupport", 1});
  Start();
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  auto topology = pcsim::KsHandle::OpenFilterOnDevice(machine_.AdapterDevice(), u"AA_Topology", &status);
  ASSERT_TRUE(topology) << status;
  for (ULONG selector : {0u, 2u}) {  // effects on, microphone echo on (mode 0, echo)
    ULONG on[2] = {selector, 1};
    ASSERT_EQ(topology->Property(KSPROPSETID_DevCtrl, 24, KSPROPERTY_TYPE_SET, on, sizeof(on)), STATUS_SUCCESS);
  }
  ktest::WavAudio loud;
  loud.sampleRate = 48000;
  loud.channels = 2;
  // One second of stereo at 32000 / 32768, about 0.977 of full scale, loud enough that adding the
  // echo exceeds 16-bit range.
  loud.samples.assign(2 * 48000, 32000.0 / 32768.0);
  const ktest::WavAudio output = Record(loud, 48000);
  ASSERT_GT(output.Frames(), 48000u / 2);
  int16_t lowest = 32767, highest = -32768;
  // Only samples 9600 to 80000 are checked, that is frames 4800 to 40000 (100 ms to about 833 ms).
  // The lower bound skips the start of the recording.
  for (size_t i = 2 * 4800; i < 2 * 40000; ++i) {
    // Each sample is scaled back to its 16-bit value.
    const auto v = static_cast<int16_t>(std::lround(output.samples[i] * 32768.0));
    lowest = std::min(lowest, v);
    highest = std::max(highest, v);
  }
  EXPECT_EQ(highest, 32767) << "the echo lifts the microphone to full scale";
  // The input is positive throughout, so any sample at or below zero means a sum overflowed and
  // wrapped instead of clipping.
  EXPECT_GT(lowest, 0) << "no sum wrapped round";
}

// CaptureRates runs once with the pin at 44100 Hz and once at 48000 Hz, the device's own rate.
INSTANTIATE_TEST_SUITE_P(PinRates, CaptureRates, ::testing::Values(44100u, 48000u));

}  // namespace
