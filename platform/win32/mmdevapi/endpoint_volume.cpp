// Endpoint volume over the topology's nodes. The scalar runs linearly in
// decibels across the node's range. A change made through any of the
// process's objects notifies every callback registered on the endpoint in
// this process, and, in a program of kestrel-host, in every other program.
#include "mmdevapi/endpoint_volume.h"

#include <ksmedia.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/ks_filter.h"
#include "mmdevapi/audio_notice_link.h"

namespace w32::audio {
namespace {

constexpr double kDbUnit = 65536.0;  // KS volume levels are in 1/65536 dB
// A volume node that reports no channel count is taken as stereo.
constexpr UINT kDefaultChannels = 2;
constexpr UINT kMostChannels = 8;
constexpr ULONG kNoNode = ~0u;

std::vector<KSTOPOLOGY_CONNECTION> Connections(KsFilter& filter) {
  std::vector<uint8_t> answer(16384);
  ULONG returned = 0;
  std::vector<KSTOPOLOGY_CONNECTION> out;
  if (!NT_SUCCESS(filter.Property(KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_CONNECTIONS, KSPROPERTY_TYPE_GET,
                                  answer.data(), static_cast<ULONG>(answer.size()), &returned)) ||
      returned < sizeof(KSMULTIPLE_ITEM)) {
    return out;
  }
  KSMULTIPLE_ITEM header;
  std::memcpy(&header, answer.data(), sizeof(header));
  const size_t count = std::min<size_t>(header.Count, (returned - sizeof(header)) / sizeof(KSTOPOLOGY_CONNECTION));
  out.resize(count);
  if (count != 0) std::memcpy(out.data(), answer.data() + sizeof(header), count * sizeof(KSTOPOLOGY_CONNECTION));
  return out;
}

std::vector<GUID> NodeTypes(KsFilter& filter) {
  std::vector<uint8_t> answer(8192);
  ULONG returned = 0;
  std::vector<GUID> out;
  if (!NT_SUCCESS(filter.Property(KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES, KSPROPERTY_TYPE_GET, answer.data(),
                                  static_cast<ULONG>(answer.size()), &returned)) ||
      returned < sizeof(KSMULTIPLE_ITEM)) {
    return out;
  }
  KSMULTIPLE_ITEM header;
  std::memcpy(&header, answer.data(), sizeof(header));
  const size_t count = std::min<size_t>(header.Count, (returned - sizeof(header)) / sizeof(GUID));
  out.resize(count);
  if (count != 0) std::memcpy(out.data(), answer.data() + sizeof(header), count * sizeof(GUID));
  return out;
}

// A node's audio property for one channel (KSNODEPROPERTY_AUDIO_CHANNEL).
NTSTATUS NodeProperty(KsFilter& filter, ULONG node, ULONG id, ULONG verb, LONG channel, void* value, ULONG length,
                      ULONG* returned = nullptr) {
  KSNODEPROPERTY_AUDIO_CHANNEL request = {};
  request.NodeProperty.Property.Set = KSPROPSETID_Audio;
  request.NodeProperty.Property.Id = id;
  request.NodeProperty.Property.Flags = verb | KSPROPERTY_TYPE_TOPOLOGY;
  request.NodeProperty.NodeId = node;
  request.Channel = channel;
  return filter.Property(&request, sizeof request, value, length, returned);
}

class CAudioEndpointVolume;

// The callbacks registered on the process's endpoint volume objects, by
// endpoint: a change notifies them all, whichever object it came through.
struct Registration {
  std::u16string endpoint;
  CAudioEndpointVolume* owner;  // not referenced: it takes its registrations away as it goes
  IAudioEndpointVolumeCallback* callback;  // referenced
};
std::mutex g_registrationsLock;
std::vector<Registration>& Registrations() {
  static auto* registrations = new std::vector<Registration>;
  return *registrations;
}

void NotifyEndpoint(const std::u16string& endpoint, const GUID& context);
void NoticeFromAnotherProgram(const std::u16string& endpoint, const GUID& context) {
  NotifyEndpoint(endpoint, context);
}

// The first volume and mute nodes met walking from the bridge pin toward the
// wave filter: upstream for a render endpoint, downstream for a capture one.
void FindNodes(KsFilter& filter, ULONG pin, bool render, ULONG* volume, ULONG* mute) {
  *volume = *mute = kNoNode;
  const std::vector<KSTOPOLOGY_CONNECTION> wires = Connections(filter);
  const std::vector<GUID> types = NodeTypes(filter);
  ULONG node = KSFILTER_NODE, nodePin = pin;
  for (int step = 0; step < 64; ++step) {
    const KSTOPOLOGY_CONNECTION* next = nullptr;
    for (const KSTOPOLOGY_CONNECTION& w : wires) {
      const ULONG atNode = render ? w.ToNode : w.FromNode;
      const ULONG atPin = render ? w.ToNodePin : w.FromNodePin;
      if (atNode == node && (node != KSFILTER_NODE || atPin == nodePin)) {
        next = &w;
        break;
      }
    }
    if (next == nullptr) return;
    node = render ? next->FromNode : next->ToNode;
    if (node == KSFILTER_NODE || node >= types.size()) return;
    if (types[node] == KSNODETYPE_VOLUME && *volume == kNoNode) *volume = node;
    if (types[node] == KSNODETYPE_MUTE && *mute == kNoNode) *mute = node;
  }
}

class CAudioEndpointVolume final : public IAudioEndpointVolume {
 public:
  CAudioEndpointVolume(const AudioEndpoint& endpoint, ULONG volumeNode, ULONG muteNode, LONG minimum, LONG maximum,
                       ULONG step, UINT channels)
      : m_Endpoint(endpoint), m_Volume(volumeNode), m_Mute(muteNode), m_Min(minimum), m_Max(maximum),
        m_Step(std::max<ULONG>(step, 1)), m_Channels(channels) {}

  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IAudioEndpointVolume) return E_NOINTERFACE;
    *object = static_cast<IAudioEndpointVolume*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_Refs; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --m_Refs;
    if (left == 0) delete this;
    return left;
  }

