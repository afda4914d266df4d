// Endpoint enumeration and notifications.
#include "mmdevapi/device_enumerator.h"

#include <ksim/pnp_notices.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "mmdevapi/mm_device.h"

namespace w32::audio {
namespace {

// ---- Endpoints seen by the process ------------------------------------------------------------
std::mutex g_seenLock;
std::map<std::u16string, AudioEndpoint>& Seen() {
  static auto* seen = new std::map<std::u16string, AudioEndpoint>;
  return *seen;
}

std::vector<AudioEndpoint> PresentEndpoints() {
  std::vector<AudioEndpoint> all = ListAudioEndpoints(Flow::Render);
  std::vector<AudioEndpoint> capture = ListAudioEndpoints(Flow::Capture);
  all.insert(all.end(), capture.begin(), capture.end());
  std::lock_guard<std::mutex> guard(g_seenLock);
  for (const AudioEndpoint& e : all) Seen()[e.id] = e;
  return all;
}

bool FlowMatches(EDataFlow wanted, Flow flow) {
  return wanted == eAll || (wanted == eRender) == (flow == Flow::Render);
}

class CMMDeviceCollection final : public IMMDeviceCollection {
 public:
  explicit CMMDeviceCollection(std::vector<AudioEndpoint> endpoints) : m_Endpoints(std::move(endpoints)) {}
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IMMDeviceCollection) return E_NOINTERFACE;
    *object = static_cast<IMMDeviceCollection*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_Refs; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --m_Refs;
    if (left == 0) delete this;
    return left;
  }
  STDMETHODIMP GetCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = static_cast<UINT>(m_Endpoints.size());
    return S_OK;
  }
  STDMETHODIMP Item(UINT index, IMMDevice** device) override {
    if (device == nullptr) return E_POINTER;
    *device = nullptr;
    if (index >= m_Endpoints.size()) return E_INVALIDARG;
    *device = new CMMDevice(m_Endpoints[index]);
    return S_OK;
  }

 private:
  ~CMMDeviceCollection() = default;
  std::atomic<ULONG> m_Refs{1};
  std::vector<AudioEndpoint> m_Endpoints;
};

// ---- Notifications -------------------------------------------------------------------------------
// The registered clients and the thread that tells them what changed.
struct Notifier {
  std::mutex lock;
  std::vector<IMMNotificationClient*> clients;
  HANDLE changed = nullptr;
  HANDLE stop = nullptr;
  HANDLE thread = nullptr;
  int listener = 0;
  std::set<std::u16string> present;
  std::u16string defaults[2];
};

Notifier& N() {
  static auto* notifier = new Notifier;
  return *notifier;
}

std::u16string DefaultId(const std::vector<AudioEndpoint>& endpoints, Flow flow) {
  for (const AudioEndpoint& e : endpoints) {
    if (e.flow == flow) return e.id;
  }
  return {};
}

void Snapshot(const std::vector<AudioEndpoint>& endpoints, std::set<std::u16string>* present,
              std::u16string defaults[2]) {
  present->clear();
  for (const AudioEndpoint& e : endpoints) present->insert(e.id);
  defaults[0] = DefaultId(endpoints, Flow::Render);
  defaults[1] = DefaultId(endpoints, Flow::Capture);
}

void TellClients() {
  const std::vector<AudioEndpoint> now = PresentEndpoints();
  std::set<std::u16string> present;
  std::u16string defaults[2];
  Snapshot(now, &present, defaults);
  std::vector<IMMNotificationClient*> clients;
  std::set<std::u16string> before;
  std::u16string defaultsBefore[2];
  {
    std::lock_guard<std::mutex> guard(N().lock);
    clients = N().clients;
    for (auto* c : clients) c->AddRef();
    before.swap(N().present);
    N().present = present;
    for (int f = 0; f < 2; ++f) {
      defaultsBefore[f] = N().defaults[f];
      N().defaults[f] = defaults[f];
    }
  }
  for (IMMNotificationClient* client : clients) {
    for (const std::u16string& id : before) {
      if (!present.count(id)) client->OnDeviceStateChanged(id.c_str(), DEVICE_STATE_NOTPRESENT);
    }
    for (const std::u16string& id : present) {
      if (!before.count(id)) client->OnDeviceStateChanged(id.c_str(), DEVICE_STATE_ACTIVE);
    }
    for (int f = 0; f < 2; ++f) {
      if (defaults[f] == defaultsBefore[f]) continue;
      for (ERole role : {eConsole, eMultimedia, eCommunications}) {
        client->OnDefaultDeviceChanged(f == 0 ? eRender : eCapture, role,
                                       defaults[f].empty() ? nullptr : defaults[f].c_str());
      }
    }
    client->Release();
  }
}

DWORD WINAPI NotifierThread(LPVOID) {
  const HANDLE waits[2] = {N().stop, N().changed};
  while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) TellClients();
  return 0;
}

}  // namespace

