// Core Audio over the driver: endpoints enumerate from the KS filters with
// their form factors and names, pulling the device raises the endpoint
// notices, a shared-mode stream's tone arrives at the device (and the
// device's input at a capture stream) at its level under the session
// volume, and the endpoint volume is the driver's node.
#include <gtest/gtest.h>
#include <audioclient.h>
#include <audiopolicy.h>
#include <dsound.h>
#include <endpointvolume.h>
#include <functiondiscoverykeys_devpkey.h>
#include <ks.h>
#include <ksim/clock.h>
#include <ksim/usb_device.h>
#include <ksmedia.h>
#include <mmdeviceapi.h>
#include <mmsystem.h>
#include <outside/quorle_control.h>
#include <pcsim/ks_client.h>
#include <pcsim/portcls.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

#include "tests/platform/win32/mmdevapi/endpoint_enumerator.h"
#include "tests/support/audio_device_fixture.h"
#include "tests/support/pcm_format.h"
#include "tests/support/signal_meters.h"
#include "tools/kestrel-sim/capture_job.h"

namespace {

using ktest::milliseconds;

class CoreAudioTest : public ktest::AudioDeviceTest {
 protected:
  void SetUp() override {
    ktest::AudioDeviceTest::SetUp();
    enumerator_.Open();
  }
  void TearDown() override {
    enumerator_.Close();
    ktest::AudioDeviceTest::TearDown();
  }
  IMMDevice* Default(EDataFlow flow) { return enumerator_.Default(flow); }
  static std::u16string IdOf(IMMDevice* device) {
    LPWSTR id = nullptr;
    EXPECT_EQ(device->GetId(&id), S_OK);
    std::u16string out = id;
    CoTaskMemFree(id);
    return out;
  }
  static ULONG FormFactorOf(IMMDevice* device) {
    IPropertyStore* store = nullptr;
    EXPECT_EQ(device->OpenPropertyStore(STGM_READ, &store), S_OK);
    PROPVARIANT value;
    PropVariantInit(&value);
    EXPECT_EQ(store->GetValue(PKEY_AudioEndpoint_FormFactor, &value), S_OK);
    EXPECT_EQ(value.vt, VT_UI4);
    const ULONG formFactor = value.ulVal;
    store->Release();
    return formFactor;
  }

  ktest::EndpointEnumerator enumerator_;
};

TEST_F(CoreAudioTest, EndpointsListWithFormFactorsAndNames) {
  for (EDataFlow flow : {eRender, eCapture}) {
    IMMDeviceCollection* devices = nullptr;
    ASSERT_EQ(enumerator_->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, &devices), S_OK);
    UINT count = 0;
    ASSERT_EQ(devices->GetCount(&count), S_OK);
    ASSERT_GE(count, 1u) << "flow " << flow;
    std::vector<ULONG> formFactors;
    for (UINT i = 0; i < count; ++i) {
      IMMDevice* device = nullptr;
      ASSERT_EQ(devices->Item(i, &device), S_OK);
      const std::u16string id = IdOf(device);
      EXPECT_EQ(id.rfind(flow == eRender ? u"{0.0.0.00000000}.{" : u"{0.0.1.00000000}.{", 0), 0u);
      DWORD state = 0;
      ASSERT_EQ(device->GetState(&state), S_OK);
      EXPECT_EQ(state, static_cast<DWORD>(DEVICE_STATE_ACTIVE));
      IMMEndpoint* endpoint = nullptr;
      ASSERT_EQ(device->QueryInterface(IID_IMMEndpoint, reinterpret_cast<void**>(&endpoint)), S_OK);
      EDataFlow back = eAll;
      ASSERT_EQ(endpoint->GetDataFlow(&back), S_OK);
      EXPECT_EQ(back, flow);
      endpoint->Release();
      formFactors.push_back(FormFactorOf(device));
      IPropertyStore* store = nullptr;
      ASSERT_EQ(device->OpenPropertyStore(STGM_READ, &store), S_OK);
      PROPVARIANT name;
      PropVariantInit(&name);
      ASSERT_EQ(store->GetValue(PKEY_Device_FriendlyName, &name), S_OK);
      ASSERT_EQ(name.vt, VT_LPWSTR);
      const std::string friendly = ktest::NarrowEndpointText(name.pwszVal);
      EXPECT_NE(friendly.find(" ("), std::string::npos) << friendly;
      PropVariantClear(&name);
      EXPECT_EQ(name.vt, VT_EMPTY);
      const PROPERTYKEY unknown = {GUID_NULL, 77};
      ASSERT_EQ(store->GetValue(unknown, &name), S_OK);
      EXPECT_EQ(name.vt, VT_EMPTY) << "a key the store lacks reads empty";
      PROPVARIANT value{};
      EXPECT_EQ(store->SetValue(PKEY_Device_FriendlyName, value), static_cast<HRESULT>(0x80030005L));
      store->Release();
      IPropertyStore* writable = nullptr;
      EXPECT_EQ(device->OpenPropertyStore(STGM_READWRITE, &writable), E_ACCESSDENIED);
      device->Release();
    }
    devices->Release();
    if (flow == eRender) {
      EXPECT_EQ(formFactors.front(), static_cast<ULONG>(Speakers)) << "the analog output is the default";
    } else {
      EXPECT_NE(std::find(formFactors.begin(), formFactors.end(), static_cast<ULONG>(Microphone)), formFactors.end());
    }
  }
  // The default is the first; GetDevice finds it by id.
  IMMDevice* render = Default(eRender);
  const std::u16string id = IdOf(render);
  IMMDevice* again = nullptr;
  ASSERT_EQ(enumerator_->GetDevice(id.c_str(), &again), S_OK);
  EXPECT_EQ(IdOf(again), id);
  again->Release();
  render->Release();
  // Bad calls.
  IMMDevice* none = nullptr;
  EXPECT_EQ(enumerator_->GetDevice(u"{0.0.0.00000000}.{nothing}", &none), E_NOTFOUND);
  EXPECT_EQ(enumerator_->GetDevice(nullptr, &none), E_POINTER);
  EXPECT_EQ(enumerator_->GetDefaultAudioEndpoint(eAll, eConsole, &none), E_INVALIDARG);
  EXPECT_EQ(enumerator_->GetDefaultAudioEndpoint(eRender, static_cast<ERole>(9), &none), E_INVALIDARG);
  EXPECT_EQ(enumerator_->EnumAudioEndpoints(eRender, 0x100, nullptr), E_POINTER);
  IMMDeviceCollection* devices = nullptr;
  EXPECT_EQ(enumerator_->EnumAudioEndpoints(eRender, 0x100, &devices), E_INVALIDARG);
  EXPECT_EQ(enumerator_->RegisterEndpointNotificationCallback(nullptr), E_POINTER);
}

