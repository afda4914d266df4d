// Sessions and their COM objects.
#include "mmdevapi/audio_sessions.h"

#include <cmath>
#include <map>
#include <mutex>
#include <utility>

namespace w32::audio {
namespace {

std::mutex g_lock;
std::map<std::pair<std::u16string, std::string>, std::shared_ptr<AudioSession>>& Sessions() {
  static auto* sessions = new std::map<std::pair<std::u16string, std::string>, std::shared_ptr<AudioSession>>;
  return *sessions;
}

template <typename Interface>
class RefCounted : public Interface {
 public:
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_Refs; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --m_Refs;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~RefCounted() = default;
  HRESULT Answer(REFIID iid, const IID& own, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != own) return E_NOINTERFACE;
    *object = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }

 private:
  std::atomic<ULONG> m_Refs{1};
};

class CSimpleAudioVolume final : public RefCounted<ISimpleAudioVolume> {
 public:
  explicit CSimpleAudioVolume(std::shared_ptr<AudioSession> session) : m_Session(std::move(session)) {}
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    return Answer(iid, IID_ISimpleAudioVolume, object);
  }
  STDMETHODIMP SetMasterVolume(float level, LPCGUID) override {
    if (!(level >= 0.0f && level <= 1.0f)) return E_INVALIDARG;
    m_Session->volume = level;
    return S_OK;
  }
  STDMETHODIMP GetMasterVolume(float* level) override {
    if (level == nullptr) return E_POINTER;
    *level = m_Session->volume;
    return S_OK;
  }
  STDMETHODIMP SetMute(BOOL mute, LPCGUID) override {
    m_Session->muted = mute != FALSE;
    return S_OK;
  }
  STDMETHODIMP GetMute(BOOL* mute) override {
    if (mute == nullptr) return E_POINTER;
    *mute = m_Session->muted ? TRUE : FALSE;
    return S_OK;
  }

 private:
  std::shared_ptr<AudioSession> m_Session;
};

class CAudioSessionControl final : public RefCounted<IAudioSessionControl> {
 public:
  explicit CAudioSessionControl(std::shared_ptr<AudioSession> session) : m_Session(std::move(session)) {}
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    return Answer(iid, IID_IAudioSessionControl, object);
  }
  STDMETHODIMP GetState(AudioSessionState* state) override {
    if (state == nullptr) return E_POINTER;
    *state = m_Session->activeStreams > 0 ? AudioSessionStateActive : AudioSessionStateInactive;
    return S_OK;
  }
  STDMETHODIMP GetDisplayName(LPWSTR* name) override { return CopyOut(m_Name, name); }
  STDMETHODIMP SetDisplayName(LPCWSTR name, LPCGUID) override { return CopyIn(name, &m_Name); }
  STDMETHODIMP GetIconPath(LPWSTR* path) override { return CopyOut(m_Icon, path); }
  STDMETHODIMP SetIconPath(LPCWSTR path, LPCGUID) override { return CopyIn(path, &m_Icon); }
  STDMETHODIMP GetGroupingParam(GUID* grouping) override {
    if (grouping == nullptr) return E_POINTER;
    *grouping = m_Grouping;
    return S_OK;
  }
  STDMETHODIMP SetGroupingParam(LPCGUID grouping, LPCGUID) override {
    if (grouping == nullptr) return E_INVALIDARG;
    m_Grouping = *grouping;
    return S_OK;
  }
  STDMETHODIMP RegisterAudioSessionNotification(IAudioSessionEvents* events) override {
    return events == nullptr ? E_POINTER : S_OK;  // sessions here raise no events
  }
  STDMETHODIMP UnregisterAudioSessionNotification(IAudioSessionEvents* events) override {
    return events == nullptr ? E_POINTER : S_OK;
  }

 private:
  static HRESULT CopyOut(const std::u16string& text, LPWSTR* out) {
    if (out == nullptr) return E_POINTER;
    *out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
    if (*out == nullptr) return E_OUTOFMEMORY;
    std::copy(text.begin(), text.end(), *out);
    (*out)[text.size()] = u'\0';
    return S_OK;
  }
  static HRESULT CopyIn(LPCWSTR text, std::u16string* into) {
    if (text == nullptr) return E_INVALIDARG;
    *into = text;
    return S_OK;
  }
  std::shared_ptr<AudioSession> m_Session;
  std::u16string m_Name, m_Icon;
  GUID m_Grouping{};
};

class CAudioSessionManager final : public RefCounted<IAudioSessionManager> {
 public:
  explicit CAudioSessionManager(std::u16string endpoint) : m_Endpoint(std::move(endpoint)) {}
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    return Answer(iid, IID_IAudioSessionManager, object);
  }
  STDMETHODIMP GetAudioSessionControl(LPCGUID session, DWORD, IAudioSessionControl** control) override {
    if (control == nullptr) return E_POINTER;
    *control = new CAudioSessionControl(FindAudioSession(m_Endpoint, session ? *session : GUID_NULL));
    return S_OK;
  }
  STDMETHODIMP GetSimpleAudioVolume(LPCGUID session, DWORD, ISimpleAudioVolume** volume) override {
    if (volume == nullptr) return E_POINTER;
    *volume = NewSimpleAudioVolume(FindAudioSession(m_Endpoint, session ? *session : GUID_NULL));
    return S_OK;
  }

 private:
  std::u16string m_Endpoint;
};

}  // namespace

std::shared_ptr<AudioSession> FindAudioSession(const std::u16string& endpointId, const GUID& session) {
  std::string key(reinterpret_cast<const char*>(&session), sizeof(GUID));
  std::lock_guard<std::mutex> guard(g_lock);
  auto& slot = Sessions()[{endpointId, key}];
  if (!slot) slot = std::make_shared<AudioSession>();
  return slot;
}

IAudioSessionManager* NewAudioSessionManager(const std::u16string& endpointId) {
  return new CAudioSessionManager(endpointId);
}

ISimpleAudioVolume* NewSimpleAudioVolume(std::shared_ptr<AudioSession> session) {
  return new CSimpleAudioVolume(std::move(session));
}

}  // namespace w32::audio
