// Core Audio in programs of kestrel-host: the test serves its machine over a
// socket and joins it as such a program (a second, separate program joins
// too where two are needed). A shared-mode stream's tone plays through the
// machine's engine at its level under the session volume, and holds while
// stopped; a capture stream records the device's input; an endpoint volume
// change made in one program changes the level at the device and reaches the
// callbacks of the other, and the maker's endpoint library works on them as
// it is. Time is the machine's: the tests step its clock.
#include <gtest/gtest.h>
#include <audioclient.h>
#include <audiopolicy.h>
#include <endpointvolume.h>
#include <hostlink/hostlink.h>
#include <ksim/clock.h>
#include <ksim/usb_device.h>
#include <mmdeviceapi.h>
#include <outside/quorle_control.h>
#include <w32sim/machine.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

#include "tests/platform/win32/mmdevapi/core_audio_peer.h"
#include "tests/platform/win32/mmdevapi/endpoint_enumerator.h"
#include "tests/support/audio_device_fixture.h"
#include "tests/support/child_program.h"
#include "tests/support/machine_wait.h"
#include "tests/support/pcm_format.h"
#include "tests/support/run_program.h"
#include "tests/support/served_machine.h"
#include "tests/support/signal_meters.h"
#include "tools/kestrel-sim/capture_job.h"

namespace {

using ktest::milliseconds;

class HostLinkCoreAudioTest : public ktest::AudioDeviceTest {
 protected:
  void SetUp() override {
    ktest::AudioDeviceTest::SetUp();
    w32sim::ServeProgramAudio();
    ASSERT_TRUE(served_.Serve("/tmp/kestrel-core-audio-link-XXXXXX"));
    ASSERT_TRUE(w32sim::UseHostMachine(served_.Socket()));
    enumerator_.Open();
  }
  void TearDown() override {
    enumerator_.Close();
    w32sim::UseInProcessMachine();
    served_.Stop();
    ktest::AudioDeviceTest::TearDown();
  }
  IMMDevice* Default(EDataFlow flow) { return enumerator_.Default(flow); }

  // A shared-mode render stream on the default endpoint, in the mix format
  // (float) or as 16-bit PCM, writing a 1 kHz tone at half scale.
  struct Player {
    IAudioClient* client = nullptr;
    IAudioRenderClient* render = nullptr;
    ISimpleAudioVolume* session = nullptr;
    HANDLE ready = nullptr;
    bool isFloat = true;
    DWORD rate = 0;
    WORD channels = 0;
    UINT32 size = 0;
    uint64_t written = 0;