class RecordingClient final : public IMMNotificationClient {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (iid != IID_IUnknown && iid != IID_IMMNotificationClient) return E_NOINTERFACE;
    *object = this;
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP OnDeviceStateChanged(LPCWSTR id, DWORD state) override {
    std::lock_guard<std::mutex> guard(lock);
    states.push_back({id, state});
    return S_OK;
  }
  STDMETHODIMP OnDeviceAdded(LPCWSTR) override { return S_OK; }
  STDMETHODIMP OnDeviceRemoved(LPCWSTR) override { return S_OK; }
  STDMETHODIMP OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR id) override {
    std::lock_guard<std::mutex> guard(lock);
    if (role == eConsole) defaults.push_back({flow, id == nullptr ? u"" : id});
    return S_OK;
  }
  STDMETHODIMP OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }

  std::mutex lock;
  std::vector<std::pair<std::u16string, DWORD>> states;
  std::vector<std::pair<EDataFlow, std::u16string>> defaults;
};

// The R307's inputs, each by the name its topology pin carries: the line
// jack and the device's stereo mix are two endpoints of two names (the mix
// an internal connector of no known form), never two "Line" inputs.
TEST_F(CoreAudioTest, CaptureEndpointsAreNamedByTheirPins) {
  IMMDeviceCollection* devices = nullptr;
  ASSERT_EQ(enumerator_->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, &devices), S_OK);
  UINT count = 0;
  ASSERT_EQ(devices->GetCount(&count), S_OK);
  std::vector<std::pair<std::string, ULONG>> inputs;
  for (UINT i = 0; i < count; ++i) {
    IMMDevice* device = nullptr;
    ASSERT_EQ(devices->Item(i, &device), S_OK);
    IPropertyStore* store = nullptr;
    ASSERT_EQ(device->OpenPropertyStore(STGM_READ, &store), S_OK);
    PROPVARIANT name;
    PropVariantInit(&name);
    ASSERT_EQ(store->GetValue(PKEY_Device_FriendlyName, &name), S_OK);
    const std::string friendly = ktest::NarrowEndpointText(name.pwszVal);
    PropVariantClear(&name);
    store->Release();
    inputs.emplace_back(friendly.substr(0, friendly.rfind(" (")), FormFactorOf(device));
    device->Release();
  }
  devices->Release();
  const std::vector<std::pair<std::string, ULONG>> expected = {{"Microphone", Microphone},
                                                               {"Line In", LineLevel},
                                                               {"Stereo Mix", UnknownFormFactor},
                                                               {"Digital Audio (S/PDIF)", SPDIF}};
  EXPECT_EQ(inputs, expected);
}

