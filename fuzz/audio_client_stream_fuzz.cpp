// Feeds a shared-mode audio client what a program hands it: a wave format
// record of any fields (as long as its cbSize says), stream flags and buffer
// duration, then buffer requests and releases of any size. A span GetBuffer
// hands out is written whole, so one shorter than asked for is a finding.
//   bytes 0-3: stream flags   4-7: buffer duration   8: share mode
//   then the wave format record, then 9-byte calls: kind, 4-byte a, 4-byte b
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <audioclient.h>
#include <ksim/clock.h>
#include <ksim/files.h>
#include <mmdeviceapi.h>

#include "tools/kestrel-sim/sim_machine.h"

namespace {

struct Target {
  kestrel::sim::SimMachine machine;
  IMMDevice* device = nullptr;
  HANDLE event = nullptr;
};

Target& Machine() {
  static Target* target = [] {
    auto* t = new Target;
    std::string error;
    const auto* family = kestrel::sim::FindFamily("r307");
    IMMDeviceEnumerator* enumerator = nullptr;
    if (family == nullptr || !t->machine.Boot(&error) || !t->machine.PlugAndStart(*family, &error) ||
        CoInitializeEx(nullptr, COINIT_MULTITHREADED) != S_OK ||
        CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                         reinterpret_cast<void**>(&enumerator)) != S_OK ||
        enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &t->device) != S_OK) {
      std::fprintf(stderr, "fuzz machine: %s\n", error.c_str());
      std::abort();
    }
    enumerator->Release();
    t->event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::atexit([] { ksim::RemoveTemporaryStateFolder(); });
    return t;
  }();
  return *target;
}

uint32_t Word(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Target& t = Machine();
  if (size < 9 + sizeof(WAVEFORMATEX)) return 0;
  const DWORD flags = Word(data);
  const REFERENCE_TIME duration = static_cast<int32_t>(Word(data + 4));
  const auto mode = static_cast<AUDCLNT_SHAREMODE>(data[8] & 1);
  data += 9;
  size -= 9;
  WAVEFORMATEX head;
  std::memcpy(&head, data, sizeof(head));
  std::vector<uint8_t> format(sizeof(WAVEFORMATEX) + head.cbSize, 0);
  const size_t given = std::min(format.size(), size);
  std::memcpy(format.data(), data, given);
  data += given;
  size -= given;
  const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(format.data());

  IAudioClient* client = nullptr;
  if (t.device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client)) != S_OK) {
    std::abort();
  }
  WAVEFORMATEX* closest = nullptr;
  const HRESULT supported = client->IsFormatSupported(mode, wave, &closest);
  if ((supported == S_FALSE) != (closest != nullptr)) std::abort();
  CoTaskMemFree(closest);
  IAudioRenderClient* render = nullptr;
  UINT32 frames = 0;
  if (client->Initialize(mode, flags, duration, 0, wave, nullptr) == S_OK) {
    client->SetEventHandle(t.event);
    client->GetBufferSize(&frames);
    client->GetService(IID_IAudioRenderClient, reinterpret_cast<void**>(&render));
  }
  for (; render != nullptr && size >= 9; data += 9, size -= 9) {
    const uint32_t a = Word(data + 1), b = Word(data + 5);
    switch (data[0] % 5) {
      case 0: {
        BYTE* span = nullptr;
        const UINT32 asked = a % (frames + 64);
        if (render->GetBuffer(asked, &span) == S_OK && span != nullptr) {
          std::memset(span, 0x40, static_cast<size_t>(asked) * wave->nBlockAlign);
        }
        break;
      }
      case 1:
        render->ReleaseBuffer(a % (frames + 64), b & 3);
        break;
      case 2:
        client->Start();
        break;
      case 3:
        client->Stop();
        client->Reset();
        break;
      case 4:
        ksim::Advance(std::chrono::milliseconds(1 + a % 4));
        break;
    }
  }
  if (render != nullptr) render->Release();
  client->Stop();
  client->Release();
  return 0;
}
