// winmm in a program of kestrel-host: the test serves its machine over a
// socket and joins it as such a program (its own process standing in for
// another). A waveOut handle's tone reaches the device through the machine's
// engine at its level and frequency with its notices in the program; a
// waveIn handle records the device's input, converted to the asked format;
// the mixer reads and sets the driver's nodes over the link, and a change
// made in one program is seen and notified in another
// (winmm_peer_program.cpp) and the other way round.
#include <gtest/gtest.h>
#include <hostlink/hostlink.h>
#include <hostlink/mixer_notices.h>
#include <ksim/clock.h>
#include <ksim/usb_device.h>
#include <mmsystem.h>
#include <w32sim/machine.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/audio_device_fixture.h"
#include "tests/support/child_program.h"
#include "tests/support/machine_wait.h"
#include "tests/support/pcm_format.h"
#include "tests/support/run_program.h"
#include "tests/support/served_machine.h"
#include "tests/support/signal_meters.h"
#include "tools/kestrel-sim/capture_job.h"

namespace {

// What a handle's function callback heard, in order.
struct Heard {
  std::mutex lock;
  std::vector<std::pair<UINT, DWORD_PTR>> notices;
  HANDLE event = nullptr;  // set on each notice
  static void CALLBACK Callback(HANDLE, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
    auto* heard = reinterpret_cast<Heard*>(instance);
    {
      std::lock_guard<std::mutex> guard(heard->lock);
      heard->notices.emplace_back(message, param1);
    }
    SetEvent(heard->event);
  }
  size_t Count(UINT message) {
    std::lock_guard<std::mutex> guard(lock);
    size_t n = 0;
    for (const auto& [m, p] : notices) n += m == message;
    return n;
  }
  // Waits for `count` of `message` (the program's notices come on its own threads).
  bool WaitFor(UINT message, size_t count) {
    // Woken by each notice; a notice that never comes shows as the test's time-out.
    while (Count(message) < count) WaitForSingleObject(event, INFINITE);
    return Count(message) >= count;
  }
};

class HostLinkWinmmTest : public ktest::AudioDeviceTest {
 protected:
  void SetUp() override {
    ktest::AudioDeviceTest::SetUp();
    w32sim::ServeProgramAudio();
    ASSERT_TRUE(served_.Serve("/tmp/kestrel-winmm-link-XXXXXX"));
    heard_.event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  }
  void TearDown() override {
    peer_.reset();
    w32sim::UseInProcessMachine();
    CloseHandle(heard_.event);
    served_.Stop();
    ktest::AudioDeviceTest::TearDown();
  }

  void StartPeer() {
    peer_ = std::make_unique<ktest::ChildProgram>();
    ASSERT_TRUE(peer_->Start({ktest::ProgramBesideTests(WINMM_PEER_PROGRAM), served_.Socket()}));
  }
  void Tell(const std::string& command) { peer_->Tell(command.c_str()); }
  std::string Line() { return peer_->Line(); }

