// Our "Quorle.dll": the maker's endpoint library over the Core Audio
// stand-in. Endpoints are the machine's, counted and indexed per device by
// the hardware id text found in their topology filter's path; volume and
// mute go through IAudioEndpointVolume; the default capture endpoint,
// monitors, speaker channels and record units are this library's own state.
// A handle holds its endpoint as it was opened and one volume object, made
// at its first use, as a Core Audio device object would: reading the machine's
// endpoints again costs a round of filter requests, and a page reads each
// endpoint's volume several times whenever it shows. An endpoint that goes
// away fails at its filter.
#include <endpointvolume.h>
#include <mmdeviceapi.h>
#include <w32sim/modules.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "audio/audio_endpoints.h"
#include "base/ansi_text.h"
#include "outside/quorle_control.h"
#include "quorle/quorle_notices.h"

namespace {

using w32::audio::AudioEndpoint;
using w32::audio::Flow;

struct EndpointState {
  unsigned channel = 2;
  BOOL monitor = FALSE;
  bool converter = false;
  std::vector<std::string> units;
  std::vector<BOOL> unitEnabled;
};

struct Handle {
  AudioEndpoint endpoint;
  IAudioEndpointVolume* volume = nullptr;  // referenced; made at the first volume or mute call
};

struct Library {
  std::mutex lock;
  std::map<DWORD, Handle> handles;
  DWORD nextHandle = 0x100;
  std::map<std::string, EndpointState> states;  // by GUID text
  std::set<std::string> watched;
  HWND window = nullptr;
  bool captureDefaultSet = false;
  GUID captureDefault{};
  std::deque<GUID> posted;  // the GUIDs posted messages point to
};

Library& L() {
  static Library library;
  return library;
}

std::string Key(const GUID& g) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X", static_cast<unsigned>(g.Data1),
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  return text;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Quorle's flow: 0 capture, 1 render.
Flow FlowOf(int flow) { return flow == 0 ? Flow::Capture : Flow::Render; }

std::vector<AudioEndpoint> DeviceEndpoints(int flow, const char* hardwareId) {
  std::vector<AudioEndpoint> out;
  const std::string id = Upper(hardwareId != nullptr ? hardwareId : "");
  for (const AudioEndpoint& e : w32::audio::ListAudioEndpoints(FlowOf(flow))) {
    if (id.empty() || Upper(w32::detail::WideToAnsi(e.topologyLink)).find(id) != std::string::npos) {
      out.push_back(e);
    }
  }
  return out;
}

DWORD NewHandle(const AudioEndpoint& endpoint) {
  std::lock_guard<std::mutex> guard(L().lock);
  const DWORD handle = L().nextHandle++;
  L().handles[handle].endpoint = endpoint;
  return handle;
}

bool EndpointOf(DWORD handle, AudioEndpoint* endpoint) {
  std::lock_guard<std::mutex> guard(L().lock);
  auto it = L().handles.find(handle);
  if (it == L().handles.end()) return false;
  *endpoint = it->second.endpoint;
  return true;
}

IAudioEndpointVolume* NewVolume(const AudioEndpoint& e) {
  IMMDeviceEnumerator* enumerator = nullptr;
  if (FAILED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                              reinterpret_cast<void**>(&enumerator)))) {
    return nullptr;
  }
  IMMDevice* device = nullptr;
  IAudioEndpointVolume* volume = nullptr;
  if (SUCCEEDED(enumerator->GetDevice(reinterpret_cast<LPCWSTR>(e.id.c_str()), &device))) {
    device->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&volume));
    device->Release();
  }
  enumerator->Release();
  return volume;
}

