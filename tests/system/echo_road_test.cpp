// The echo canceller through the real roads: a far-end talker plays through
// the render road of a device with software echo cancellation, the device's
// microphones hear it through a simulated room together with a near-end
// talker, and the capture pin's recording shows how much echo is left (ERLE)
// and that the near-end talker comes through.
#include <gtest/gtest.h>
#include <ks.h>
#include <ksim/clock.h>
#include <ksim/usb_vendor_family_profiles.h>
#include <pcsim/ks_client.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <random>

#include "driver/core/adapter_extension.h"
#include "driver/core/capture_effects_host.h"
#include "driver/core/core_interfaces.h"
#include "driver/core/topology_filter_tables.h"
#include "driver/core/wave_miniport.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/signal_meters.h"
#include "tools/kestrel-sim/capture_job.h"
#include "tools/kestrel-sim/render_job.h"
#include "tools/kestrel-sim/sim_machine.h"

namespace {

constexpr double kEchoRate = 48000;
constexpr double kFarEndSeconds = 3.0;
// Times in seconds of microphone frames. The near-end tone plays from 3.3 to 4.4 s, after the 3 s
// far-end talker ends, and the clock advances 4.6 s once playback is seen.
constexpr double kNearStart = 3.3, kNearEnd = 4.4, kTotal = 4.6;
constexpr double kNearHz = 440.0;

// The device that cancels echo in software: the 9112 variant with voice processing.
ksim::usb::DeviceProfile EchoDevice() {
  ksim::usb::Chip9112Options options;
  options.variant = 0x09;
  return ksim::usb::Chip9112Profile(options);
}

// The room: each microphone hears the loudspeaker through a few reflections
// (the first 15 ms after the sound left the device) and the near-end talker.
class RoomSource : public ksim::usb::SampleSource {
 public:
  // farEnd holds the mono far-end signal as the device plays it, after 16-bit rounding.
  explicit RoomSource(std::vector<double> farEnd) : farEnd_(std::move(farEnd)) {}
  // SetPlayTime later measures from this start time in 100 ns ticks, the unit its division by 1e7
  // assumes.
  void Start(uint32_t, uint32_t, uint32_t) override { startTime_ = ksim::Now().count(); }
  // Each call produces one microphone frame. frame_ counts frames since Start and serves as the
  // room's time base.
  void NextFrame(int32_t* samples, uint32_t channels, uint32_t) override {
    const int64_t n = frame_++;
    double echo = 0;
    const int64_t play = playFrame_.load();
    // playFrame_ stays -1 until SetPlayTime is called, so before that the microphone hears only
    // the near-end talker.
    if (play >= 0) {
      for (const auto& [delayMs, gain] : kReflections) {
        // With play at frame 1000, the 15 ms reflection (720 frames) reads farEnd_[80] at frame
        // n=1800.
        const int64_t k = n - play - static_cast<int64_t>(delayMs * kEchoRate / 1000);
        if (k >= 0 && k < static_cast<int64_t>(farEnd_.size())) echo += gain * farEnd_[k];
      }
    }
    const double t = n / kEchoRate;
    const double near = (t >= kNearStart && t < kNearEnd) ? 0.05 * std::sin(2 * std::numbers::pi * kNearHz * t) : 0.0;
    // The echo alone is kept as the measuring reference, and the mixture is kept as what the
    // microphone heard.
    echoes_.push_back(echo);
    mic_.push_back(echo + near);
    // Scaled to 16-bit range and clamped; every channel carries the same value.
    const auto v = static_cast<int32_t>(std::lround(std::clamp((echo + near) * 32768.0, -32768.0, 32767.0)));
    for (uint32_t c = 0; c < channels; ++c) samples[c] = v;
  }
  // The loudspeaker started the far-end talker at this virtual time.
  void SetPlayTime(int64_t interruptTime) {
    // Converts ticks since Start to frames. For example, 5,000,000 ticks (0.5 s) times 48000 / 1e7
    // gives frame 24000.
    playFrame_ = static_cast<int64_t>(std::llround((interruptTime - startTime_) * kEchoRate / 1e7));
  }
  const std::vector<double>& Echoes() const { return echoes_; }
  const std::vector<double>& Mic() const { return mic_; }