TEST_F(CoreAudioTest, PullingTheDeviceRaisesTheEndpointNotices) {
  IMMDevice* render = Default(eRender);
  const std::u16string renderId = IdOf(render);
  RecordingClient client;
  ASSERT_EQ(enumerator_->RegisterEndpointNotificationCallback(&client), S_OK);
  ksim::Advance(milliseconds(10));
  EXPECT_TRUE(client.states.empty()) << "nothing changed yet";
  machine_.Unplug();
  ksim::Advance(milliseconds(10));
  {
    std::lock_guard<std::mutex> guard(client.lock);
    const auto gone = std::find(client.states.begin(), client.states.end(),
                                std::make_pair(renderId, static_cast<DWORD>(DEVICE_STATE_NOTPRESENT)));
    EXPECT_NE(gone, client.states.end()) << "the render endpoint's state change";
    EXPECT_NE(std::find(client.defaults.begin(), client.defaults.end(), std::make_pair(eRender, std::u16string())),
              client.defaults.end())
        << "no default render endpoint is left";
  }
  DWORD state = 0;
  ASSERT_EQ(render->GetState(&state), S_OK);
  EXPECT_EQ(state, static_cast<DWORD>(DEVICE_STATE_NOTPRESENT));
  void* object = nullptr;
  EXPECT_EQ(render->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, &object), AUDCLNT_E_DEVICE_INVALIDATED);
  IMMDeviceCollection* absent = nullptr;
  ASSERT_EQ(enumerator_->EnumAudioEndpoints(eRender, DEVICE_STATE_NOTPRESENT, &absent), S_OK);
  UINT count = 0;
  absent->GetCount(&count);
  EXPECT_GE(count, 1u) << "the pulled endpoint is still listed as not present";
  absent->Release();
  IMMDevice* none = nullptr;
  EXPECT_EQ(enumerator_->GetDefaultAudioEndpoint(eRender, eConsole, &none), E_NOTFOUND);
  ASSERT_EQ(enumerator_->UnregisterEndpointNotificationCallback(&client), S_OK);
  EXPECT_EQ(enumerator_->UnregisterEndpointNotificationCallback(&client), E_NOTFOUND);
  render->Release();
}

// A device's endpoints exist only once its driver has wired its filters,
// which it does after their interfaces arrived. The notifier here reads the
// endpoints between the two (as a busy host lets it): they are still told.
class PluggedLaterTest : public CoreAudioTest {
 protected:
  PluggedLaterTest() { plugOnSetUp_ = false; }
};

TEST_F(PluggedLaterTest, EndpointsWiredAfterTheirInterfacesArriveAreTold) {
  RecordingClient client;
  ASSERT_EQ(enumerator_->RegisterEndpointNotificationCallback(&client), S_OK);
  // Before the first wire, the notifier has heard every interface arrive and gone back to its wait.
  bool ranBeforeTheWires = false;
  pcsim::RunBeforeCall("PcRegisterPhysicalConnection", [&] {
    ksim::RunUntilIdle();
    ranBeforeTheWires = true;
  });
  Plug();
  pcsim::ClearFaults();
  ksim::Advance(milliseconds(10));
  ASSERT_TRUE(ranBeforeTheWires);
  for (EDataFlow flow : {eRender, eCapture}) {
    IMMDeviceCollection* devices = nullptr;
    ASSERT_EQ(enumerator_->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, &devices), S_OK);
    UINT count = 0;
    devices->GetCount(&count);
    EXPECT_GT(count, 0u);
    for (UINT i = 0; i < count; ++i) {
      IMMDevice* device = nullptr;
      ASSERT_EQ(devices->Item(i, &device), S_OK);
      const std::pair<std::u16string, DWORD> arrived{IdOf(device), DEVICE_STATE_ACTIVE};
      device->Release();
      std::lock_guard<std::mutex> guard(client.lock);
      EXPECT_NE(std::find(client.states.begin(), client.states.end(), arrived), client.states.end())
          << ktest::NarrowEndpointText(arrived.first.c_str()) << " arrived untold";
    }
    devices->Release();
  }
  ASSERT_EQ(enumerator_->UnregisterEndpointNotificationCallback(&client), S_OK);
}

struct StreamCase {
  const char* name;
  bool isFloat;
  float sessionVolume;
  double expectDb;
};