// The handle's volume object, referenced for the caller (null for a closed
// handle, or an endpoint without volume or gone before its first use).
IAudioEndpointVolume* VolumeOf(DWORD handle) {
  AudioEndpoint e;
  {
    std::lock_guard<std::mutex> guard(L().lock);
    auto it = L().handles.find(handle);
    if (it == L().handles.end()) return nullptr;
    if (IAudioEndpointVolume* volume = it->second.volume) {
      volume->AddRef();
      return volume;
    }
    e = it->second.endpoint;
  }
  // Made outside the lock: Core Audio takes locks of its own.
  IAudioEndpointVolume* made = NewVolume(e);
  if (made == nullptr) return nullptr;
  IAudioEndpointVolume* spare = nullptr;
  {
    std::lock_guard<std::mutex> guard(L().lock);
    auto it = L().handles.find(handle);
    if (it == L().handles.end()) {
      // Closed meanwhile: this call still answers, through the caller's only reference.
    } else if (it->second.volume != nullptr) {
      spare = made;  // another call made one first
      made = it->second.volume;
      made->AddRef();
    } else {
      it->second.volume = made;
      made->AddRef();
    }
  }
  if (spare != nullptr) spare->Release();
  return made;
}

// The library's events, as the real one raises them when endpoints change.
constexpr UINT kDefaultChanged = 2, kMonitorChanged = 0x1002;
void Raise(UINT code, const GUID* endpoint) { quorle::RaiseEndpointEvent(code, endpoint); }

// ---- The entry points ----------------------------------------------------------------------

int WINAPI VistaGetNumberAudioDevices(int flow, int* count, const char* hardwareId) {
  if (count == nullptr) return 0;
  *count = static_cast<int>(DeviceEndpoints(flow, hardwareId).size());
  return 1;
}

int WINAPI VistaGetAudioDeviceHandleByIndex(DWORD* handle, int flow, int index, const char* hardwareId) {
  const auto endpoints = DeviceEndpoints(flow, hardwareId);
  if (handle == nullptr || index < 0 || static_cast<size_t>(index) >= endpoints.size()) return 0;
  *handle = NewHandle(endpoints[index]);
  return 1;
}

int WINAPI VistaQueryAudioDeviceInfo(DWORD handle, int flag, void* out) {
  AudioEndpoint e;
  if (out == nullptr || !EndpointOf(handle, &e)) return 0;
  switch (flag) {
    case 1:
      *static_cast<DWORD*>(out) = e.formFactor;
      return 1;
    case 0x12: {
      char* name = static_cast<char*>(out);
      std::strncpy(name, e.description.c_str(), 255);
      name[255] = '\0';
      return 1;
    }
    case 0x20:
      std::memcpy(out, &e.guid, sizeof(GUID));
      return 1;
  }
  return 0;
}

int WINAPI VistaGetDefaultAudioDeviceHandle(DWORD* handle, int playback) {
  if (handle == nullptr) return 0;
  AudioEndpoint e;
  {
    std::lock_guard<std::mutex> guard(L().lock);
    if (!playback && L().captureDefaultSet && w32::audio::FindAudioEndpoint(L().captureDefault, &e)) {
      *handle = L().nextHandle++;
      L().handles[*handle].endpoint = e;
      return 1;
    }
  }
  if (!w32::audio::DefaultAudioEndpoint(playback ? Flow::Render : Flow::Capture, &e)) return 0;
  *handle = NewHandle(e);
  return 1;
}

int WINAPI VistaCloseAudioDeviceHandle(DWORD* handle) {
  if (handle == nullptr) return 0;
  IAudioEndpointVolume* volume = nullptr;
  {
    std::lock_guard<std::mutex> guard(L().lock);
    auto it = L().handles.find(*handle);
    if (it == L().handles.end()) return 0;
    volume = it->second.volume;
    L().handles.erase(it);
  }
  if (volume != nullptr) volume->Release();
  return 1;
}

int WINAPI VistaSetAudioDeviceName(DWORD, const char*) { return 0; }

int WINAPI VistaSetDefaultAudioDevice(DWORD handle) {
  AudioEndpoint e;
  if (!EndpointOf(handle, &e) || e.flow != Flow::Capture) return 0;
  bool changed = false;
  {
    std::lock_guard<std::mutex> guard(L().lock);
    changed = !L().captureDefaultSet || L().captureDefault != e.guid;
    L().captureDefaultSet = true;
    L().captureDefault = e.guid;
  }
  // The default is every program's concern: for the endpoint when it is
  // watched, else for none in particular.
  if (changed && !quorle::RaiseEndpointEvent(kDefaultChanged, &e.guid)) Raise(kDefaultChanged, nullptr);
  return 1;
}