  STDMETHODIMP RegisterControlChangeNotify(IAudioEndpointVolumeCallback* notify) override {
    if (notify == nullptr) return E_POINTER;
    // Other programs' changes reach this one once it has joined their notices.
    if (OverHostLink()) JoinAudioNotices(&NoticeFromAnotherProgram);
    std::lock_guard<std::mutex> guard(g_registrationsLock);
    notify->AddRef();
    Registrations().push_back({m_Endpoint.id, this, notify});
    return S_OK;
  }
  STDMETHODIMP UnregisterControlChangeNotify(IAudioEndpointVolumeCallback* notify) override {
    if (notify == nullptr) return E_POINTER;
    IAudioEndpointVolumeCallback* dropped = nullptr;
    {
      std::lock_guard<std::mutex> guard(g_registrationsLock);
      auto& all = Registrations();
      auto it = std::find_if(all.begin(), all.end(),
                             [&](const Registration& r) { return r.owner == this && r.callback == notify; });
      if (it == all.end()) return E_NOTFOUND_HERE;
      dropped = it->callback;
      all.erase(it);
    }
    dropped->Release();
    return S_OK;
  }
  STDMETHODIMP GetChannelCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = m_Channels;
    return S_OK;
  }
  STDMETHODIMP SetMasterVolumeLevel(float levelDb, LPCGUID context) override {
    return SetLevels(levelDb, m_Channels, context);
  }
  STDMETHODIMP SetMasterVolumeLevelScalar(float level, LPCGUID context) override {
    if (!(level >= 0.0f && level <= 1.0f)) return E_INVALIDARG;
    return SetLevels(DbOfScalar(level), m_Channels, context);
  }
  STDMETHODIMP GetMasterVolumeLevel(float* levelDb) override { return GetChannelVolumeLevel(0, levelDb); }
  STDMETHODIMP GetMasterVolumeLevelScalar(float* level) override { return GetChannelVolumeLevelScalar(0, level); }
  STDMETHODIMP SetChannelVolumeLevel(UINT channel, float levelDb, LPCGUID context) override {
    if (channel >= m_Channels) return E_INVALIDARG;
    return SetLevels(levelDb, channel, context);
  }
  STDMETHODIMP SetChannelVolumeLevelScalar(UINT channel, float level, LPCGUID context) override {
    if (channel >= m_Channels || !(level >= 0.0f && level <= 1.0f)) return E_INVALIDARG;
    return SetLevels(DbOfScalar(level), channel, context);
  }
  STDMETHODIMP GetChannelVolumeLevel(UINT channel, float* levelDb) override {
    if (levelDb == nullptr) return E_POINTER;
    if (channel >= m_Channels) return E_INVALIDARG;
    LONG value = 0;
    HRESULT hr = Node(m_Volume, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, static_cast<LONG>(channel), &value);
    if (SUCCEEDED(hr)) *levelDb = static_cast<float>(value / kDbUnit);
    return hr;
  }
  STDMETHODIMP GetChannelVolumeLevelScalar(UINT channel, float* level) override {
    if (level == nullptr) return E_POINTER;
    float db = 0.0f;
    HRESULT hr = GetChannelVolumeLevel(channel, &db);
    if (SUCCEEDED(hr)) *level = ScalarOfDb(db);
    return hr;
  }
  STDMETHODIMP SetMute(BOOL mute, LPCGUID context) override {
    if (m_Mute == kNoNode) return E_NOTIMPL;
    LONG value = mute ? TRUE : FALSE;
    BOOL was = FALSE;
    GetMute(&was);
    HRESULT hr = Node(m_Mute, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_SET, -1, &value);
    if (FAILED(hr)) return hr;
    if ((was != FALSE) == (mute != FALSE)) return S_FALSE;
    Notify(context);
    return S_OK;
  }
  STDMETHODIMP GetMute(BOOL* mute) override {
    if (mute == nullptr) return E_POINTER;
    if (m_Mute == kNoNode) {
      *mute = FALSE;
      return S_OK;
    }
    LONG value = 0;
    HRESULT hr = Node(m_Mute, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_GET, 0, &value);
    if (SUCCEEDED(hr)) *mute = value != 0 ? TRUE : FALSE;
    return hr;
  }
  STDMETHODIMP GetVolumeStepInfo(UINT* step, UINT* stepCount) override {
    if (step == nullptr || stepCount == nullptr) return E_POINTER;
    *stepCount = static_cast<UINT>((static_cast<int64_t>(m_Max) - m_Min) / m_Step) + 1;
    float db = 0.0f;
    GetMasterVolumeLevel(&db);
    *step = static_cast<UINT>(std::lround((db * kDbUnit - m_Min) / m_Step));
    return S_OK;
  }
  STDMETHODIMP VolumeStepUp(LPCGUID context) override { return StepBy(1, context); }
  STDMETHODIMP VolumeStepDown(LPCGUID context) override { return StepBy(-1, context); }
  STDMETHODIMP QueryHardwareSupport(DWORD* mask) override {
    if (mask == nullptr) return E_POINTER;
    *mask = ENDPOINT_HARDWARE_SUPPORT_VOLUME | (m_Mute != kNoNode ? ENDPOINT_HARDWARE_SUPPORT_MUTE : 0);
    return S_OK;
  }
  STDMETHODIMP GetVolumeRange(float* minDb, float* maxDb, float* incrementDb) override {
    if (minDb == nullptr || maxDb == nullptr || incrementDb == nullptr) return E_POINTER;
    *minDb = static_cast<float>(m_Min / kDbUnit);
    *maxDb = static_cast<float>(m_Max / kDbUnit);
    *incrementDb = static_cast<float>(m_Step / kDbUnit);
    return S_OK;
  }

 private:
  static constexpr HRESULT E_NOTFOUND_HERE = static_cast<HRESULT>(0x80070490L);

  ~CAudioEndpointVolume() {
    std::vector<IAudioEndpointVolumeCallback*> dropped;
    {
      std::lock_guard<std::mutex> guard(g_registrationsLock);
      auto& all = Registrations();
      for (auto it = all.begin(); it != all.end();) {
        if (it->owner == this) {
          dropped.push_back(it->callback);
          it = all.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (IAudioEndpointVolumeCallback* c : dropped) c->Release();
  }

  float DbOfScalar(float scalar) const {
    return static_cast<float>((m_Min + (static_cast<double>(m_Max) - m_Min) * scalar) / kDbUnit);
  }
  float ScalarOfDb(float db) const {
    if (m_Max <= m_Min) return 1.0f;
    return static_cast<float>(std::clamp((db * kDbUnit - m_Min) / (static_cast<double>(m_Max) - m_Min), 0.0, 1.0));
  }

  HRESULT Node(ULONG node, ULONG property, ULONG verb, LONG channel, LONG* value) {
    auto filter = KsFilter::Open(m_Endpoint.topologyLink);
    if (!filter) return AUDCLNT_DEVICE_GONE;
    const NTSTATUS status = NodeProperty(*filter, node, property, verb, channel, value, sizeof(*value));
    return NT_SUCCESS(status) ? S_OK : E_FAIL;
  }

  // One channel, or all of them when `channel` is the channel count.
  HRESULT SetLevels(float levelDb, UINT channel, LPCGUID context) {
    if (!std::isfinite(levelDb)) return E_INVALIDARG;
    const double units = static_cast<double>(levelDb) * kDbUnit;
    if (units < m_Min - 0.5 || units > m_Max + 0.5) return E_INVALIDARG;
    LONG value = static_cast<LONG>(std::clamp<double>(std::lround(units), m_Min, m_Max));
    const UINT first = channel == m_Channels ? 0 : channel;
    const UINT last = channel == m_Channels ? m_Channels : channel + 1;
    for (UINT c = first; c < last; ++c) {
      HRESULT hr = Node(m_Volume, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_SET, static_cast<LONG>(c), &value);
      if (FAILED(hr)) return hr;
    }
    Notify(context);
    return S_OK;
  }

  HRESULT StepBy(int direction, LPCGUID context) {
    UINT step = 0, count = 0;
    GetVolumeStepInfo(&step, &count);
    const int64_t target = std::clamp<int64_t>(static_cast<int64_t>(step) + direction, 0, count - 1);
    return SetLevels(static_cast<float>((m_Min + target * static_cast<int64_t>(m_Step)) / kDbUnit), m_Channels, context);
  }

  void Notify(LPCGUID context) {
    const GUID changed = context != nullptr ? *context : GUID_NULL;
    NotifyEndpoint(m_Endpoint.id, changed);
    if (OverHostLink()) AnnounceEndpointVolume(m_Endpoint.id, changed);
  }

 public:
  // A reference unless the object is already going (its last release ran).
  bool TryAddRef() {
    ULONG refs = m_Refs.load();
    while (refs != 0) {
      if (m_Refs.compare_exchange_weak(refs, refs + 1)) return true;
    }
    return false;
  }
  // The notice record as the endpoint stands now.
  std::vector<uint8_t> Describe(const GUID& context) {
    std::vector<uint8_t> record(sizeof(AUDIO_VOLUME_NOTIFICATION_DATA) + sizeof(float) * (m_Channels - 1));
    auto* data = reinterpret_cast<AUDIO_VOLUME_NOTIFICATION_DATA*>(record.data());
    data->guidEventContext = context;
    GetMute(&data->bMuted);
    GetMasterVolumeLevelScalar(&data->fMasterVolume);
    data->nChannels = m_Channels;
    for (UINT c = 0; c < m_Channels; ++c) GetChannelVolumeLevelScalar(c, &data->afChannelVolumes[c]);
    return record;
  }

 private:

  static constexpr HRESULT AUDCLNT_DEVICE_GONE = static_cast<HRESULT>(0x88890004L);
  std::atomic<ULONG> m_Refs{1};
  AudioEndpoint m_Endpoint;
  ULONG m_Volume, m_Mute;
  LONG m_Min, m_Max;
  ULONG m_Step;
  UINT m_Channels;  // the volume node's channels
};

void NotifyEndpoint(const std::u16string& endpoint, const GUID& context) {
  // Taken out under the lock, called without it: a callback may register or unregister.
  std::vector<IAudioEndpointVolumeCallback*> targets;
  CAudioEndpointVolume* reader = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_registrationsLock);
    for (const Registration& r : Registrations()) {
      if (r.endpoint != endpoint) continue;
      if (reader == nullptr && r.owner->TryAddRef()) reader = r.owner;
      r.callback->AddRef();
      targets.push_back(r.callback);
    }
  }
  if (reader == nullptr) {
    for (auto* t : targets) t->Release();
    return;
  }
  std::vector<uint8_t> record = reader->Describe(context);
  reader->Release();
  for (auto* t : targets) {
    t->OnNotify(reinterpret_cast<AUDIO_VOLUME_NOTIFICATION_DATA*>(record.data()));
    t->Release();
  }
}

}  // namespace