class RenderStream : public CoreAudioTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(RenderStream, SharedModeToneArrivesAtTheDevice) {
  const StreamCase& c = GetParam();
  IMMDevice* device = Default(eRender);
  IAudioClient* client = nullptr;
  ASSERT_EQ(device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client)), S_OK);
  WAVEFORMATEX* mix = nullptr;
  ASSERT_EQ(client->GetMixFormat(&mix), S_OK);
  EXPECT_EQ(mix->wFormatTag, WAVE_FORMAT_EXTENSIBLE);
  EXPECT_EQ(mix->wBitsPerSample, 32);
  WAVEFORMATEX format = *mix;
  if (!c.isFloat) {
    format = WAVEFORMATEX{WAVE_FORMAT_PCM, mix->nChannels, mix->nSamplesPerSec, mix->nSamplesPerSec * 4u, 4, 16, 0};
  }
  const DWORD rate = mix->nSamplesPerSec;
  const WORD channels = mix->nChannels;
  ASSERT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 1000000, 0,
                               c.isFloat ? mix : &format, nullptr),
            S_OK);
  CoTaskMemFree(mix);
  HANDLE ready = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_EQ(client->SetEventHandle(ready), S_OK);
  IAudioRenderClient* render = nullptr;
  ASSERT_EQ(client->GetService(IID_IAudioRenderClient, reinterpret_cast<void**>(&render)), S_OK);
  ISimpleAudioVolume* session = nullptr;
  ASSERT_EQ(client->GetService(IID_ISimpleAudioVolume, reinterpret_cast<void**>(&session)), S_OK);
  ASSERT_EQ(session->SetMasterVolume(c.sessionVolume, nullptr), S_OK);
  UINT32 size = 0;
  ASSERT_EQ(client->GetBufferSize(&size), S_OK);
  EXPECT_GE(size, rate / 10);
  uint64_t written = 0;
  auto top = [&] {
    UINT32 padding = 0;
    ASSERT_EQ(client->GetCurrentPadding(&padding), S_OK);
    const UINT32 frames = size - padding;
    BYTE* data = nullptr;
    ASSERT_EQ(render->GetBuffer(frames, &data), S_OK);
    for (UINT32 f = 0; f < frames; ++f, ++written) {
      const double v = 0.5 * std::sin(2 * std::numbers::pi * 1000.0 * written / rate);
      for (WORD ch = 0; ch < channels; ++ch) {
        if (c.isFloat) {
          const float s = static_cast<float>(v);
          std::memcpy(data + (f * channels + ch) * 4, &s, 4);
        } else {
          const int16_t s = static_cast<int16_t>(std::lround(v * 32767));
          std::memcpy(data + (f * channels + ch) * 2, &s, 2);
        }
      }
    }
    ASSERT_EQ(render->ReleaseBuffer(frames, 0), S_OK);
  };
  top();
  ASSERT_EQ(client->Start(), S_OK);
  EXPECT_EQ(client->Start(), AUDCLNT_E_NOT_STOPPED);
  for (int step = 0; step < 60; ++step) {
    ksim::Advance(milliseconds(10));
    top();
  }
  EXPECT_EQ(WaitForSingleObject(ready, 0), WAIT_OBJECT_0) << "the stream signals its event";
  ASSERT_EQ(client->Stop(), S_OK);
  const ktest::WavAudio out = DeviceOutput();
  ASSERT_GE(out.Frames(), rate / 2);
  for (uint16_t ch = 0; ch < 2; ++ch) {
    std::vector<double> x = Channel(out, ch, out.sampleRate / 5);
    x.resize(out.sampleRate / 4);
    EXPECT_NEAR(ktest::ToneLevelDb(x, 1000, out.sampleRate), c.expectDb, 0.3) << c.name << " channel " << ch;
    EXPECT_LT(ktest::ThdPlusNoise(x, 1000, out.sampleRate).ratioDb, -40.0) << "gapless";
  }
  ASSERT_EQ(session->SetMasterVolume(1.0f, nullptr), S_OK);
  session->Release();
  render->Release();
  EXPECT_EQ(client->Release(), 0u);
  device->Release();
  CloseHandle(ready);
}

INSTANTIATE_TEST_SUITE_P(Cases, RenderStream,
                         ::testing::Values(StreamCase{"float", true, 1.0f, -6.02},
                                           StreamCase{"int16", false, 1.0f, -6.02},
                                           StreamCase{"halfSessionVolume", true, 0.5f, -12.04}),
                         [](const auto& info) { return std::string(info.param.name); });