int WINAPI VistaIsConverterDevice(DWORD handle) {
  AudioEndpoint e;
  if (!EndpointOf(handle, &e)) return 0;
  std::lock_guard<std::mutex> guard(L().lock);
  return L().states[Key(e.guid)].converter ? 1 : 0;
}

int WINAPI VistaSetSpeakerChannel(DWORD handle, int set, unsigned* channel) {
  AudioEndpoint e;
  if (channel == nullptr || !EndpointOf(handle, &e) || e.flow != Flow::Render) return 0;
  std::lock_guard<std::mutex> guard(L().lock);
  EndpointState& s = L().states[Key(e.guid)];
  if (set) {
    if (*channel != 2 && *channel != 4 && *channel != 6 && *channel != 8) return 0;
    s.channel = *channel;
  } else {
    *channel = s.channel;
  }
  return 1;
}

int WINAPI VistaSetMasterVolumeScalar(DWORD handle, int set, float* level) {
  if (level == nullptr) return 0;
  IAudioEndpointVolume* volume = VolumeOf(handle);
  if (volume == nullptr) return 0;
  const HRESULT hr = set ? volume->SetMasterVolumeLevelScalar(*level, nullptr)
                         : volume->GetMasterVolumeLevelScalar(level);
  volume->Release();
  return SUCCEEDED(hr) ? 1 : 0;
}

int WINAPI VistaSetMasterVolumeMute(DWORD handle, int set, int* mute) {
  if (mute == nullptr) return 0;
  IAudioEndpointVolume* volume = VolumeOf(handle);
  if (volume == nullptr) return 0;
  BOOL value = *mute ? TRUE : FALSE;
  const HRESULT hr = set ? volume->SetMute(value, nullptr) : volume->GetMute(&value);
  if (!set && SUCCEEDED(hr)) *mute = value;
  volume->Release();
  return SUCCEEDED(hr) ? 1 : 0;
}

int WINAPI VistaUnused() { return 0; }

// Only capture endpoints can be heard on the output.
int WINAPI VistaSetAudioMonitor(DWORD handle, int set, int* enable) {
  AudioEndpoint e;
  if (enable == nullptr || !EndpointOf(handle, &e) || e.flow != Flow::Capture) return 0;
  bool changed = false;
  {
    std::lock_guard<std::mutex> guard(L().lock);
    EndpointState& s = L().states[Key(e.guid)];
    if (set) {
      const BOOL wanted = *enable ? TRUE : FALSE;
      changed = s.monitor != wanted;
      s.monitor = wanted;
    } else {
      *enable = s.monitor;
    }
  }
  if (changed) Raise(kMonitorChanged, &e.guid);
  return 1;
}

int WINAPI VistaSetAudioCallback(void* callback) {
  if (callback != nullptr) return 0;  // function callbacks are not offered; messages are
  {
    std::lock_guard<std::mutex> guard(L().lock);
    L().watched.clear();
    L().window = nullptr;
  }
  quorle::detail::StopNotices();
  return 1;
}

int WINAPI VistaAddAudioCallback(DWORD handle) {
  AudioEndpoint e;
  if (!EndpointOf(handle, &e)) return 0;
  {
    std::lock_guard<std::mutex> guard(L().lock);
    L().watched.insert(Key(e.guid));
  }
  // Through the handle's own volume object: making one costs the endpoint's lookups again.
  if (IAudioEndpointVolume* volume = VolumeOf(handle)) {
    quorle::detail::WatchVolume(e.guid, volume, Raise);
    volume->Release();
  }
  return 1;
}

