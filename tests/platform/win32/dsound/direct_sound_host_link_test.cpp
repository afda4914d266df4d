// DirectSound in a program of kestrel-host: the test serves its machine over
// a socket and joins it as such a program (its own process standing in for
// another). The device list it reads over the link is the one the machine's
// process reads itself, and a buffer's mix, made here, plays through the
// machine's engine at its level, in its channel, without gaps; a capture
// buffer records what the machine's capture engine hands over. The program's
// threads that feed and drain the rings share the machine's stepped clock, so
// the tests step it and judge exactly what it played.
#include <gtest/gtest.h>
#include <dsound.h>
#include <hostlink/hostlink.h>
#include <ksim/clock.h>
#include <ksim/usb_device.h>
#include <w32sim/machine.h>

#include <ks.h>
#include <ksmedia.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "tests/support/audio_device_fixture.h"
#include "tests/support/child_program.h"
#include "tests/support/pcm_format.h"
#include "tests/support/served_machine.h"
#include "tests/support/signal_meters.h"
#include "tools/kestrel-sim/capture_job.h"

namespace {

// One line per device of DirectSound's private enumeration (what the hook
// library reads): flow, id, description, module, interface path, wave id.
std::vector<std::string> PrivateDeviceList() {
  struct Found {
    std::vector<std::string> lines;
  } found;
  HMODULE dsound = LoadLibraryA("dsound.dll");
  if (dsound == nullptr) return {};
  using GetClassObject = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
  auto get = reinterpret_cast<GetClassObject>(GetProcAddress(dsound, "DllGetClassObject"));
  IClassFactory* factory = nullptr;
  IKsPropertySet* properties = nullptr;
  if (get != nullptr && get(CLSID_DirectSoundPrivate, IID_IClassFactory, reinterpret_cast<LPVOID*>(&factory)) == S_OK &&
      factory->CreateInstance(nullptr, IID_IKsPropertySet, reinterpret_cast<LPVOID*>(&properties)) == S_OK) {
    auto callback = [](PDSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_A_DATA d, LPVOID context) -> BOOL {
      char id[16];
      std::snprintf(id, sizeof id, "%08x", static_cast<unsigned>(d->DeviceId.Data1));
      static_cast<Found*>(context)->lines.push_back(std::to_string(d->DataFlow) + " " + id + " " + d->Description +
                                                    " " + d->Module + " " + d->Interface + " " +
                                                    std::to_string(d->WaveDeviceId));
      return TRUE;
    };
    DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_A_DATA data{callback, &found};
    ULONG returned = 0;
    properties->Get(DSPROPSETID_DirectSoundDevice, DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_A, nullptr, 0, &data,
                    sizeof(data), &returned);
    properties->Release();
  }
  if (factory != nullptr) factory->Release();
  FreeLibrary(dsound);
  return found.lines;
}

class HostLinkDirectSoundTest : public ktest::AudioDeviceTest {
 protected:
  // The machine runs for `ms`, 10 ms at a time: one long run of 500 ms has
  // shown a disturbed tone in the sanitizer build, a fault not found yet.
  static void Run(int ms) {
    for (int step = 0; step < ms / 10; ++step) ksim::Advance(std::chrono::milliseconds(10));
  }
  // A looping 1 kHz tone in the left channel, played for 500 ms in steps of
  // `stepMs`: what the device played meanwhile.
  ktest::WavAudio PlayToneInSteps(int stepMs) {
    IDirectSound8* ds = nullptr;
    EXPECT_EQ(DirectSoundCreate8(nullptr, &ds, nullptr), DS_OK);
    if (ds == nullptr) return {};
    WAVEFORMATEX f = ktest::PcmFormat{.channels = 2, .rate = 48000};
    DSBUFFERDESC desc = {sizeof(DSBUFFERDESC), DSBCAPS_CTRLVOLUME, 4800 * 4, 0, &f, GUID_NULL};
    IDirectSoundBuffer* buffer = nullptr;
    EXPECT_EQ(ds->CreateSoundBuffer(&desc, &buffer, nullptr), DS_OK);
    ktest::WavAudio out;
    void* memory = nullptr;
    DWORD bytes = 0;
    if (buffer != nullptr && buffer->Lock(0, 0, &memory, &bytes, nullptr, nullptr, DSBLOCK_ENTIREBUFFER) == DS_OK) {
      auto* samples = static_cast<int16_t*>(memory);
      for (DWORD i = 0; i < bytes / 4; ++i) {
        samples[2 * i] = static_cast<int16_t>(std::lround(8192 * std::sin(2 * std::numbers::pi * 1000.0 * i / 48000)));
        samples[2 * i + 1] = 0;
      }
      buffer->Unlock(memory, bytes, nullptr, 0);
      machine_.Device().ClearOut(kRenderEndpoint);
      EXPECT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
      for (int passed = 0; passed < 500; passed += stepMs) ksim::Advance(std::chrono::milliseconds(stepMs));
      out = DeviceOutput();
    }
    if (buffer != nullptr) buffer->Release();
    ds->Release();
    return out;
  }
  // This test program run again for one case alone, with `environment`:
  // its lines on standard output.
  static std::vector<std::string> RunCaseAlone(const std::string& name, const std::string& environment) {
    ktest::ChildProgram program;
    std::vector<std::string> lines;
    if (!program.Start({std::filesystem::read_symlink("/proc/self/exe").string(),
                        "--gtest_filter=HostLinkDirectSoundTest." + name},
                       {environment})) {
      return lines;
    }
    for (std::string line = program.Line(); line.rfind("<", 0) != 0; line = program.Line()) lines.push_back(line);
    return lines;
  }