// The driver offers one render pin; the engine shares it: two DirectSound
// objects, a shared-mode stream and a waveOut handle play at once and the
// device hears the sum.
TEST_F(CoreAudioTest, StreamsOfEveryApiShareTheEnginesPin) {
  const double tones[4] = {1000.0, 1500.0, 2500.0, 3500.0};
  constexpr double kAmplitude = 0.2;
  WAVEFORMATEX f = ktest::PcmFormat{.channels = 2, .rate = 48000};
  IDirectSound8* ds[2] = {};
  IDirectSoundBuffer* buffers[2] = {};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(DirectSoundCreate8(nullptr, &ds[i], nullptr), DS_OK);
    DSBUFFERDESC desc = {sizeof(DSBUFFERDESC), 0, f.nAvgBytesPerSec, 0, &f, GUID_NULL};
    ASSERT_EQ(ds[i]->CreateSoundBuffer(&desc, &buffers[i], nullptr), DS_OK);
    void* data = nullptr;
    DWORD bytes = 0;
    ASSERT_EQ(buffers[i]->Lock(0, 0, &data, &bytes, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
    auto* pcm = static_cast<int16_t*>(data);
    for (DWORD n = 0; n < bytes / 4; ++n) {
      pcm[2 * n] = pcm[2 * n + 1] =
          static_cast<int16_t>(std::lround(kAmplitude * 32767 * std::sin(2 * std::numbers::pi * tones[i] * n / 48000)));
    }
    ASSERT_EQ(buffers[i]->Unlock(data, bytes, nullptr, 0), DS_OK);
    ASSERT_EQ(buffers[i]->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  }
  IMMDevice* device = Default(eRender);
  IAudioClient* client = nullptr;
  ASSERT_EQ(device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client)), S_OK);
  WAVEFORMATEX* mix = nullptr;
  ASSERT_EQ(client->GetMixFormat(&mix), S_OK);
  ASSERT_EQ(mix->nChannels, 2);
  ASSERT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 1000000, 0, mix, nullptr), S_OK);
  CoTaskMemFree(mix);
  IAudioRenderClient* render = nullptr;
  ASSERT_EQ(client->GetService(IID_IAudioRenderClient, reinterpret_cast<void**>(&render)), S_OK);
  UINT32 size = 0;
  ASSERT_EQ(client->GetBufferSize(&size), S_OK);
  uint64_t written = 0;
  auto top = [&] {
    UINT32 padding = 0;
    ASSERT_EQ(client->GetCurrentPadding(&padding), S_OK);
    BYTE* data = nullptr;
    ASSERT_EQ(render->GetBuffer(size - padding, &data), S_OK);
    auto* samples = reinterpret_cast<float*>(data);
    for (UINT32 n = 0; n < size - padding; ++n, ++written) {
      samples[2 * n] = samples[2 * n + 1] =
          static_cast<float>(kAmplitude * std::sin(2 * std::numbers::pi * tones[2] * written / 48000));
    }
    ASSERT_EQ(render->ReleaseBuffer(size - padding, 0), S_OK);
  };
  top();
  ASSERT_EQ(client->Start(), S_OK);
  std::vector<int16_t> waveTone(48000 * 2);
  for (size_t n = 0; n < 48000; ++n) {
    waveTone[2 * n] = waveTone[2 * n + 1] =
        static_cast<int16_t>(std::lround(kAmplitude * 32767 * std::sin(2 * std::numbers::pi * tones[3] * n / 48000)));
  }
  WAVEHDR header = {};
  header.lpData = reinterpret_cast<LPSTR>(waveTone.data());
  header.dwBufferLength = static_cast<DWORD>(waveTone.size() * 2);
  HWAVEOUT waveOut = nullptr;
  ASSERT_EQ(waveOutOpen(&waveOut, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutPrepareHeader(waveOut, &header, sizeof header), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutWrite(waveOut, &header, sizeof header), MMSYSERR_NOERROR);
  for (int step = 0; step < 50; ++step) {
    ksim::Advance(milliseconds(10));
    top();
  }
  const ktest::WavAudio out = DeviceOutput();
  std::vector<double> left = Channel(out, 0, out.sampleRate / 5);
  left.resize(out.sampleRate / 4);
  for (double hz : tones) EXPECT_NEAR(ktest::ToneLevelDb(left, hz, out.sampleRate), -13.98, 0.3) << hz << " Hz";
  ASSERT_EQ(waveOutReset(waveOut), MMSYSERR_NOERROR);
  ksim::RunUntilIdle();
  ASSERT_EQ(waveOutUnprepareHeader(waveOut, &header, sizeof header), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutClose(waveOut), MMSYSERR_NOERROR);
  client->Stop();
  render->Release();
  client->Release();
  device->Release();
  for (int i = 0; i < 2; ++i) {
    buffers[i]->Release();
    ds[i]->Release();
  }
}