int WINAPI VistaDeleteAudioCallback(DWORD handle) {
  AudioEndpoint e;
  if (!EndpointOf(handle, &e)) return 0;
  bool erased = false;
  {
    std::lock_guard<std::mutex> guard(L().lock);
    erased = L().watched.erase(Key(e.guid)) != 0;
  }
  if (erased) quorle::detail::UnwatchVolume(e.guid);
  return erased ? 1 : 0;
}

int WINAPI VistaGetUnitCount(DWORD handle, int kind, int* count) {
  AudioEndpoint e;
  if (count == nullptr || kind != 1 || !EndpointOf(handle, &e)) return 0;
  std::lock_guard<std::mutex> guard(L().lock);
  *count = static_cast<int>(L().states[Key(e.guid)].units.size());
  return 1;
}

int WINAPI VistaGetUnitName(DWORD handle, int kind, int index, char* name, void* second) {
  AudioEndpoint e;
  if (name == nullptr || kind != 1 || !EndpointOf(handle, &e)) return 0;
  std::lock_guard<std::mutex> guard(L().lock);
  const EndpointState& s = L().states[Key(e.guid)];
  if (index < 0 || static_cast<size_t>(index) >= s.units.size()) return 0;
  std::strcpy(name, s.units[index].c_str());
  if (second != nullptr) std::memset(second, 0, 16);
  return 1;
}

int WINAPI VistaSetUnitEnable(DWORD handle, int kind, int set, int index, int* enable) {
  AudioEndpoint e;
  if (enable == nullptr || kind != 1 || !EndpointOf(handle, &e)) return 0;
  std::lock_guard<std::mutex> guard(L().lock);
  EndpointState& s = L().states[Key(e.guid)];
  if (index < 0 || static_cast<size_t>(index) >= s.units.size()) return 0;
  if (set) {
    s.unitEnabled[index] = *enable ? TRUE : FALSE;
  } else {
    *enable = s.unitEnabled[index];
  }
  return 1;
}

int WINAPI VistaSetAudioCallbackMsg(HWND window) {
  {
    std::lock_guard<std::mutex> guard(L().lock);
    L().window = window;
  }
  // Endpoints added, removed or made the default are told from now on.
  if (window != nullptr) quorle::detail::StartDeviceNotices(Raise);
  return 1;
}

// Nothing is heard once the library is gone.
BOOL QuorleMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH) quorle::detail::StopNotices();
  return TRUE;
}

struct Entry {
  const char* name;
  FARPROC proc;
};

// Every name the maker's library exports; the ones nobody calls answer 0.
const Entry kEntries[] = {
    {"VistaGetNumberAudioDevices", w32sim::Export(&VistaGetNumberAudioDevices)},
    {"VistaGetAudioDeviceHandleByIndex", w32sim::Export(&VistaGetAudioDeviceHandleByIndex)},
    {"VistaQueryAudioDeviceInfo", w32sim::Export(&VistaQueryAudioDeviceInfo)},
    {"VistaGetDefaultAudioDeviceHandle", w32sim::Export(&VistaGetDefaultAudioDeviceHandle)},
    {"VistaCloseAudioDeviceHandle", w32sim::Export(&VistaCloseAudioDeviceHandle)},
    {"VistaSetAudioDeviceName", w32sim::Export(&VistaSetAudioDeviceName)},
    {"VistaSetDefaultAudioDevice", w32sim::Export(&VistaSetDefaultAudioDevice)},
    {"VistaIsConverterDevice", w32sim::Export(&VistaIsConverterDevice)},
    {"VistaSetSpeakerChannel", w32sim::Export(&VistaSetSpeakerChannel)},
    {"VistaSetMasterVolumeScalar", w32sim::Export(&VistaSetMasterVolumeScalar)},
    {"VistaSetMasterVolumeMute", w32sim::Export(&VistaSetMasterVolumeMute)},
    {"VistaSetChannelVolumeScalar", w32sim::Export(&VistaUnused)},
    {"VistaSetSpeakerVolumeLevelDB", w32sim::Export(&VistaUnused)},
    {"VistaSetMicAGC", w32sim::Export(&VistaUnused)},
    {"VistaSetAudioMonitor", w32sim::Export(&VistaSetAudioMonitor)},
    {"VistaSetValidityCheck", w32sim::Export(&VistaUnused)},
    {"VistaSetMicLoudness", w32sim::Export(&VistaUnused)},
    {"VistaSetAudioSampleRate", w32sim::Export(&VistaUnused)},
    {"VistaEnableDevices", w32sim::Export(&VistaUnused)},
    {"VistaSetAudioCallback", w32sim::Export(&VistaSetAudioCallback)},
    {"VistaAddAudioCallback", w32sim::Export(&VistaAddAudioCallback)},
    {"VistaDeleteAudioCallback", w32sim::Export(&VistaDeleteAudioCallback)},
    {"VistaGetAAPathCount", w32sim::Export(&VistaUnused)},
    {"VistaGetAAPathName", w32sim::Export(&VistaUnused)},
    {"VistaSetAAPathVolumeScalar", w32sim::Export(&VistaUnused)},
    {"VistaSetAAPathVolumeMute", w32sim::Export(&VistaUnused)},
    {"VistaGetUnitCount", w32sim::Export(&VistaGetUnitCount)},
    {"VistaGetUnitName", w32sim::Export(&VistaGetUnitName)},
    {"VistaSetUnitVolumeScalar", w32sim::Export(&VistaUnused)},
    {"VistaSetUnitVolumeMute", w32sim::Export(&VistaUnused)},
    {"VistaSetUnitEnable", w32sim::Export(&VistaSetUnitEnable)},
    {"VistaSetAudioCallbackMsg", w32sim::Export(&VistaSetAudioCallbackMsg)},
};

}  // namespace

