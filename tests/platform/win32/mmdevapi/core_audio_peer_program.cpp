// A second program of kestrel-host for the Core Audio tests.
//  volume <dB>: registers an endpoint volume callback on the default render
//    endpoint, sets the volume to the level given (context kPeerContext), and
//    waits until its callback hears the test's program change the volume
//    (context kTestContext).
//  render: fills a shared-mode stream's whole buffer with a 1 kHz tone at
//    -12 dBFS, starts it, says "playing" on its output and holds the stream
//    until its input ends.
// Its exit code names the first step that went wrong (0: all went as expected).
#include <windows.h>
#include <endpointvolume.h>
#include <mmdeviceapi.h>
#include <w32sim/machine.h>

#include <audioclient.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numbers>
#include <string>

#include "tests/platform/win32/mmdevapi/core_audio_peer.h"

namespace {

class Heard final : public IAudioEndpointVolumeCallback {
 public:
  STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP OnNotify(PAUDIO_VOLUME_NOTIFICATION_DATA data) override {
    std::lock_guard<std::mutex> guard(lock);
    if (data->guidEventContext == ktest::kTestContext) {
      fromTest = true;
      level = data->fMasterVolume;
    }
    changed.notify_all();
    return S_OK;
  }
  std::mutex lock;
  std::condition_variable changed;
  bool fromTest = false;
  float level = -1.0f;
};

int Render(IMMDevice* device) {
  IAudioClient* client = nullptr;
  IAudioRenderClient* render = nullptr;
  if (device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client)) != S_OK) return 30;
  WAVEFORMATEX* mix = nullptr;
  if (client->GetMixFormat(&mix) != S_OK) return 31;
  const WORD channels = mix->nChannels;
  const DWORD rate = mix->nSamplesPerSec;
  const HRESULT initialized = client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 10000000, 0, mix, nullptr);
  CoTaskMemFree(mix);
  if (initialized != S_OK) return 32;
  UINT32 size = 0;
  BYTE* data = nullptr;
  if (client->GetBufferSize(&size) != S_OK || size < rate / 2) return 33;
  if (client->GetService(IID_IAudioRenderClient, reinterpret_cast<void**>(&render)) != S_OK) return 34;
  if (render->GetBuffer(size, &data) != S_OK) return 35;
  for (UINT32 f = 0; f < size; ++f) {
    const float v = static_cast<float>(0.25 * std::sin(2 * std::numbers::pi * 1000.0 * f / rate));
    for (WORD c = 0; c < channels; ++c) std::memcpy(data + (size_t{f} * channels + c) * 4, &v, 4);
  }
  if (render->ReleaseBuffer(size, 0) != S_OK) return 36;
  if (client->Start() != S_OK) return 37;
  const char playing[] = "playing\n";
  if (write(STDOUT_FILENO, playing, sizeof playing - 1) != sizeof playing - 1) return 38;
  char byte;
  while (read(STDIN_FILENO, &byte, 1) > 0) {
  }
  if (client->Stop() != S_OK) return 39;
  render->Release();
  if (client->Release() != 0) return 40;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[2];
  w32sim::SetProcessId(0x2200);
  if (!w32sim::UseHostMachine(argv[1])) return 10;
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 11;
  IMMDeviceEnumerator* enumerator = nullptr;
  IMMDevice* device = nullptr;
  IAudioEndpointVolume* volume = nullptr;
  if (CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                       reinterpret_cast<void**>(&enumerator)) != S_OK) {
    return 12;
  }
  if (enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device) != S_OK) return 13;
  if (mode == "render") {
    const int failed = Render(device);
    device->Release();
    enumerator->Release();
    CoUninitialize();
    w32sim::UseInProcessMachine();
    return failed;
  }
  if (mode != "volume" || argc != 4) return 3;
  const float levelDb = static_cast<float>(std::atof(argv[3]));
  if (device->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&volume)) != S_OK) {
    return 14;
  }
  Heard heard;
  if (volume->RegisterControlChangeNotify(&heard) != S_OK) return 15;
  if (volume->SetMasterVolumeLevel(levelDb, &ktest::kPeerContext) != S_OK) return 16;
  {
    // The test's change comes from another process: a bound for a test that went wrong, not a measure.
    std::unique_lock<std::mutex> lock(heard.lock);
    if (!heard.changed.wait_for(lock, std::chrono::seconds(60), [&] { return heard.fromTest; })) return 17;
    if (!(heard.level > 0.99f)) return 18;  // the test set the top of the range
  }
  if (volume->UnregisterControlChangeNotify(&heard) != S_OK) return 19;
  volume->Release();
  device->Release();
  enumerator->Release();
  CoUninitialize();
  w32sim::UseInProcessMachine();
  return 0;
}