    // Fills what the engine has taken.
    void Top() {
      UINT32 padding = 0;
      ASSERT_EQ(client->GetCurrentPadding(&padding), S_OK);
      const UINT32 frames = size - padding;
      BYTE* data = nullptr;
      ASSERT_EQ(render->GetBuffer(frames, &data), S_OK);
      for (UINT32 f = 0; f < frames; ++f, ++written) {
        const double v = 0.5 * std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(written) / rate);
        for (WORD ch = 0; ch < channels; ++ch) {
          if (isFloat) {
            const float s = static_cast<float>(v);
            std::memcpy(data + (f * channels + ch) * 4, &s, 4);
          } else {
            const int16_t s = static_cast<int16_t>(std::lround(v * 32767));
            std::memcpy(data + (f * channels + ch) * 2, &s, 2);
          }
        }
      }
      ASSERT_EQ(render->ReleaseBuffer(frames, 0), S_OK);
    }
    // Plays `steps` service periods of 10 ms on the machine's clock, keeping the buffer full.
    void Play(int steps) {
      for (int step = 0; step < steps; ++step) {
        ksim::Advance(milliseconds(10));
        Top();
      }
    }
    void Release() {
      if (session != nullptr) session->Release();
      if (render != nullptr) render->Release();
      if (client != nullptr) {
        EXPECT_EQ(client->Release(), 0u);
      }
      if (ready != nullptr) CloseHandle(ready);
    }
  };
  void Open(Player* p, bool isFloat) {
    IMMDevice* device = Default(eRender);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&p->client)), S_OK);
    device->Release();
    WAVEFORMATEX* mix = nullptr;
    ASSERT_EQ(p->client->GetMixFormat(&mix), S_OK);
    p->isFloat = isFloat;
    p->rate = mix->nSamplesPerSec;
    p->channels = mix->nChannels;
    const WAVEFORMATEX pcm = ktest::PcmFormat{.channels = mix->nChannels, .rate = mix->nSamplesPerSec};
    const HRESULT initialized = p->client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
                                                      1000000, 0, isFloat ? mix : &pcm, nullptr);
    CoTaskMemFree(mix);
    ASSERT_EQ(initialized, S_OK);
    p->ready = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_EQ(p->client->SetEventHandle(p->ready), S_OK);
    ASSERT_EQ(p->client->GetService(IID_IAudioRenderClient, reinterpret_cast<void**>(&p->render)), S_OK);
    ASSERT_EQ(p->client->GetService(IID_ISimpleAudioVolume, reinterpret_cast<void**>(&p->session)), S_OK);
    ASSERT_EQ(p->client->GetBufferSize(&p->size), S_OK);
  }
  // The tone's level in each channel of what the device played, its first 100 ms left out.
  std::vector<double> DeviceLevels(double* worstThdDb) {
    const ktest::WavAudio out = DeviceOutput();
    std::vector<double> levels;
    *worstThdDb = -200.0;
    if (out.Frames() < out.sampleRate / 4) return levels;
    for (uint16_t ch = 0; ch < 2; ++ch) {
      std::vector<double> x = Channel(out, ch, out.sampleRate / 10);
      levels.push_back(ktest::ToneLevelDb(x, 1000, out.sampleRate));
      *worstThdDb = std::max(*worstThdDb, ktest::ThdPlusNoise(x, 1000, out.sampleRate).ratioDb);
    }
    return levels;
  }

  ktest::ServedMachine served_;
  ktest::EndpointEnumerator enumerator_;
};

struct StreamCase {
  const char* name;
  bool isFloat;
  float sessionVolume;
  double expectDb;
};

class HostLinkRenderStream : public HostLinkCoreAudioTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(HostLinkRenderStream, AToneFromTheProgramArrivesAtTheDeviceAndHoldsWhileStopped) {
  const StreamCase& c = GetParam();
  Player p;
  Open(&p, c.isFloat);
  ASSERT_EQ(p.session->SetMasterVolume(c.sessionVolume, nullptr), S_OK);
  EXPECT_GE(p.size, p.rate / 10);
  p.Top();
  ksim::Advance(milliseconds(50));
  UINT32 padding = 0;
  ASSERT_EQ(p.client->GetCurrentPadding(&padding), S_OK);
  EXPECT_EQ(padding, p.size) << "nothing taken before the start";
  ASSERT_EQ(p.client->Start(), S_OK);
  p.Play(50);
  ASSERT_EQ(p.client->Stop(), S_OK);
  double thd = 0;
  const std::vector<double> levels = DeviceLevels(&thd);
  ASSERT_EQ(levels.size(), 2u);
  for (double level : levels) EXPECT_NEAR(level, c.expectDb, 0.3) << c.name;
  EXPECT_LT(thd, -40.0) << "gapless";
  // Stopped, the stream keeps what it holds; the engine's passes take none of it.
  ASSERT_EQ(p.client->GetCurrentPadding(&padding), S_OK);
  ksim::Advance(milliseconds(50));
  UINT32 later = 0;
  ASSERT_EQ(p.client->GetCurrentPadding(&later), S_OK);
  EXPECT_EQ(later, padding);
  EXPECT_GT(padding, 0u);
  EXPECT_TRUE(ktest::WaitOnMachineClock([&] { return WaitForSingleObject(p.ready, 0) == WAIT_OBJECT_0; }, 10))
      << "the stream signals its event as the engine takes frames";
  // Reset empties it.
  ASSERT_EQ(p.client->Reset(), S_OK);
  ASSERT_EQ(p.client->GetCurrentPadding(&padding), S_OK);
  EXPECT_EQ(padding, 0u);
  ASSERT_EQ(p.session->SetMasterVolume(1.0f, nullptr), S_OK);
  p.Release();
}

