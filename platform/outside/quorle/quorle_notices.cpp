// Core Audio's notices turned into the library's events. The device notices
// come on the enumerator's notifier thread, the volume notices on the thread
// that made the change (or heard another program's); both only post.
#include "quorle/quorle_notices.h"

#include <endpointvolume.h>
#include <mmdeviceapi.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace quorle::detail {
namespace {

constexpr UINT kEndpointsChanged = 5, kDefaultChanged = 2, kVolumeChanged = 0x1001;

std::string Key(const GUID& g) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X", static_cast<unsigned>(g.Data1),
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  return text;
}

class DeviceNotices final : public IMMNotificationClient {
 public:
  explicit DeviceNotices(RaiseEvent raise) : m_Raise(raise) {}
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IMMNotificationClient) return E_NOINTERFACE;
    *object = static_cast<IMMNotificationClient*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_Refs; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --m_Refs;
    if (left == 0) delete this;
    return left;
  }
  STDMETHODIMP OnDeviceStateChanged(LPCWSTR, DWORD) override { return Raise(kEndpointsChanged); }
  STDMETHODIMP OnDeviceAdded(LPCWSTR) override { return Raise(kEndpointsChanged); }
  STDMETHODIMP OnDeviceRemoved(LPCWSTR) override { return Raise(kEndpointsChanged); }
  STDMETHODIMP OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR) override {
    // Once per change: the notice comes for each role.
    return flow == eCapture && role == eConsole ? Raise(kDefaultChanged) : S_OK;
  }
  STDMETHODIMP OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }

 private:
  ~DeviceNotices() = default;
  HRESULT Raise(UINT code) {
    m_Raise(code, nullptr);
    return S_OK;
  }
  std::atomic<ULONG> m_Refs{1};
  RaiseEvent m_Raise;
};

class VolumeNotices final : public IAudioEndpointVolumeCallback {
 public:
  VolumeNotices(const GUID& endpoint, RaiseEvent raise) : m_Endpoint(endpoint), m_Raise(raise) {}
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IAudioEndpointVolumeCallback) return E_NOINTERFACE;
    *object = static_cast<IAudioEndpointVolumeCallback*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_Refs; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --m_Refs;
    if (left == 0) delete this;
    return left;
  }
  STDMETHODIMP OnNotify(PAUDIO_VOLUME_NOTIFICATION_DATA) override {
    m_Raise(kVolumeChanged, &m_Endpoint);
    return S_OK;
  }

 private:
  ~VolumeNotices() = default;
  std::atomic<ULONG> m_Refs{1};
  const GUID m_Endpoint;
  RaiseEvent m_Raise;
};

struct VolumeWatch {
  IAudioEndpointVolume* volume = nullptr;
  VolumeNotices* notices = nullptr;
};

// Registration and unregistration run outside this lock: Core Audio calls
// the notices under locks of its own.
struct Notices {
  std::mutex lock;
  IMMDeviceEnumerator* enumerator = nullptr;
  DeviceNotices* devices = nullptr;
  std::map<std::string, VolumeWatch> volumes;  // by GUID text
};

Notices& S() {
  static auto* notices = new Notices;
  return *notices;
}

void Drop(VolumeWatch watch) {
  if (watch.volume == nullptr) return;
  watch.volume->UnregisterControlChangeNotify(watch.notices);
  watch.notices->Release();
  watch.volume->Release();
}

}  // namespace

void StartDeviceNotices(RaiseEvent raise) {
  {
    std::lock_guard<std::mutex> guard(S().lock);
    if (S().devices != nullptr) return;
  }
  IMMDeviceEnumerator* enumerator = nullptr;
  if (FAILED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                              reinterpret_cast<void**>(&enumerator)))) {
    return;
  }
  auto* devices = new DeviceNotices(raise);
  if (FAILED(enumerator->RegisterEndpointNotificationCallback(devices))) {
    devices->Release();
    enumerator->Release();
    return;
  }
  std::lock_guard<std::mutex> guard(S().lock);
  if (S().devices == nullptr) {
    S().enumerator = enumerator;
    S().devices = devices;
    return;
  }
  // Another thread started them meanwhile.
  enumerator->UnregisterEndpointNotificationCallback(devices);
  devices->Release();
  enumerator->Release();
}

void WatchVolume(const GUID& endpoint, IAudioEndpointVolume* volume, RaiseEvent raise) {
  {
    std::lock_guard<std::mutex> guard(S().lock);
    if (volume == nullptr || S().volumes.count(Key(endpoint))) return;
  }
  VolumeWatch watch;
  watch.volume = volume;
  volume->AddRef();
  watch.notices = new VolumeNotices(endpoint, raise);
  if (FAILED(watch.volume->RegisterControlChangeNotify(watch.notices))) {
    watch.notices->Release();
    watch.volume->Release();
    return;
  }
  VolumeWatch extra;
  {
    std::lock_guard<std::mutex> guard(S().lock);
    auto [it, added] = S().volumes.emplace(Key(endpoint), watch);
    if (!added) extra = watch;
  }
  Drop(extra);
}

void UnwatchVolume(const GUID& endpoint) {
  VolumeWatch watch;
  {
    std::lock_guard<std::mutex> guard(S().lock);
    auto it = S().volumes.find(Key(endpoint));
    if (it == S().volumes.end()) return;
    watch = it->second;
    S().volumes.erase(it);
  }
  Drop(watch);
}

void StopNotices() {
  IMMDeviceEnumerator* enumerator = nullptr;
  DeviceNotices* devices = nullptr;
  std::vector<VolumeWatch> volumes;
  {
    std::lock_guard<std::mutex> guard(S().lock);
    enumerator = S().enumerator;
    devices = S().devices;
    S().enumerator = nullptr;
    S().devices = nullptr;
    for (auto& [key, watch] : S().volumes) volumes.push_back(watch);
    S().volumes.clear();
  }
  for (const VolumeWatch& watch : volumes) Drop(watch);
  if (enumerator != nullptr) {
    enumerator->UnregisterEndpointNotificationCallback(devices);
    devices->Release();
    enumerator->Release();
  }
}

}  // namespace quorle::detail