  void SetUp() override {
    ktest::AudioDeviceTest::SetUp();
    w32sim::ServeProgramAudio();
    ASSERT_TRUE(served_.Serve("/tmp/kestrel-dsound-link-XXXXXX"));
    socket_ = served_.Socket();
  }
  void TearDown() override {
    w32sim::UseInProcessMachine();
    served_.Stop();
    ktest::AudioDeviceTest::TearDown();
  }

  ktest::ServedMachine served_;
  std::string socket_;
};

TEST_F(HostLinkDirectSoundTest, DeviceListOverTheLinkIsTheMachinesOwn) {
  const std::vector<std::string> local = PrivateDeviceList();
  ASSERT_GE(local.size(), 2u) << "a render and a capture endpoint at least";
  ASSERT_TRUE(w32sim::UseHostMachine(socket_));
  EXPECT_EQ(PrivateDeviceList(), local) << "same ids, names, driver and interface paths, in the same order";
}

TEST_F(HostLinkDirectSoundTest, ABufferMixedInTheProgramPlaysThroughTheMachinesEngine) {
  ASSERT_TRUE(w32sim::UseHostMachine(socket_));
  IDirectSound8* ds = nullptr;
  ASSERT_EQ(DirectSoundCreate8(nullptr, &ds, nullptr), DS_OK);
  WAVEFORMATEX f = ktest::PcmFormat{.channels = 2, .rate = 48000};
  // 1 kHz at -12 dBFS in the left channel, a whole number of periods.
  DSBUFFERDESC desc = {sizeof(DSBUFFERDESC), DSBCAPS_CTRLVOLUME | DSBCAPS_LOCHARDWARE, 4800 * 4, 0, &f, GUID_NULL};
  IDirectSoundBuffer* buffer = nullptr;
  ASSERT_EQ(ds->CreateSoundBuffer(&desc, &buffer, nullptr), DS_OK);
  DSBCAPS caps{};
  caps.dwSize = sizeof caps;
  ASSERT_EQ(buffer->GetCaps(&caps), DS_OK);
  EXPECT_EQ(caps.dwFlags & DSBCAPS_LOCHARDWARE, 0u) << "no pin of its own across the link: mixed in software";
  void* memory = nullptr;
  DWORD bytes = 0;
  ASSERT_EQ(buffer->Lock(0, 0, &memory, &bytes, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
  auto* samples = static_cast<int16_t*>(memory);
  for (DWORD i = 0; i < bytes / 4; ++i) {
    samples[2 * i] = static_cast<int16_t>(std::lround(8192 * std::sin(2 * std::numbers::pi * 1000.0 * i / 48000)));
    samples[2 * i + 1] = 0;
  }
  ASSERT_EQ(buffer->Unlock(memory, bytes, nullptr, 0), DS_OK);
  machine_.Device().ClearOut(kRenderEndpoint);
  ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  Run(500);
  const ktest::WavAudio out = DeviceOutput();
  ASSERT_GT(out.Frames(), 9600u);
  const size_t tail = out.Frames() - 9600;
  const std::vector<double> left = Channel(out, 0, tail), right = Channel(out, 1, tail);
  EXPECT_NEAR(ktest::ToneLevelDb(left, 1000, out.sampleRate), -12.04, 0.5);
  EXPECT_LT(ktest::ToneLevelDb(right, 1000, out.sampleRate), -80.0) << "left only";
  EXPECT_LT(ktest::ThdPlusNoise(left, 1000, out.sampleRate).ratioDb, -40.0) << "whole: no gaps or repeats";

  // Released, the program's stream leaves the engine (the last one: the pin stops).
  buffer->Release();
  EXPECT_EQ(ds->Release(), 0u);
  Run(300);
  DeviceOutput();
  Run(200);
  const ktest::WavAudio after = DeviceOutput();
  EXPECT_TRUE(after.Frames() == 0 || ktest::ToneLevelDb(Channel(after, 0), 1000, after.sampleRate) < -80.0);
}

// A render stream goes only to a pin that takes data in: on the capture pin
// (0) or a bridge pin it would be accepted and never play.
TEST_F(HostLinkDirectSoundTest, ARenderStreamIsRefusedOnAPinThatCannotRender) {
  hostlink::Status status = 0;
  auto link = hostlink::ConnectToHost(socket_, {0x6108, false}, &status);
  ASSERT_NE(link, nullptr);
  uint8_t category[16];
  std::memcpy(category, &KSCATEGORY_AUDIO, sizeof category);
  std::vector<hostlink::ListedInterface> interfaces;
  ASSERT_EQ(link->ListDeviceInterfaces(category, &interfaces), 0);
  std::u16string wave;
  for (const hostlink::ListedInterface& i : interfaces) {
    std::string lower(i.SymbolicLink.begin(), i.SymbolicLink.end());
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("\\aa_wave") != std::string::npos) wave = i.SymbolicLink;
  }
  ASSERT_FALSE(wave.empty());
  const struct {
    uint32_t pin;
    bool plays;
  } pins[] = {{0, false}, {1, false}, {2, true}, {3, false}, {40, false}};
  for (const auto& p : pins) {
    hostlink::RenderStreamInfo stream;
    const hostlink::Status opened = link->OpenRenderStream(wave, p.pin, 2, &stream);
    EXPECT_EQ(opened == 0, p.plays) << "pin " << p.pin;
    if (opened != 0) continue;
    close(stream.RingFd);
    EXPECT_EQ(link->CloseRenderStream(stream.Stream), 0);
  }
}

TEST_F(HostLinkDirectSoundTest, ACaptureBufferRecordsWhatTheMachinesEngineHandsOver) {
  machine_.Device().SetInSource(kestrel::sim::kCaptureEndpoint, ksim::usb::MakeToneSource(1000.0, 0.5));
  ASSERT_TRUE(w32sim::UseHostMachine(socket_));
  IDirectSoundCapture* dsc = nullptr;
  ASSERT_EQ(DirectSoundCaptureCreate8(nullptr, &dsc, nullptr), DS_OK);
  WAVEFORMATEX f = ktest::PcmFormat{.channels = 2, .rate = 48000};
  DSCBUFFERDESC desc = {sizeof(DSCBUFFERDESC), 0, f.nAvgBytesPerSec, 0, &f, 0, nullptr};
  IDirectSoundCaptureBuffer* buffer = nullptr;
  ASSERT_EQ(dsc->CreateCaptureBuffer(&desc, &buffer, nullptr), DS_OK);
  ASSERT_EQ(buffer->Start(0), DS_OK);
  Run(500);
  ASSERT_EQ(buffer->Stop(), DS_OK);
  DWORD capture = 0;
  ASSERT_EQ(buffer->GetCurrentPosition(&capture, nullptr), DS_OK);
  void* data = nullptr;
  DWORD bytes = 0;
  ASSERT_EQ(buffer->Lock(0, capture, &data, &bytes, nullptr, nullptr, 0), DS_OK);
  std::vector<double> left;
  for (DWORD frame = 4800; frame < bytes / 4; ++frame) left.push_back(static_cast<int16_t*>(data)[frame * 2] / 32768.0);
  ASSERT_EQ(buffer->Unlock(data, bytes, nullptr, 0), DS_OK);
  ASSERT_GT(left.size(), 9600u);
  EXPECT_NEAR(ktest::ToneLevelDb(left, 1000, 48000), -6.02, 0.5) << "the device's input, at its level";
  EXPECT_LT(ktest::ThdPlusNoise(left, 1000, 48000).ratioDb, -40.0) << "whole: no gaps or repeats";
  EXPECT_EQ(buffer->Release(), 0u);
  EXPECT_EQ(dsc->Release(), 0u);
}

// One long step of the clock plays exactly what the same run plays in short
// steps: nothing the machine owes is left undone when a step returns. Each
// run is this program again, from the same start.
TEST_F(HostLinkDirectSoundTest, OneLongStepPlaysExactlyWhatShortStepsPlay) {
  auto digest = [](const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
      if (line.rfind("output ", 0) == 0) return line;
    }
    return std::string("<no output line>");
  };
  const std::string shortSteps = digest(RunCaseAlone("PlaysATone", "KESTREL_TONE_STEP_MS=10"));
  const std::string oneStep = digest(RunCaseAlone("PlaysATone", "KESTREL_TONE_STEP_MS=500"));
  ASSERT_EQ(shortSteps.rfind("output ", 0), 0u) << shortSteps;
  EXPECT_EQ(oneStep, shortSteps) << "the same frames, sample for sample";
}

// The run the case above compares, on its own only when asked for.
TEST_F(HostLinkDirectSoundTest, PlaysATone) {
  const char* step = std::getenv("KESTREL_TONE_STEP_MS");
  if (step == nullptr) GTEST_SKIP() << "run by OneLongStepPlaysExactlyWhatShortStepsPlay";
  ASSERT_TRUE(w32sim::UseHostMachine(socket_));
  const ktest::WavAudio out = PlayToneInSteps(std::atoi(step));
  ASSERT_GT(out.Frames(), 9600u);
  const std::vector<double> left = Channel(out, 0, out.Frames() - 9600);
  EXPECT_LT(ktest::ThdPlusNoise(left, 1000, out.sampleRate).ratioDb, -40.0) << "whole: no gaps or repeats";
  uint64_t hash = 1469598103934665603ull;  // FNV-1a over the samples' bits
  for (double v : out.samples) {
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    hash = (hash ^ bits) * 1099511628211ull;
  }
  std::printf("output %zu frames %016llx\n", out.Frames(), static_cast<unsigned long long>(hash));
  std::fflush(stdout);
}

}  // namespace