  ktest::ServedMachine served_;
  Heard heard_;
  std::unique_ptr<ktest::ChildProgram> peer_;
};

// A 1 kHz tone at -12 dBFS in the left channel, written at 44.1 kHz: the
// machine's engine plays it at the device's rate, at its level and
// frequency, whole; every buffer comes back done, in order, in the program.
// The program's feeding thread shares the machine's stepped clock, and the
// test's waits step it.
TEST_F(HostLinkWinmmTest, WaveOutPlaysAToneThroughTheMachinesEngine) {
  ASSERT_TRUE(w32sim::UseHostMachine(served_.Socket()));
  ASSERT_GE(waveOutGetNumDevs(), 1u);
  WAVEOUTCAPSA caps = {};
  ASSERT_EQ(waveOutGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
  EXPECT_NE(caps.dwFormats & WAVE_FORMAT_4S16, 0u) << "the device's ranges, read over the link";

  const WAVEFORMATEX format = ktest::PcmFormat{.channels = 2, .rate = 44100, .bits = 16};
  EXPECT_EQ(waveOutOpen(nullptr, 0, &format, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
  HWAVEOUT out = nullptr;
  ASSERT_EQ(waveOutOpen(&out, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(&Heard::Callback),
                        reinterpret_cast<DWORD_PTR>(&heard_), CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  constexpr size_t kBuffers = 15, kFrames = 4410;  // 1.5 s
  std::vector<int16_t> pcm(kBuffers * kFrames * 2);
  for (size_t i = 0; i < kBuffers * kFrames; ++i) {
    pcm[2 * i] = static_cast<int16_t>(std::lround(8192 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / 44100)));
  }
  std::vector<WAVEHDR> headers(kBuffers);
  machine_.Device().ClearOut(kRenderEndpoint);
  for (size_t b = 0; b < kBuffers; ++b) {
    headers[b] = {};
    headers[b].lpData = reinterpret_cast<LPSTR>(pcm.data() + b * kFrames * 2);
    headers[b].dwBufferLength = kFrames * 4;
    ASSERT_EQ(waveOutPrepareHeader(out, &headers[b], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(out, &headers[b], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  ASSERT_TRUE(heard_.WaitFor(WOM_DONE, kBuffers)) << "every buffer comes back";
  // The engine plays what it took (the pin's buffer) before the measurement:
  // the device has taken 1.1 s of the 1.5 s tone first.
  ASSERT_TRUE(ktest::WaitOnMachineClock(
      [&] {
        const ktest::WavAudio out = PeekDeviceOutput();
        size_t first = 0;
        while (first < out.Frames() && std::abs(out.samples[first * out.channels]) <= 0.05) ++first;
        return out.sampleRate > 0 && out.Frames() - first >= out.sampleRate * 11 / 10;
      },
      1000, 5));
  const ktest::WavAudio played = DeviceOutput();
  {
    std::lock_guard<std::mutex> guard(heard_.lock);
    ASSERT_EQ(heard_.notices.size(), kBuffers + 1);
    EXPECT_EQ(heard_.notices[0].first, static_cast<UINT>(WOM_OPEN));
    for (size_t b = 0; b < kBuffers; ++b) {
      EXPECT_EQ(heard_.notices[b + 1], std::make_pair(static_cast<UINT>(WOM_DONE), reinterpret_cast<DWORD_PTR>(&headers[b])))
          << "buffer " << b << " in order";
      EXPECT_NE(headers[b].dwFlags & WHDR_DONE, 0u);
    }
  }
  // The tone's steady part: the engine's rate is the device's.
  std::vector<double> left, right;
  for (size_t f = 0; f < played.Frames(); ++f) {
    if (std::abs(played.samples[f * played.channels]) > 0.05 || !left.empty()) {
      left.push_back(played.samples[f * played.channels]);
      right.push_back(played.samples[f * played.channels + 1]);
    }
  }
  ASSERT_GT(left.size(), played.sampleRate);
  const std::vector<double> middle(left.begin() + played.sampleRate / 2, left.begin() + played.sampleRate * 7 / 10);
  const std::vector<double> middleRight(right.begin() + played.sampleRate / 2,
                                        right.begin() + played.sampleRate * 7 / 10);
  EXPECT_NEAR(ktest::ToneLevelDb(middle, 1000, played.sampleRate), -12.04, 0.5);
  EXPECT_NEAR(ZeroCrossingHz(middle, played.sampleRate), 1000.0, 1.0) << "converted to the device's rate";
  EXPECT_LT(ktest::ToneLevelDb(middleRight, 1000, played.sampleRate), -80.0) << "left only";
  EXPECT_LT(ktest::ThdPlusNoise(middle, 1000, played.sampleRate).ratioDb, -40.0) << "whole: no gaps or repeats";

  MMTIME position = {};
  position.wType = TIME_BYTES;
  ASSERT_EQ(waveOutGetPosition(out, &position, sizeof position), MMSYSERR_NOERROR);
  EXPECT_EQ(position.u.cb, kBuffers * kFrames * 4);
  for (WAVEHDR& h : headers) EXPECT_EQ(waveOutUnprepareHeader(out, &h, sizeof h), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
  EXPECT_TRUE(heard_.WaitFor(WOM_CLOSE, 1));
  EXPECT_EQ(waveOutClose(out), MMSYSERR_INVALHANDLE);
}

// The device's input (a 1 kHz tone at -6 dBFS) recorded through waveIn in a
// program of kestrel-host, in the machine's engine's format and in formats
// the stream converts to (another rate, mono, 24 bits); each buffer comes
// back full, in order, through a function or an event.
TEST_F(HostLinkWinmmTest, WaveInRecordsTheDevicesInputInTheAskedFormat) {
  machine_.Device().SetInSource(kestrel::sim::kCaptureEndpoint, ksim::usb::MakeToneSource(1000.0, 0.5));
  ASSERT_TRUE(w32sim::UseHostMachine(served_.Socket()));
  ASSERT_GE(waveInGetNumDevs(), 1u);
  const struct {
    uint32_t rate;
    uint16_t channels, bits;
    DWORD callback;
  } formats[] = {{48000, 2, 16, CALLBACK_FUNCTION},
                 {22050, 1, 16, CALLBACK_FUNCTION},
                 {44100, 2, 24, CALLBACK_EVENT}};
  for (const auto& shape : formats) {
    SCOPED_TRACE(std::to_string(shape.rate) + " Hz, " + std::to_string(shape.channels) + " channels, " +
                 std::to_string(shape.bits) + " bits");
    const WAVEFORMATEX format = ktest::PcmFormat{.channels = shape.channels, .rate = shape.rate, .bits = shape.bits};
    {
      std::lock_guard<std::mutex> guard(heard_.lock);
      heard_.notices.clear();
    }
    const bool byEvent = shape.callback == CALLBACK_EVENT;
    HWAVEIN in = nullptr;
    ASSERT_EQ(waveInOpen(&in, 0, &format,
                         byEvent ? reinterpret_cast<DWORD_PTR>(heard_.event) : reinterpret_cast<DWORD_PTR>(&Heard::Callback),
                         reinterpret_cast<DWORD_PTR>(&heard_), shape.callback),
              MMSYSERR_NOERROR);
    constexpr size_t kBuffers = 8;
    const size_t bytes = format.nAvgBytesPerSec / 10;  // 100 ms each
    std::vector<std::vector<uint8_t>> data(kBuffers, std::vector<uint8_t>(bytes));
    std::vector<WAVEHDR> headers(kBuffers);
    for (size_t b = 0; b < kBuffers; ++b) {
      headers[b] = {};
      headers[b].lpData = reinterpret_cast<LPSTR>(data[b].data());
      headers[b].dwBufferLength = static_cast<DWORD>(bytes);
      ASSERT_EQ(waveInPrepareHeader(in, &headers[b], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
      ASSERT_EQ(waveInAddBuffer(in, &headers[b], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    ASSERT_EQ(waveInStart(in), MMSYSERR_NOERROR);
    if (byEvent) {
      // The event is set for each notice; the headers say which came back.
      auto done = [&] {
        return std::all_of(headers.begin(), headers.end(), [](const WAVEHDR& h) { return (h.dwFlags & WHDR_DONE) != 0; });
      };
      for (int i = 0; i < 200 && !done(); ++i) WaitForSingleObject(heard_.event, 50);
      ASSERT_TRUE(done());
    } else {
      ASSERT_TRUE(heard_.WaitFor(WIM_DATA, kBuffers));
    }
    ASSERT_EQ(waveInStop(in), MMSYSERR_NOERROR);
    std::vector<double> left;
    const size_t width = shape.bits / 8;
    for (size_t b = 0; b < kBuffers; ++b) {
      EXPECT_EQ(headers[b].dwBytesRecorded, bytes) << "full";
      if (!byEvent) {
        std::lock_guard<std::mutex> guard(heard_.lock);
        EXPECT_EQ(heard_.notices.at(b + 1).second, reinterpret_cast<DWORD_PTR>(&headers[b])) << "in order";
      }
      for (size_t at = 0; at + width <= bytes; at += format.nBlockAlign) {
        uint32_t sample = 0;
        for (size_t k = 0; k < width; ++k) sample |= static_cast<uint32_t>(data[b][at + k]) << (8 * (k + 4 - width));
        left.push_back(std::ldexp(static_cast<int32_t>(sample), -31));
      }
    }
    // The first buffer may begin before the engine's first pass: measure after it.
    const std::vector<double> steady(left.begin() + shape.rate / 10, left.end());
    EXPECT_NEAR(ktest::ToneLevelDb(steady, 1000, shape.rate), -6.02, 0.5) << "the device's input, at its level";
    EXPECT_NEAR(ZeroCrossingHz(steady, shape.rate), 1000.0, 1.0);
    EXPECT_LT(ktest::ThdPlusNoise(steady, 1000, shape.rate).ratioDb, -40.0) << "whole: no gaps or repeats";
    for (WAVEHDR& h : headers) EXPECT_EQ(waveInUnprepareHeader(in, &h, sizeof h), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(in), MMSYSERR_NOERROR);
  }
}

// The mixer in two programs of kestrel-host: a control set in one is read
// back, changed, in the other, whose callback window hears of it; and the
// other way round. A program hears its own change once, from itself.
TEST_F(HostLinkWinmmTest, AMixerChangeInOneProgramIsSeenAndNotifiedInAnother) {
  ASSERT_TRUE(w32sim::UseHostMachine(served_.Socket()));
  ASSERT_GE(mixerGetNumDevs(), 1u);
  HMIXER mixer = nullptr;
  ASSERT_EQ(mixerOpen(&mixer, 0, reinterpret_cast<DWORD_PTR>(&Heard::Callback), reinterpret_cast<DWORD_PTR>(&heard_),
                      CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  const auto object = reinterpret_cast<HMIXEROBJ>(mixer);
  MIXERLINEA speakers = {};
  speakers.cbStruct = sizeof speakers;
  speakers.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
  ASSERT_EQ(mixerGetLineInfoA(object, &speakers, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE),
            MMSYSERR_NOERROR);
  auto controlOf = [&](DWORD type) {
    MIXERCONTROLA control = {};
    MIXERLINECONTROLSA request = {sizeof request, speakers.dwLineID, {type}, 1, sizeof control, &control};
    EXPECT_EQ(mixerGetLineControlsA(object, &request, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE),
              MMSYSERR_NOERROR);
    return control.dwControlID;
  };
  auto value = [&](DWORD id) {
    DWORD v = 0xBAD;
    MIXERCONTROLDETAILS details = {sizeof details, id, 1, {0}, sizeof v, &v};
    EXPECT_EQ(mixerGetControlDetailsA(object, &details, MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE),
              MMSYSERR_NOERROR);
    return v;
  };
  const DWORD volume = controlOf(MIXERCONTROL_CONTROLTYPE_VOLUME);
  const DWORD mute = controlOf(MIXERCONTROL_CONTROLTYPE_MUTE);
  ASSERT_NE(volume, mute);

  StartPeer();
  ASSERT_EQ(Line(), "ready");
  EXPECT_EQ(hostlink::MachineMixerWatchCount(), 2u) << "a watch for each program";
  // A volume the node's steps hold exactly: its value reads back unchanged.
  const DWORD before = value(volume);
  DWORD wanted = before > 0x8000 ? 0 : 0xFFFF;
  DWORD set = wanted;
  MIXERCONTROLDETAILS details = {sizeof details, volume, 1, {0}, sizeof set, &set};
  ASSERT_EQ(mixerSetControlDetails(object, &details, MIXER_OBJECTF_HMIXER | MIXER_SETCONTROLDETAILSF_VALUE),
            MMSYSERR_NOERROR);
  Tell("wait");
  EXPECT_EQ(Line(), "heard " + std::to_string(volume) + " " + std::to_string(wanted))
      << "the other program heard the change and reads the new value through the driver's node";
  ASSERT_TRUE(heard_.WaitFor(MM_MIXM_CONTROL_CHANGE, 1));

  // The other program mutes; this one hears it and reads it back.
  const DWORD muted = value(mute) == 0 ? 1 : 0;
  Tell("set " + std::to_string(mute) + " " + std::to_string(muted));
  ASSERT_EQ(Line(), "set");
  ASSERT_TRUE(heard_.WaitFor(MM_MIXM_CONTROL_CHANGE, 2));
  {
    std::lock_guard<std::mutex> guard(heard_.lock);
    ASSERT_EQ(heard_.notices.size(), 2u) << "its own change once, the other's once";
    EXPECT_EQ(heard_.notices[0], std::make_pair(static_cast<UINT>(MM_MIXM_CONTROL_CHANGE), DWORD_PTR{volume}));
    EXPECT_EQ(heard_.notices[1], std::make_pair(static_cast<UINT>(MM_MIXM_CONTROL_CHANGE), DWORD_PTR{mute}));
  }
  EXPECT_EQ(value(mute), muted);

  Tell("quit");
  EXPECT_EQ(Line(), "done");
  EXPECT_EQ(peer_->Wait(), 0) << "the peer's failed step";
  EXPECT_EQ(mixerClose(mixer), MMSYSERR_NOERROR);
  EXPECT_EQ(hostlink::MachineMixerWatchCount(), 0u) << "both programs' watches are gone";
}

// A program that dies holding the mixer open leaves no watch behind, and the
// others' changes go on being heard by those still there.
TEST_F(HostLinkWinmmTest, AKilledProgramsMixerWatchIsFreed) {
  ASSERT_TRUE(w32sim::UseHostMachine(served_.Socket()));
  StartPeer();
  ASSERT_EQ(Line(), "ready");
  EXPECT_EQ(hostlink::MachineMixerWatchCount(), 1u);
  peer_.reset();  // killed
  // kestrel-host's session thread frees it once it sees the program gone.
  EXPECT_TRUE(ktest::WaitForOtherProgram([] { return hostlink::MachineMixerWatchCount() == 0; }))
      << "the killed program's mixer watch";
}

}  // namespace
