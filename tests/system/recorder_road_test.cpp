// The voice recorders on the simulated machine, driven as the control
// program drives them (private property 47 on the topology filter): what the
// render road plays lands in a WAV file that an outside reader accepts, a WAV
// file plays back into the capture road, and bad requests change nothing.
#include <gtest/gtest.h>
#include <ks.h>
#include <ksim/clock.h>
#include <ksim/files.h>
#include <pcsim/ks_client.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "driver/core/core_interfaces.h"
#include "driver/core/vm_recorder.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/signal_meters.h"
#include "tests/system/road_test_support.h"
#include "tools/common/wav_file.h"
#include "tools/kestrel-sim/capture_job.h"
#include "tools/kestrel-sim/render_job.h"
#include "tools/kestrel-sim/sim_machine.h"

namespace {

using systest::FindStart;

// Builds seeded stereo noise at 48 kHz. Every sample is an integer in ±20000 divided by 32768, so
// it is an exact 16-bit code that survives a PCM round trip unchanged. For example, 1.4 s gives
// 67200 frames, or 134400 interleaved samples.
ktest::WavAudio RecorderNoise16(double seconds, uint32_t seed) {
  ktest::WavAudio audio;
  audio.sampleRate = 48000;
  audio.channels = 2;
  // The frame count is truncated before it is doubled for the two channels, so the buffer always
  // holds whole frames.
  audio.samples.resize(static_cast<size_t>(seconds * 48000) * 2);
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> value(-20000, 20000);
  for (double& s : audio.samples) s = value(random) / 32768.0;
  return audio;
}

// The first line a program prints, without its line end (no shell involved).
std::string FirstLine(const std::vector<std::string>& argv) {
  // The file name carries the process id, so test processes running side by side do not share a
  // probe file.
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("kestrel-probe-" + std::to_string(::getpid()) + ".txt")).string();
  ktest::RunProgram(argv, path);
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  std::filesystem::remove(path);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// What ffprobe and sox read of a file: "rate,channels" each, or empty.
std::string Probe(const std::string& path) {
  // Prints one CSV line such as "48000,2". If ffprobe cannot read the file, it prints nothing to
  // standard output, so the result is empty.
  return FirstLine({"ffprobe", "-v", "error", "-show_entries", "stream=sample_rate,channels", "-of", "csv=p=0", path});
}
std::string SoxProbe(const std::string& path) {
  // sox reports rate and channels through separate calls, which are joined here so the result can
  // be compared with the same "rate,channels" string as Probe.
  return FirstLine({"sox", "--i", "-r", path}) + "," + FirstLine({"sox", "--i", "-c", path});
}

class RecorderRoadTest : public ktest::MachineTest {
 protected:
  // Boots the machine, enables the named recorder setting and fixes the format, digital-out and
  // reverb settings before PlugAndStart, then opens the topology filter. The recorder requests go
  // to that filter. If any ASSERT fails, the method returns early and topology_ stays null.
  void Start(const std::u16string& recorder) {
    std::string error;
    ASSERT_TRUE(machine_.Boot(&error)) << error;
    machine_.SetSetting(recorder, 1);
    machine_.SetSetting(u"OutputFormat", 48000);
    machine_.SetSetting(u"SpDigitalOut", 0);
    machine_.SetSetting(u"GlobalReverb", 28);
    ASSERT_TRUE(machine_.PlugAndStart(*kestrel::sim::FindFamily("r307"), &error)) << error;
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    topology_ = pcsim::KsHandle::OpenFilterOnDevice(machine_.AdapterDevice(), u"AA_Topology", &status);
    ASSERT_TRUE(topology_) << status;
  }
  // Closes the topology handle first, then advances the simulated clock 50 ms so pending work can
  // finish before Shutdown. After that, no pool block may remain.
  void TearDown() override {
    topology_.reset();
    ksim::Advance(std::chrono::milliseconds(50));
    machine_.Shutdown();
    EXPECT_EQ(machine_.LivePoolBlocks(), 0u);
    MachineTest::TearDown();
  }
  // Sends one recorder request as a SET of property 47. The request is zero-initialised, so a path
  // shorter than the field is followed by zeros. Rate and channels default to 0 for commands that
  // do not use them.
  NTSTATUS Send(ULONG command, ULONG index, const std::u16string& path = u"", ULONG rate = 0, ULONG channels = 0) {
    VmRecorderRequest request = {};
    request.Command = command;
    request.Index = index;
    std::copy(path.begin(), path.end(), request.Path);
    request.SampleRate = rate;
    request.Channels = channels;
    return topology_->Property(KSPROPSETID_DevCtrl, 47, KSPROPERTY_TYPE_SET, &request, sizeof(request));
  }
  // The position the recorder reports, through the pending-query protocol.
  LONG Position(ULONG index) {
    // The query is a pair: a SET with VM_RECORDER_QUERY asks for the position, then a GET with the
    // same command and index collects it.
    EXPECT_EQ(Send(VM_RECORDER_QUERY, index), STATUS_SUCCESS);
    VmRecorderRequest answer = {};
    answer.Command = VM_RECORDER_QUERY;
    answer.Index = index;
    EXPECT_EQ(topology_->Property(KSPROPSETID_DevCtrl, 47, KSPROPERTY_TYPE_GET, &answer, sizeof(answer)),
              STATUS_SUCCESS);
    LONG position = 0;
    // The position comes back in the first bytes of the Path field. memcpy reads it as a LONG
    // without casting the char16_t array.
    std::memcpy(&position, answer.Path, sizeof(position));
    return position;
  }
  std::string HostPath(const std::u16string& ntPath) {
    std::string host;
    // Maps the NT path to the host file the simulated machine writes, so host tools can open it.
    EXPECT_EQ(ksim::NtPathToHostPath(ntPath, &host), STATUS_SUCCESS);
    return host;
  }
  // Plays the audio through a fresh stereo 48 kHz render client for `length` of simulated time,
  // then stops. The client is destroyed when the method returns.
  void Play(const ktest::WavAudio& audio, ksim::Interval length) {
    std::string error;
    auto render = kestrel::sim::OpenRenderClient(machine_, 2, 48000, &error);
    ASSERT_TRUE(render) << error;
    render->SetSource(pcsim::BufferSource(kestrel::sim::Pcm16(audio), false));
    ASSERT_EQ(render->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    ksim::Advance(length);
    render->SetState(KSSTATE_STOP);
  }

  kestrel::sim::SimMachine machine_;
  std::unique_ptr<pcsim::KsHandle> topology_;
};

TEST_F(RecorderRoadTest, WhatYouHearLandsInAWavFileOutsideReadersAccept) {
  Start(u"VmRecord");
  const std::u16string path = u"\\DosDevices\\C:\\what-you-hear.wav";
  ASSERT_EQ(Send(VM_RECORDER_START, VM_RECORDER_RECORD, path, 48000, 2), STATUS_SUCCESS);
  // 1.4 s of noise is longer than the 1300 ms played, so the source never runs out during the
  // recording.
  const ktest::WavAudio played = RecorderNoise16(1.4, 5);
  Play(played, std::chrono::milliseconds(1300));
  const LONG position = Position(VM_RECORDER_RECORD);
  // After 1300 ms of playing, the reported position must fall between 1200 and 1320.
  EXPECT_GE(position, 1200);
  EXPECT_LE(position, 1320);
  ASSERT_EQ(Send(VM_RECORDER_STOP, VM_RECORDER_RECORD), STATUS_SUCCESS);

  const std::string file = HostPath(path);
  EXPECT_EQ(Probe(file), "48000,2") << "ffprobe reads the recording";
  EXPECT_EQ(SoxProbe(file), "48000,2") << "sox reads the recording";
  const ktest::WavAudio recorded = ktest::ReadWav(file);
  const long start = FindStart(played, recorded, 64);
  ASSERT_GE(start, 0) << "the played audio is in the file";
  size_t differing = 0;
  // The comparison covers only the frames both buffers hold once the start offset is applied.
  const size_t frames = std::min(played.Frames(), recorded.Frames() - start);
  // More than one second (48000 frames) must match, so a short accidental match cannot pass.
  ASSERT_GT(frames, 48000u);
  // The recording is interleaved stereo, so frame `start` begins at sample start * 2.
  for (size_t i = 0; i < frames * 2; ++i) differing += recorded.samples[start * 2 + i] != played.samples[i];
  EXPECT_EQ(differing, 0u) << "recorded unchanged";
}

TEST_F(RecorderRoadTest, AnEightKilohertzMonoRecordingKeepsTheVoiceBand) {
  Start(u"VmRecord");
  const std::u16string path = u"\\DosDevices\\C:\\voice.wav";
  // Asks for an 8 kHz mono file from the 48 kHz stereo road, which needs both rate conversion and
  // a channel mix.
  ASSERT_EQ(Send(VM_RECORDER_START, VM_RECORDER_RECORD, path, 8000, 1), STATUS_SUCCESS);
  ktest::WavAudio tone = kestrel::sim::BuiltInSignal(48000, 2, 1.0);  // 997 Hz left, 1495.5 Hz right at -12 dBFS
  Play(tone, std::chrono::milliseconds(900));
  ASSERT_EQ(Send(VM_RECORDER_STOP, VM_RECORDER_RECORD), STATUS_SUCCESS);
  const std::string file = HostPath(path);
  EXPECT_EQ(Probe(file), "8000,1");
  EXPECT_EQ(SoxProbe(file), "8000,1");
  const ktest::WavAudio recorded = ktest::ReadWav(file);
  ASSERT_GT(recorded.Frames(), 4000u);
  // Takes mono samples 2000 to 5000, that is 0.25 s to 0.625 s at 8 kHz, so the start of the
  // recording is left out of the measurement.
  std::vector<double> middle(recorded.samples.begin() + 2000, recorded.samples.begin() + 5000);
  // The mono mix holds each channel's tone at half its level (-18 dBFS).
  EXPECT_NEAR(ktest::ToneLevelDb(middle, 997.0, 8000), -18.0, 0.5);
  EXPECT_NEAR(ktest::ToneLevelDb(middle, 1495.5, 8000), -18.0, 0.5);
}

TEST_F(RecorderRoadTest, RefusedRequestsLeaveNoFileAndNothingRunning) {
  Start(u"VmRecord");
  struct Case {
    const char16_t* path;
    ULONG rate, channels;
    NTSTATUS status;
  };
  const Case cases[] = {
      {u"\\SystemRoot\\a.wav", 44100, 2, STATUS_UNSUCCESSFUL},   // no converter for 44.1 kHz
      {u"\\SystemRoot\\b.wav", 48000, 6, STATUS_UNSUCCESSFUL},   // nor for six channels
      {u"\\SystemRoot\\..\\c.wav", 48000, 2, STATUS_INVALID_PARAMETER},
      {u"relative.wav", 48000, 2, STATUS_INVALID_PARAMETER},
      // The file is opened with the sender's rights: the system folder is not its to write.
      {u"\\SystemRoot\\System32\\drivers\\e.wav", 48000, 2, STATUS_ACCESS_DENIED},
      {u"\\??\\C:\\Windows\\f.wav", 48000, 2, STATUS_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Send(VM_RECORDER_START, VM_RECORDER_RECORD, c.path, c.rate, c.channels), c.status);
  }
  // The two format refusals must not leave a file behind.
  EXPECT_FALSE(std::filesystem::exists(HostPath(u"\\SystemRoot\\a.wav")));
  EXPECT_FALSE(std::filesystem::exists(HostPath(u"\\SystemRoot\\b.wav")));
  // An unterminated path fills its whole field.
  VmRecorderRequest request = {};
  request.Command = VM_RECORDER_START;
  request.SampleRate = 48000;
  request.Channels = 2;
  std::fill(std::begin(request.Path), std::end(request.Path), u'x');
  EXPECT_NE(topology_->Property(KSPROPSETID_DevCtrl, 47, KSPROPERTY_TYPE_SET, &request, sizeof(request)),
            STATUS_SUCCESS);
  // Start enabled only VmRecord, so a playback request is refused.
  EXPECT_EQ(Send(VM_RECORDER_START, VM_RECORDER_PLAYBACK, u"\\SystemRoot\\d.wav", 48000, 2),
            STATUS_INVALID_PARAMETER)
      << "no playback recorder on this machine";
}

TEST_F(RecorderRoadTest, AWavFilePlaysBackIntoTheCaptureRoad) {
  Start(u"VmPlayback");
  const std::u16string path = u"\\SystemRoot\\playback.wav";
  // 0.8 s of noise is 38400 stereo frames.
  const ktest::WavAudio source = RecorderNoise16(0.8, 9);
  // The file must exist before START, which opens it.
  ktest::WriteWav(HostPath(path), source);
  std::string error;
  auto capture = kestrel::sim::OpenCaptureClient(machine_, 48000, &error);
  ASSERT_TRUE(capture) << error;
  auto captured = std::make_shared<std::vector<uint8_t>>();
  capture->SetSink(pcsim::BufferSink(captured));
  // A 440 Hz tone at amplitude 0.5 stands in for the microphone, so the test can tell the file's
  // audio apart from the microphone and see the tone return afterwards.
  machine_.Device().SetInSource(kestrel::sim::kCaptureEndpoint, ksim::usb::MakeToneSource(440.0, 0.5));
  // Capture runs before playback starts, so the file's audio is captured from its first frame.
  ASSERT_EQ(capture->SetState(KSSTATE_RUN), STATUS_SUCCESS);
  ASSERT_EQ(Send(VM_RECORDER_START, VM_RECORDER_PLAYBACK, path), STATUS_SUCCESS);
  // The file's 0.8 s, the silence that fills its last quarter-second buffer, then more.
  ksim::Advance(std::chrono::milliseconds(1400));
  capture->SetState(KSSTATE_STOP);
  capture.reset();
  ASSERT_EQ(Send(VM_RECORDER_STOP, VM_RECORDER_PLAYBACK), STATUS_SUCCESS);
  // The captured bytes are decoded as 16-bit stereo at 48 kHz, matching the client opened above.
  const ktest::WavAudio recorded = kestrel::sim::FromPcm16(*captured, 48000, 2);
  const long start = FindStart(source, recorded, 64);
  ASSERT_GE(start, 0) << "the file's audio replaced the microphone";
  ASSERT_GE(recorded.Frames(), start + source.Frames());
  size_t differing = 0;
  for (size_t i = 0; i < source.samples.size(); ++i) differing += recorded.samples[start * 2 + i] != source.samples[i];
  EXPECT_EQ(differing, 0u);
  // Past the file's end its blocks are left as captured: the microphone's tone again, not silence.
  ASSERT_GE(recorded.Frames(), static_cast<size_t>(start) + 48000 + 4800);
  double loudest = 0;
  for (size_t i = recorded.samples.size() - 4800 * 2; i < recorded.samples.size(); ++i) {
    loudest = std::max(loudest, std::abs(recorded.samples[i]));
  }
  // The tone's amplitude of 0.5 is well above 0.1, while silence would stay near zero.
  EXPECT_GT(loudest, 0.1) << "the last 100 ms";
}

TEST_F(RecorderRoadTest, TheMixtureRecordsTheCaptureRoad) {
  Start(u"VmMixture");
  const std::u16string path = u"\\DosDevices\\C:\\mixture.wav";
  const ktest::WavAudio heard = RecorderNoise16(0.6, 13);
  // The noise is fed in as the device's input, standing in for what the capture road hears.
  kestrel::sim::FeedDeviceInput(machine_, heard);
  std::string error;
  auto capture = kestrel::sim::OpenCaptureClient(machine_, 48000, &error);
  ASSERT_TRUE(capture) << error;
  // Here the recorder starts before capture runs, the opposite order to the playback test.
  ASSERT_EQ(Send(VM_RECORDER_START, VM_RECORDER_MIXTURE, path, 48000, 2), STATUS_SUCCESS);
  ASSERT_EQ(capture->SetState(KSSTATE_RUN), STATUS_SUCCESS);
  ksim::Advance(std::chrono::milliseconds(800));
  capture->SetState(KSSTATE_STOP);
  capture.reset();
  ASSERT_EQ(Send(VM_RECORDER_STOP, VM_RECORDER_MIXTURE), STATUS_SUCCESS);
  const std::string file = HostPath(path);
  EXPECT_EQ(Probe(file), "48000,2");
  const ktest::WavAudio recorded = ktest::ReadWav(file);
  // The first pass only primes the mixture: the recording joins a few ms in.
  ktest::WavAudio rest = heard;
  // Drops the first 480 frames, 10 ms at 48 kHz, which the priming pass does not record.
  rest.samples.assign(heard.samples.begin() + 480 * 2, heard.samples.end());
  const long start = FindStart(rest, recorded, 64);
  ASSERT_GE(start, 0) << "the captured audio is in the file";
  ASSERT_GE(recorded.Frames(), start + rest.Frames());
  size_t differing = 0;
  // Every sample of the remaining input must appear unchanged, starting at the found offset.
  for (size_t i = 0; i < rest.samples.size(); ++i) differing += recorded.samples[start * 2 + i] != rest.samples[i];
  EXPECT_EQ(differing, 0u);
}

}  // namespace