HRESULT NewAudioEndpointVolume(const AudioEndpoint& endpoint, IAudioEndpointVolume** volume) {
  auto filter = KsFilter::Open(endpoint.topologyLink);
  if (!filter) return static_cast<HRESULT>(0x88890004L);  // AUDCLNT_E_DEVICE_INVALIDATED
  ULONG volumeNode = kNoNode, muteNode = kNoNode;
  FindNodes(*filter, endpoint.topologyPin, endpoint.flow == Flow::Render, &volumeNode, &muteNode);
  if (volumeNode == kNoNode) return E_NOINTERFACE;
  // The node's range from its basic support; a node that gives none: -96 to 0 dB in 1 dB steps.
  LONG minimum = -96 * 65536, maximum = 0;
  ULONG step = 65536;
  // The answer holds one range per channel; the first one's bounds and the
  // members count (the channels) are what the endpoint takes.
  struct {
    KSPROPERTY_DESCRIPTION description;
    KSPROPERTY_MEMBERSHEADER members;
    KSPROPERTY_STEPPING_LONG ranges[kMostChannels];
  } support = {};
  constexpr ULONG kOneRange = sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER) +
                              sizeof(KSPROPERTY_STEPPING_LONG);
  UINT channels = kDefaultChannels;
  ULONG returned = 0;
  if (NT_SUCCESS(NodeProperty(*filter, volumeNode, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_BASICSUPPORT, 0,
                              &support, sizeof(support), &returned)) &&
      returned >= kOneRange) {
    if (support.members.MembersCount >= 1 && support.members.MembersCount <= kMostChannels) {
      channels = support.members.MembersCount;
    }
    if (support.ranges[0].Bounds.SignedMinimum < support.ranges[0].Bounds.SignedMaximum) {
      minimum = support.ranges[0].Bounds.SignedMinimum;
      maximum = support.ranges[0].Bounds.SignedMaximum;
      if (support.ranges[0].SteppingDelta != 0) step = support.ranges[0].SteppingDelta;
    }
  }
  *volume = new CAudioEndpointVolume(endpoint, volumeNode, muteNode, minimum, maximum, step, channels);
  return S_OK;
}

}  // namespace w32::audio