void quorle::RegisterQuorleModule(const std::set<std::string>& without) {
  w32sim::ModuleDefinition module;
  module.path = kLibraryPath;
  module.dllMain = QuorleMain;
  for (const Entry& e : kEntries) {
    if (!without.count(e.name)) module.exports.emplace_back(e.name, e.proc);
  }
  w32sim::RegisterModule(module);
}

void quorle::UnregisterQuorleModule() { w32sim::UnregisterModule(kLibraryPath); }

void quorle::ResetQuorle() {
  quorle::detail::StopNotices();
  std::vector<IAudioEndpointVolume*> volumes;
  {
    std::lock_guard<std::mutex> guard(L().lock);
    for (auto& [handle, h] : L().handles) {
      if (h.volume != nullptr) volumes.push_back(h.volume);
    }
    L().handles.clear();
  }
  for (IAudioEndpointVolume* volume : volumes) volume->Release();
  std::lock_guard<std::mutex> guard(L().lock);
  L().states.clear();
  L().watched.clear();
  L().window = nullptr;
  L().captureDefaultSet = false;
  L().posted.clear();
}

bool quorle::RaiseEndpointEvent(UINT code, const GUID* endpoint) {
  HWND window;
  LPARAM data = 0;
  {
    std::lock_guard<std::mutex> guard(L().lock);
    window = L().window;
    if (window == nullptr) return false;
    if (endpoint != nullptr) {
      if (!L().watched.count(Key(*endpoint))) return false;
      // The receiver reads the GUID later; keep the last few alive.
      L().posted.push_back(*endpoint);
      if (L().posted.size() > 256) L().posted.pop_front();
      data = reinterpret_cast<LPARAM>(&L().posted.back());
    }
  }
  return PostMessageA(window, kCallbackMessage, code, data) != FALSE;
}

void quorle::SetConverterEndpoint(const GUID& endpoint, bool converter) {
  std::lock_guard<std::mutex> guard(L().lock);
  L().states[Key(endpoint)].converter = converter;
}

void quorle::SetEndpointUnits(const GUID& endpoint, const std::vector<std::string>& names) {
  std::lock_guard<std::mutex> guard(L().lock);
  EndpointState& s = L().states[Key(endpoint)];
  s.units = names;
  s.unitEnabled.assign(names.size(), TRUE);
}

size_t quorle::OpenEndpointHandles() {
  std::lock_guard<std::mutex> guard(L().lock);
  return L().handles.size();
}