std::vector<AudioEndpoint> SeenAudioEndpoints() {
  std::lock_guard<std::mutex> guard(g_seenLock);
  std::vector<AudioEndpoint> out;
  for (const auto& [id, e] : Seen()) out.push_back(e);
  return out;
}

STDMETHODIMP CMMDeviceEnumerator::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (iid != IID_IUnknown && iid != IID_IMMDeviceEnumerator) return E_NOINTERFACE;
  *object = static_cast<IMMDeviceEnumerator*>(this);
  AddRef();
  return S_OK;
}
STDMETHODIMP_(ULONG) CMMDeviceEnumerator::AddRef() { return ++m_Refs; }
STDMETHODIMP_(ULONG) CMMDeviceEnumerator::Release() {
  const ULONG left = --m_Refs;
  if (left == 0) delete this;
  return left;
}

STDMETHODIMP CMMDeviceEnumerator::EnumAudioEndpoints(EDataFlow flow, DWORD stateMask, IMMDeviceCollection** devices) {
  if (devices == nullptr) return E_POINTER;
  *devices = nullptr;
  if (flow < eRender || flow > eAll || (stateMask & ~DEVICE_STATEMASK_ALL) != 0) return E_INVALIDARG;
  std::vector<AudioEndpoint> chosen;
  const std::vector<AudioEndpoint> present = PresentEndpoints();
  if (stateMask & DEVICE_STATE_ACTIVE) {
    for (const AudioEndpoint& e : present) {
      if (FlowMatches(flow, e.flow)) chosen.push_back(e);
    }
  }
  if (stateMask & DEVICE_STATE_NOTPRESENT) {
    for (const AudioEndpoint& e : SeenAudioEndpoints()) {
      const bool isPresent = std::any_of(present.begin(), present.end(), [&](const auto& p) { return p.id == e.id; });
      if (!isPresent && FlowMatches(flow, e.flow)) chosen.push_back(e);
    }
  }
  *devices = new CMMDeviceCollection(std::move(chosen));
  return S_OK;
}

STDMETHODIMP CMMDeviceEnumerator::GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** device) {
  if (device == nullptr) return E_POINTER;
  *device = nullptr;
  if ((flow != eRender && flow != eCapture) || role < eConsole || role > eCommunications) return E_INVALIDARG;
  AudioEndpoint endpoint;
  if (!DefaultAudioEndpoint(flow == eRender ? Flow::Render : Flow::Capture, &endpoint)) return E_NOTFOUND;
  *device = new CMMDevice(endpoint);
  return S_OK;
}

STDMETHODIMP CMMDeviceEnumerator::GetDevice(LPCWSTR id, IMMDevice** device) {
  if (id == nullptr || device == nullptr) return E_POINTER;
  *device = nullptr;
  const std::u16string wanted(id);
  PresentEndpoints();
  for (const AudioEndpoint& e : SeenAudioEndpoints()) {
    if (e.id == wanted) {
      *device = new CMMDevice(e);
      return S_OK;
    }
  }
  return E_NOTFOUND;
}

STDMETHODIMP CMMDeviceEnumerator::RegisterEndpointNotificationCallback(IMMNotificationClient* client) {
  if (client == nullptr) return E_POINTER;
  const std::vector<AudioEndpoint> now = PresentEndpoints();
  std::lock_guard<std::mutex> guard(N().lock);
  if (std::find(N().clients.begin(), N().clients.end(), client) != N().clients.end()) return S_OK;
  client->AddRef();
  N().clients.push_back(client);
  if (N().clients.size() > 1) return S_OK;
  // The first client starts the notifier.
  Snapshot(now, &N().present, N().defaults);
  N().changed = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  N().stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  const HANDLE changed = N().changed;
  N().listener = ksim::AddPnpListener([changed](const ksim::PnpNotice&) { SetEvent(changed); });
  N().thread = CreateThread(nullptr, 0, NotifierThread, nullptr, 0, nullptr);
  return S_OK;
}

STDMETHODIMP CMMDeviceEnumerator::UnregisterEndpointNotificationCallback(IMMNotificationClient* client) {
  if (client == nullptr) return E_POINTER;
  HANDLE thread = nullptr, changed = nullptr, stop = nullptr;
  {
    std::lock_guard<std::mutex> guard(N().lock);
    auto it = std::find(N().clients.begin(), N().clients.end(), client);
    if (it == N().clients.end()) return E_NOTFOUND;
    N().clients.erase(it);
    if (N().clients.empty()) {
      ksim::RemovePnpListener(N().listener);
      std::swap(thread, N().thread);
      std::swap(changed, N().changed);
      std::swap(stop, N().stop);
    }
  }
  client->Release();
  if (thread != nullptr) {
    SetEvent(stop);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(changed);
    CloseHandle(stop);
  }
  return S_OK;
}

}  // namespace w32::audio