INSTANTIATE_TEST_SUITE_P(Cases, HostLinkRenderStream,
                         ::testing::Values(StreamCase{"float", true, 1.0f, -6.02},
                                           StreamCase{"int16", false, 1.0f, -6.02},
                                           StreamCase{"halfSessionVolume", true, 0.5f, -12.04}),
                         [](const auto& info) { return std::string(info.param.name); });

// A separate program fills its stream's buffer with a tone at -12 dBFS and
// starts it; the machine's clock plays it.
TEST_F(HostLinkCoreAudioTest, AnotherProgramsStreamPlaysThroughTheMachinesEngine) {
  ktest::ChildProgram peer;
  ASSERT_TRUE(peer.Start({ktest::ProgramBesideTests(CORE_AUDIO_PEER_PROGRAM), served_.Socket(), "render"}));
  EXPECT_EQ(peer.Line(), "playing") << "the program's stream started";
  DeviceOutput();
  for (int step = 0; step < 40; ++step) ksim::Advance(milliseconds(10));
  const ktest::WavAudio out = DeviceOutput();
  peer.CloseInput();  // the program stops its stream and ends
  EXPECT_EQ(peer.Wait(), 0) << "the other program's failed step";
  ASSERT_GE(out.Frames(), out.sampleRate * 3 / 10);
  for (uint16_t ch = 0; ch < 2; ++ch) {
    std::vector<double> x = Channel(out, ch, out.sampleRate / 20);
    EXPECT_NEAR(ktest::ToneLevelDb(x, 1000, out.sampleRate), -12.04, 0.3) << "channel " << ch;
    EXPECT_LT(ktest::ThdPlusNoise(x, 1000, out.sampleRate).ratioDb, -40.0) << "gapless";
  }
}

TEST_F(HostLinkCoreAudioTest, ACaptureStreamRecordsTheDeviceInput) {
  machine_.Device().SetInSource(kestrel::sim::kCaptureEndpoint, ksim::usb::MakeToneSource(1000.0, 0.5));
  IMMDevice* device = Default(eCapture);
  ASSERT_NE(device, nullptr);
  IAudioClient* client = nullptr;
  ASSERT_EQ(device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client)), S_OK);
  WAVEFORMATEX* mix = nullptr;
  ASSERT_EQ(client->GetMixFormat(&mix), S_OK);
  // Two seconds: the test steps the clock first and reads after.
  ASSERT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 20000000, 0, mix, nullptr), S_OK);
  const WORD channels = mix->nChannels;
  CoTaskMemFree(mix);
  IAudioCaptureClient* capture = nullptr;
  ASSERT_EQ(client->GetService(IID_IAudioCaptureClient, reinterpret_cast<void**>(&capture)), S_OK);
  ASSERT_EQ(client->Start(), S_OK);
  for (int step = 0; step < 50; ++step) ksim::Advance(milliseconds(10));
  // What the machine recorded reaches the program through its ring.
  std::vector<double> left;
  auto drain = [&] {
    for (;;) {
      BYTE* data = nullptr;
      UINT32 frames = 0;
      DWORD flags = 0;
      const HRESULT hr = capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr);
      if (hr != S_OK) break;
      for (UINT32 f = 0; f < frames; ++f) {
        float s;
        std::memcpy(&s, data + f * channels * 4, 4);
        left.push_back(s);
      }
      capture->ReleaseBuffer(frames);
    }
    return left.size() >= 48000u * 4 / 10;
  };
  ASSERT_TRUE(ktest::WaitOnMachineClock(drain, 10)) << left.size() << " frames";
  ASSERT_EQ(client->Stop(), S_OK);
  std::vector<double> settled(left.begin() + 4800, left.begin() + 4800 + 12000);
  EXPECT_NEAR(ktest::ToneLevelDb(settled, 1000, 48000), -6.02, 0.5) << "the device's input, at its level";
  EXPECT_LT(ktest::ThdPlusNoise(settled, 1000, 48000).ratioDb, -40.0) << "whole: no gaps or repeats";
  capture->Release();
  EXPECT_EQ(client->Release(), 0u);
  device->Release();
}