TEST_F(CoreAudioTest, CaptureStreamReturnsTheDeviceInput) {
  machine_.Device().SetInSource(kestrel::sim::kCaptureEndpoint, ksim::usb::MakeToneSource(1000.0, 0.5));
  IMMDevice* device = Default(eCapture);
  IAudioClient* client = nullptr;
  ASSERT_EQ(device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client)), S_OK);
  WAVEFORMATEX* mix = nullptr;
  ASSERT_EQ(client->GetMixFormat(&mix), S_OK);
  ASSERT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 1000000, 0, mix, nullptr), S_OK);
  CoTaskMemFree(mix);
  IAudioCaptureClient* capture = nullptr;
  ASSERT_EQ(client->GetService(IID_IAudioCaptureClient, reinterpret_cast<void**>(&capture)), S_OK);
  void* wrong = nullptr;
  EXPECT_EQ(client->GetService(IID_IAudioRenderClient, &wrong), AUDCLNT_E_WRONG_ENDPOINT_TYPE);
  ASSERT_EQ(client->Start(), S_OK);
  std::vector<double> left;
  for (int step = 0; step < 50; ++step) {
    ksim::Advance(milliseconds(10));
    for (;;) {
      BYTE* data = nullptr;
      UINT32 frames = 0;
      DWORD flags = 0;
      HRESULT hr = capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr);
      ASSERT_TRUE(SUCCEEDED(hr));
      if (hr == AUDCLNT_S_BUFFER_EMPTY) break;
      for (UINT32 f = 0; f < frames; ++f) {
        float s;
        std::memcpy(&s, data + f * 8, 4);
        left.push_back(s);
      }
      ASSERT_EQ(capture->ReleaseBuffer(frames), S_OK);
    }
  }
  ASSERT_EQ(client->Stop(), S_OK);
  ASSERT_GT(left.size(), 48000u * 4 / 10);
  std::vector<double> settled(left.begin() + 4800, left.begin() + 4800 + 12000);
  EXPECT_NEAR(ktest::ToneLevelDb(settled, 1000, 48000), -6.02, 0.5);
  EXPECT_LT(ktest::ThdPlusNoise(settled, 1000, 48000).ratioDb, -40.0);
  capture->Release();
  client->Release();
  device->Release();
}

TEST_F(CoreAudioTest, AudioClientRefusesBadCalls) {
  IMMDevice* device = Default(eRender);
  IAudioClient* client = nullptr;
  ASSERT_EQ(device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client)), S_OK);
  UINT32 frames = 0;
  EXPECT_EQ(client->GetBufferSize(&frames), AUDCLNT_E_NOT_INITIALIZED);
  EXPECT_EQ(client->Start(), AUDCLNT_E_NOT_INITIALIZED);
  WAVEFORMATEX* mix = nullptr;
  ASSERT_EQ(client->GetMixFormat(&mix), S_OK);
  WAVEFORMATEX other = ktest::PcmFormat{.channels = 2, .rate = 44100};
  WAVEFORMATEX* closest = nullptr;
  EXPECT_EQ(client->IsFormatSupported(AUDCLNT_SHAREMODE_SHARED, mix, &closest), S_OK);
  EXPECT_EQ(closest, nullptr);
  ASSERT_EQ(client->IsFormatSupported(AUDCLNT_SHAREMODE_SHARED, &other, &closest), S_FALSE);
  ASSERT_NE(closest, nullptr);
  EXPECT_EQ(closest->nSamplesPerSec, mix->nSamplesPerSec);
  CoTaskMemFree(closest);
  EXPECT_EQ(client->IsFormatSupported(AUDCLNT_SHAREMODE_SHARED, &other, nullptr), E_POINTER);
  WAVEFORMATEX broken = other;
  broken.nBlockAlign = 3;
  struct InitCase {
    AUDCLNT_SHAREMODE mode;
    DWORD flags;
    const WAVEFORMATEX* format;
    HRESULT expected;
  } cases[] = {
      {AUDCLNT_SHAREMODE_EXCLUSIVE, 0, mix, AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED},
      {AUDCLNT_SHAREMODE_SHARED, 0, nullptr, E_POINTER},
      {AUDCLNT_SHAREMODE_SHARED, 0, &other, AUDCLNT_E_UNSUPPORTED_FORMAT},
      {AUDCLNT_SHAREMODE_SHARED, 0, &broken, AUDCLNT_E_UNSUPPORTED_FORMAT},
      {AUDCLNT_SHAREMODE_SHARED, 0x1, mix, E_INVALIDARG},
  };
  for (const InitCase& c : cases) {
    EXPECT_EQ(client->Initialize(c.mode, c.flags, 1000000, 0, c.format, nullptr), c.expected);
  }
  ASSERT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 1000000, 0, mix, nullptr),
            S_OK);
  EXPECT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 1000000, 0, mix, nullptr), AUDCLNT_E_ALREADY_INITIALIZED);
  CoTaskMemFree(mix);
  EXPECT_EQ(client->Start(), AUDCLNT_E_EVENTHANDLE_NOT_SET);
  EXPECT_EQ(client->SetEventHandle(nullptr), E_INVALIDARG);
  IAudioRenderClient* render = nullptr;
  ASSERT_EQ(client->GetService(IID_IAudioRenderClient, reinterpret_cast<void**>(&render)), S_OK);
  ASSERT_EQ(client->GetBufferSize(&frames), S_OK);
  BYTE* data = nullptr;
  EXPECT_EQ(render->GetBuffer(frames + 1, &data), AUDCLNT_E_BUFFER_TOO_LARGE);
  ASSERT_EQ(render->GetBuffer(100, &data), S_OK);
  EXPECT_EQ(render->GetBuffer(100, &data), AUDCLNT_E_OUT_OF_ORDER);
  EXPECT_EQ(render->ReleaseBuffer(101, 0), AUDCLNT_E_INVALID_SIZE);
  EXPECT_EQ(render->ReleaseBuffer(100, AUDCLNT_BUFFERFLAGS_SILENT), S_OK);
  UINT32 padding = 0;
  ASSERT_EQ(client->GetCurrentPadding(&padding), S_OK);
  EXPECT_EQ(padding, 100u);
  ASSERT_EQ(client->Reset(), S_OK);
  ASSERT_EQ(client->GetCurrentPadding(&padding), S_OK);
  EXPECT_EQ(padding, 0u);
  void* unknown = nullptr;
  EXPECT_EQ(client->GetService(IID_IMMDevice, &unknown), E_NOINTERFACE);
  render->Release();
  client->Release();
  device->Release();
}