 private:
  // Pairs of delay in ms and gain, relative to the moment the loudspeaker played the sample.
  static constexpr std::pair<double, double> kReflections[] = {{15, 0.5}, {18, -0.25}, {22, 0.12}, {28, 0.06}};
  std::vector<double> farEnd_;
  std::atomic<int64_t> playFrame_{-1};
  int64_t startTime_ = 0;
  int64_t frame_ = 0;
  std::vector<double> echoes_, mic_;
};

// Mean square of v between two times in seconds, stopping at the vector's end. It returns 0 when
// no sample falls in the range.
double Power(const std::vector<double>& v, double from, double to) {
  double sum = 0;
  size_t count = 0;
  for (size_t n = static_cast<size_t>(from * kEchoRate); n < static_cast<size_t>(to * kEchoRate) && n < v.size(); ++n, ++count) {
    sum += v[n] * v[n];
  }
  return count != 0 ? sum / count : 0;
}

class EchoRoadTest : public ktest::MachineTest {
 protected:
  void TearDown() override {
    // Lets pending work finish for 50 ms of virtual time before Shutdown, so that the pool count
    // checked next reflects a finished machine.
    ksim::Advance(std::chrono::milliseconds(50));
    machine_.Shutdown();
    EXPECT_EQ(machine_.LivePoolBlocks(), 0u);
    MachineTest::TearDown();
  }
  kestrel::sim::SimMachine machine_;
};

TEST_F(EchoRoadTest, TheVoiceProcessorRemovesTheRoomsEchoAndKeepsTheNearEndTalker) {
  static const kestrel::sim::FamilyChoice family = {"9112-echo", "9112 with software echo cancellation", EchoDevice};
  std::string error;
  ASSERT_TRUE(machine_.Boot(&error)) << error;
  // These settings are written before PlugAndStart, so the device starts with them.
  machine_.SetSetting(u"OutputFormat", 48000);
  machine_.SetSetting(u"SpDigitalOut", 0);
  machine_.SetSetting(u"GlobalReverb", 28);
  ASSERT_TRUE(machine_.PlugAndStart(family, &error)) << error;
  auto* miniport = static_cast<CWaveMiniport*>(GetAdapterExtension(machine_.AdapterDevice())->MiniportPrivates[0]);
  auto* host = static_cast<CCaptureEffectsHost*>(static_cast<ICaptureHost*>(miniport->CaptureHost()));
  ASSERT_NE(host->VoiceProcessor(), nullptr) << "the device has software echo cancellation";

  // As the control program does: echo cancellation on, the microphone recorded.
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  auto topology = pcsim::KsHandle::OpenFilterOnDevice(machine_.AdapterDevice(), u"AA_Topology", &status);
  ASSERT_TRUE(topology) << status;
  // Ten ULONGs (40 bytes) with only the third set to 1.
  ULONG aec[10] = {};
  aec[2] = 1;
  ASSERT_EQ(topology->Property(KSPROPSETID_DevCtrl, 100, KSPROPERTY_TYPE_SET, aec, 40), STATUS_SUCCESS);
  CNodeValue* selector = nullptr;
  ASSERT_EQ(miniport->NodeValues()->FindByKey(KEY_RECORD_SELECT, &selector), STATUS_SUCCESS);
  ULONG pin = 0;
  // Mux inputs are numbered from 1, so 0 means no microphone input was found. If several inputs
  // match, the last one wins.
  for (ULONG p = 1; p <= miniport->MuxInputCount(); ++p) {
    if (miniport->MuxInput(p) == INPUT_MIC) pin = p;
  }
  ASSERT_NE(pin, 0u);
  ASSERT_EQ(topology->NodeProperty(selector->NodeIndex(), KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUX_SOURCE,
                                   KSPROPERTY_TYPE_SET, &pin, sizeof(pin)),
            STATUS_SUCCESS);

  // The far-end talker: low-passed noise (seeded, below about 1.7 kHz).
  ktest::WavAudio farEnd;
  farEnd.sampleRate = 48000;
  farEnd.channels = 2;
  std::vector<double> mono(static_cast<size_t>(kFarEndSeconds * kEchoRate));
  std::mt19937 random(3);
  std::normal_distribution<double> noise(0.0, 0.1);
  double low = 0;
  for (double& s : mono) {
    // One-pole low-pass with coefficient 0.2, clamped to ±0.9 to stay clear of 16-bit clipping.
    low += 0.2 * (noise(random) - low);
    s = std::clamp(low, -0.9, 0.9);
  }
  for (double s : mono) farEnd.samples.insert(farEnd.samples.end(), {s, s});
  std::vector<double> played16(mono.size());
  const std::vector<uint8_t> pcm = kestrel::sim::Pcm16(farEnd);
  // Reads the left sample of each 4-byte frame back as little-endian 16-bit. This way the room
  // echoes exactly the values the render road receives.
  for (size_t n = 0; n < mono.size(); ++n) played16[n] = static_cast<int16_t>(pcm[4 * n] | (pcm[4 * n + 1] << 8)) / 32768.0;

  auto room = std::make_shared<RoomSource>(played16);
  machine_.Device().SetInSource(kestrel::sim::kCaptureEndpoint, room);
  auto capture = kestrel::sim::OpenCaptureClient(machine_, 48000, &error);
  ASSERT_TRUE(capture) << error;
  auto captured = std::make_shared<std::vector<uint8_t>>();
  capture->SetSink(pcsim::BufferSink(captured));
  // Capture runs before render, so the recording already covers the far-end talker's first echo.
  ASSERT_EQ(capture->SetState(KSSTATE_RUN), STATUS_SUCCESS);
  auto render = kestrel::sim::OpenRenderClient(machine_, 2, 48000, &error);
  ASSERT_TRUE(render) << error;
  render->SetSource(pcsim::BufferSource(pcm, false));
  ASSERT_EQ(render->SetState(KSSTATE_RUN), STATUS_SUCCESS);

  // The moment the loudspeaker starts the far-end talker starts the room's echo.
  bool heard = false;
  // Polls endpoint 0x01 every 1 ms for up to 300 ms, looking for the first nonzero left sample.
  for (int ms = 0; ms < 300 && !heard; ++ms) {
    ksim::Advance(std::chrono::milliseconds(1));
    const ksim::usb::OutRecord out = machine_.Device().Out(0x01);
    if (out.slots.empty()) continue;
    const auto& left = out.slots[0];
    for (size_t i = 0; i < left.size() && !heard; ++i) {
      if (left[i] != 0) {
        // The samples after index i played before this check. For example, 48 of them put playback
        // 1 ms earlier than Now.
        const double lateSeconds = static_cast<double>(left.size() - i) / kEchoRate;
        room->SetPlayTime(ksim::Now().count() - static_cast<int64_t>(lateSeconds * 1e7));
        heard = true;
      }
    }
  }
  ASSERT_TRUE(heard) << "the far-end talker never reached the loudspeaker";
  ksim::Advance(std::chrono::milliseconds(static_cast<int>(kTotal * 1000)));
  render->SetState(KSSTATE_STOP);
  capture->SetState(KSSTATE_STOP);
  render.reset();
  capture.reset();

  const ktest::WavAudio recorded = kestrel::sim::FromPcm16(*captured, 48000, 2);
  std::vector<double> out(recorded.Frames());
  for (size_t n = 0; n < out.size(); ++n) out[n] = recorded.samples[2 * n];
  // The last second of far-end speech, once the canceller has converged; the pin lags the microphone by a few ms.
  const double echoPower = Power(room->Echoes(), 2.0, 3.0);
  const double residualPower = Power(out, 2.0, 3.0);
  ASSERT_GT(echoPower, 0.0);
  // For example, an echo power of 1e-3 and a residual of 1e-5 give 20 dB. The 1e-12 floor keeps
  // the log finite when the residual is zero.
  const double erle = 10 * std::log10(echoPower / std::max(residualPower, 1e-12));
  // 3.5 to 4.3 s lies inside the 3.3 to 4.4 s tone, leaving margin for the tone's edges and the
  // pin's lag.
  std::vector<double> micNear(room->Mic().begin() + static_cast<size_t>(3.5 * kEchoRate),
                              room->Mic().begin() + static_cast<size_t>(4.3 * kEchoRate));
  std::vector<double> outNear(out.begin() + static_cast<size_t>(3.5 * kEchoRate), out.begin() + static_cast<size_t>(4.3 * kEchoRate));
  const double nearIn = ktest::ToneLevelDb(micNear, kNearHz, kEchoRate);
  const double nearOut = ktest::ToneLevelDb(outNear, kNearHz, kEchoRate);
  ::testing::Test::RecordProperty("erle_db", std::to_string(erle));
  ::testing::Test::RecordProperty("near_end_change_db", std::to_string(nearOut - nearIn));
  std::printf("ERLE %.1f dB; near-end talker %.1f dBFS in, %.1f dBFS out\n", erle, nearIn, nearOut);
  EXPECT_GT(erle, 10.0) << "the echo is cancelled";
  EXPECT_NEAR(nearOut, nearIn, 3.0) << "the near-end talker comes through";
}

}  // namespace