// Records what endpoint volume notices say, for a test thread to wait on.
class HeardVolume final : public IAudioEndpointVolumeCallback {
 public:
  HeardVolume() : arrived_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}
  ~HeardVolume() { CloseHandle(arrived_); }
  STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP OnNotify(PAUDIO_VOLUME_NOTIFICATION_DATA data) override {
    std::lock_guard<std::mutex> guard(lock_);
    heard_.push_back({data->guidEventContext, data->fMasterVolume});
    SetEvent(arrived_);
    return S_OK;
  }
  // Waits for a notice with this context from another program: on its
  // arrival, not on the clock this test steps (a notice that never comes
  // shows as the test's time-out).
  void WaitFor(const GUID& context, float* level) {
    while (!Heard(context, level)) {
      ksim::ScopedWaitWithoutDriving unstepped;
      WaitForSingleObject(arrived_, INFINITE);
    }
  }
  // The master volume of the first notice with this context, once one came.
  bool Heard(const GUID& context, float* level) {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& h : heard_) {
      if (h.first == context) {
        *level = h.second;
        return true;
      }
    }
    return false;
  }

 private:
  HANDLE arrived_;
  std::mutex lock_;
  std::vector<std::pair<GUID, float>> heard_;
};

TEST_F(HostLinkCoreAudioTest, EndpointVolumeSetInAnotherProgramChangesTheLevelAndNotifiesHere) {
  IMMDevice* device = Default(eRender);
  ASSERT_NE(device, nullptr);
  IAudioEndpointVolume* volume = nullptr;
  ASSERT_EQ(device->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&volume)), S_OK);
  device->Release();
  float minimum = 0, maximum = 0, increment = 0;
  ASSERT_EQ(volume->GetVolumeRange(&minimum, &maximum, &increment), S_OK);
  ASSERT_LE(minimum, maximum - 20.0f);
  ASSERT_EQ(volume->SetMasterVolumeLevel(maximum, nullptr), S_OK);
  HeardVolume heard;
  ASSERT_EQ(volume->RegisterControlChangeNotify(&heard), S_OK);

  Player p;
  Open(&p, true);
  p.Top();
  ASSERT_EQ(p.client->Start(), S_OK);
  p.Play(30);
  double thd = 0;
  const std::vector<double> before = DeviceLevels(&thd);
  ASSERT_EQ(before.size(), 2u);

  // The other program sets the endpoint 20 dB down.
  ktest::ChildProgram peer;
  ASSERT_TRUE(peer.Start({ktest::ProgramBesideTests(CORE_AUDIO_PEER_PROGRAM), served_.Socket(), "volume",
                          std::to_string(maximum - 20.0f)}));
  float notified = -1.0f;
  heard.WaitFor(ktest::kPeerContext, &notified);  // the other program's change reaches this program's callback
  float scalar = -1.0f;
  ASSERT_EQ(volume->GetMasterVolumeLevelScalar(&scalar), S_OK);
  EXPECT_NEAR(notified, scalar, 1e-4);
  float level = 0;
  ASSERT_EQ(volume->GetMasterVolumeLevel(&level), S_OK);
  EXPECT_NEAR(level, maximum - 20.0f, increment);

  DeviceOutput();  // what played before the change
  p.Play(30);
  const std::vector<double> after = DeviceLevels(&thd);
  ASSERT_EQ(after.size(), 2u);
  for (size_t ch = 0; ch < 2; ++ch) EXPECT_NEAR(after[ch] - before[ch], -20.0, 0.5) << "channel " << ch;

  // And back: this program's change reaches the other's callback (it exits once it has heard it).
  ASSERT_EQ(volume->SetMasterVolumeLevel(maximum, &ktest::kTestContext), S_OK);
  EXPECT_EQ(peer.Wait(), 0) << "the other program's failed step";
  EXPECT_TRUE(heard.Heard(ktest::kTestContext, &notified)) << "this program's own change, here at once";

  ASSERT_EQ(p.client->Stop(), S_OK);
  p.Release();
  ASSERT_EQ(volume->UnregisterControlChangeNotify(&heard), S_OK);
  volume->Release();
}