class RecordingVolume final : public IAudioEndpointVolumeCallback {
 public:
  STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP OnNotify(PAUDIO_VOLUME_NOTIFICATION_DATA data) override {
    contexts.push_back(data->guidEventContext);
    muted = data->bMuted;
    return S_OK;
  }
  std::vector<GUID> contexts;
  BOOL muted = FALSE;
};

TEST_F(CoreAudioTest, EndpointVolumeIsTheDriversNode) {
  IMMDevice* device = Default(eRender);
  IAudioEndpointVolume* volume = nullptr;
  ASSERT_EQ(device->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&volume)), S_OK);
  float minimum = 0, maximum = 0, increment = 0;
  ASSERT_EQ(volume->GetVolumeRange(&minimum, &maximum, &increment), S_OK);
  EXPECT_LT(minimum, maximum);
  EXPECT_GT(increment, 0.0f);
  RecordingVolume callback;
  ASSERT_EQ(volume->RegisterControlChangeNotify(&callback), S_OK);
  const GUID context = {0xC0FFEE, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  const float target = std::max(minimum, -10.0f);
  ASSERT_EQ(volume->SetMasterVolumeLevel(target, &context), S_OK);
  float level = 0;
  ASSERT_EQ(volume->GetMasterVolumeLevel(&level), S_OK);
  EXPECT_NEAR(level, target, increment);
  ASSERT_EQ(callback.contexts.size(), 1u);
  EXPECT_EQ(callback.contexts[0], context);
  // The scalar spans the range: its ends are the range's ends.
  ASSERT_EQ(volume->SetMasterVolumeLevelScalar(1.0f, nullptr), S_OK);
  ASSERT_EQ(volume->GetMasterVolumeLevel(&level), S_OK);
  EXPECT_NEAR(level, maximum, 0.01);
  EXPECT_EQ(volume->SetMasterVolumeLevelScalar(1.5f, nullptr), E_INVALIDARG);
  EXPECT_EQ(volume->SetMasterVolumeLevel(maximum + 20.0f, nullptr), E_INVALIDARG);
  EXPECT_EQ(volume->SetChannelVolumeLevel(7, 0.0f, nullptr), E_INVALIDARG);
  DWORD support = 0;
  ASSERT_EQ(volume->QueryHardwareSupport(&support), S_OK);
  EXPECT_TRUE(support & ENDPOINT_HARDWARE_SUPPORT_VOLUME);
  if (support & ENDPOINT_HARDWARE_SUPPORT_MUTE) {
    ASSERT_EQ(volume->SetMute(TRUE, nullptr), S_OK);
    BOOL muted = FALSE;
    ASSERT_EQ(volume->GetMute(&muted), S_OK);
    EXPECT_TRUE(muted);
    EXPECT_TRUE(callback.muted);
    ASSERT_EQ(volume->SetMute(FALSE, nullptr), S_OK);
  }
  ASSERT_EQ(volume->UnregisterControlChangeNotify(&callback), S_OK);
  volume->Release();
  device->Release();
}