// The maker's endpoint library (our fake) lists the endpoints and sets the
// render endpoint's volume through Core Audio, unchanged, in a program of
// kestrel-host; the change reaches this program's own callbacks.
TEST_F(HostLinkCoreAudioTest, TheEndpointLibrarySetsTheVolumeOverTheLink) {
  quorle::ResetQuorle();
  quorle::RegisterQuorleModule();
  HMODULE library = LoadLibraryA(quorle::kLibraryName);
  ASSERT_NE(library, nullptr);
  using Count = int(WINAPI*)(int, int*, const char*);
  using ByIndex = int(WINAPI*)(DWORD*, int, int, const char*);
  using Scalar = int(WINAPI*)(DWORD, int, float*);
  using CloseHandleOf = int(WINAPI*)(DWORD*);
  auto count = reinterpret_cast<Count>(GetProcAddress(library, "VistaGetNumberAudioDevices"));
  auto byIndex = reinterpret_cast<ByIndex>(GetProcAddress(library, "VistaGetAudioDeviceHandleByIndex"));
  auto scalar = reinterpret_cast<Scalar>(GetProcAddress(library, "VistaSetMasterVolumeScalar"));
  auto closeHandle = reinterpret_cast<CloseHandleOf>(GetProcAddress(library, "VistaCloseAudioDeviceHandle"));
  ASSERT_TRUE(count && byIndex && scalar && closeHandle);
  int renders = 0;
  ASSERT_EQ(count(1, &renders, nullptr), 1);
  ASSERT_GE(renders, 1);
  DWORD handle = 0;
  ASSERT_EQ(byIndex(&handle, 1, 0, nullptr), 1);

  IMMDevice* device = Default(eRender);
  ASSERT_NE(device, nullptr);
  IAudioEndpointVolume* volume = nullptr;
  ASSERT_EQ(device->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&volume)), S_OK);
  device->Release();
  HeardVolume heard;
  ASSERT_EQ(volume->RegisterControlChangeNotify(&heard), S_OK);
  float half = 0.5f;
  ASSERT_EQ(scalar(handle, 1, &half), 1);
  float level = -1.0f;
  ASSERT_EQ(volume->GetMasterVolumeLevelScalar(&level), S_OK);
  EXPECT_NEAR(level, 0.5f, 0.02f) << "the library's change, read through another object";
  float notified = -1.0f;
  EXPECT_TRUE(heard.Heard(GUID_NULL, &notified)) << "callbacks on every object of the endpoint hear it";
  EXPECT_NEAR(notified, level, 1e-4);
  float read = -1.0f;
  ASSERT_EQ(scalar(handle, 0, &read), 1);
  EXPECT_NEAR(read, level, 1e-4);
  float top = 1.0f;
  ASSERT_EQ(scalar(handle, 1, &top), 1);

  ASSERT_EQ(volume->UnregisterControlChangeNotify(&heard), S_OK);
  volume->Release();
  EXPECT_EQ(closeHandle(&handle), 1);
  FreeLibrary(library);
  quorle::UnregisterQuorleModule();
  quorle::ResetQuorle();
}

}  // namespace