// The maker's endpoint library keeps one volume object per handle: what it
// reads is the node as it stands (a change through another object shows),
// what it sets reaches the node, and once the device is pulled the handle's
// volume fails rather than answering from the object it kept.
TEST_F(CoreAudioTest, TheEndpointLibrarysHandleFollowsTheNodeAndFailsOnceTheDeviceIsGone) {
  quorle::ResetQuorle();
  quorle::RegisterQuorleModule();
  HMODULE library = LoadLibraryA(quorle::kLibraryName);
  ASSERT_NE(library, nullptr);
  using ByIndex = int(WINAPI*)(DWORD*, int, int, const char*);
  using Scalar = int(WINAPI*)(DWORD, int, float*);
  using CloseHandleOf = int(WINAPI*)(DWORD*);
  auto byIndex = reinterpret_cast<ByIndex>(GetProcAddress(library, "VistaGetAudioDeviceHandleByIndex"));
  auto scalar = reinterpret_cast<Scalar>(GetProcAddress(library, "VistaSetMasterVolumeScalar"));
  auto closeHandle = reinterpret_cast<CloseHandleOf>(GetProcAddress(library, "VistaCloseAudioDeviceHandle"));
  ASSERT_TRUE(byIndex && scalar && closeHandle);
  DWORD handle = 0;
  ASSERT_EQ(byIndex(&handle, 1, 0, nullptr), 1);
  IMMDevice* device = Default(eRender);
  IAudioEndpointVolume* volume = nullptr;
  ASSERT_EQ(device->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&volume)), S_OK);
  for (float level : {0.25f, 0.75f}) {
    float read = -1.0f;
    ASSERT_EQ(scalar(handle, 0, &read), 1);  // the handle's object, made at its first use
    ASSERT_EQ(volume->SetMasterVolumeLevelScalar(level, nullptr), S_OK);
    ASSERT_EQ(scalar(handle, 0, &read), 1);
    EXPECT_NEAR(read, level, 0.02f) << "a change through another object, read through the handle";
    float set = 1.0f - level;
    ASSERT_EQ(scalar(handle, 1, &set), 1);
    ASSERT_EQ(volume->GetMasterVolumeLevelScalar(&read), S_OK);
    EXPECT_NEAR(read, 1.0f - level, 0.02f) << "the handle's change, read through another object";
  }
  machine_.Unplug();
  ksim::Advance(milliseconds(10));
  float read = -1.0f;
  EXPECT_EQ(scalar(handle, 0, &read), 0) << "the pulled endpoint's volume";
  EXPECT_EQ(closeHandle(&handle), 1);
  EXPECT_EQ(quorle::OpenEndpointHandles(), 0u);
  volume->Release();
  device->Release();
  FreeLibrary(library);
  quorle::UnregisterQuorleModule();
  quorle::ResetQuorle();
}

}  // namespace

namespace {

// Every endpoint's volume has the channels of its node: the master level
// reaches each of them (a mono microphone as well as the stereo speakers).
TEST_F(CoreAudioTest, MasterVolumeReachesEveryChannelOfItsNode) {
  std::vector<UINT> counts;
  for (EDataFlow flow : {eRender, eCapture}) {
    IMMDeviceCollection* devices = nullptr;
    ASSERT_EQ(enumerator_->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, &devices), S_OK);
    UINT count = 0;
    ASSERT_EQ(devices->GetCount(&count), S_OK);
    for (UINT i = 0; i < count; ++i) {
      IMMDevice* device = nullptr;
      ASSERT_EQ(devices->Item(i, &device), S_OK);
      IAudioEndpointVolume* volume = nullptr;
      if (device->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&volume)) != S_OK) {
        device->Release();
        continue;  // no volume node on this endpoint's road
      }
      UINT channels = 0;
      ASSERT_EQ(volume->GetChannelCount(&channels), S_OK);
      counts.push_back(channels);
      EXPECT_GE(channels, 1u);
      EXPECT_LE(channels, 8u);
      EXPECT_EQ(volume->SetMasterVolumeLevelScalar(0.5f, nullptr), S_OK) << "flow " << flow << " endpoint " << i;
      float master = 0;
      ASSERT_EQ(volume->GetMasterVolumeLevelScalar(&master), S_OK);
      for (UINT c = 0; c < channels; ++c) {
        float level = -1;
        ASSERT_EQ(volume->GetChannelVolumeLevelScalar(c, &level), S_OK);
        EXPECT_NEAR(level, master, 0.02) << "channel " << c;
      }
      EXPECT_EQ(volume->GetChannelVolumeLevelScalar(channels, &master), E_INVALIDARG);
      volume->Release();
      device->Release();
    }
    devices->Release();
  }
  EXPECT_NE(std::find(counts.begin(), counts.end(), 1u), counts.end()) << "a mono endpoint is among them";
}

}  // namespace
