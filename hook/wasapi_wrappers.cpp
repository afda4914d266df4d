// The six Core Audio wrappers.
#include "hook/wasapi_wrappers.h"

#include <audioclient.h>
#include <audiopolicy.h>
#include <objbase.h>

#include <new>

#include "hook/hook_log.h"
#include "hook/hook_settings.h"
#include "hook/my_direct_sound.h"
#include "hook/voip_capture.h"

namespace {

// A wrapper's own count, its own id answered by itself, everything else
// asked of the real object.
template <typename I>
class PassThrough : public I {
 public:
  // Takes over the caller's reference to `real`, which the destructor gives back. `own` is the one
  // interface id this wrapper answers with itself.
  PassThrough(I* real, const GUID& own) : m_Real(real), m_Own(own) {}
  // Only `m_Own` yields the wrapper. Every other id, IUnknown included, is answered by the real
  // object, so such a query hands back an unwrapped pointer whose calls bypass the logging and
  // counting here.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid == m_Own) {
      AddRef();
      *out = static_cast<I*>(this);
      return S_OK;
    }
    // `*out` was cleared first, so a wrapper without a real object leaves the caller holding null
    // together with E_NOINTERFACE.
    return m_Real != nullptr ? m_Real->QueryInterface(iid, out) : E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_RefCount)); }
  // A count reaching zero deletes the wrapper. Through the virtual destructor, a derived wrapper's
  // own cleanup (for example `myAudioClient` giving back its holder) runs before the real object
  // is released.
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG count = InterlockedDecrement(&m_RefCount);
    if (count > 0) return static_cast<ULONG>(count);
    if (count < 0) {
      InterlockedIncrement(&m_RefCount);  // one Release too many
      return 0;
    }
    delete this;
    return 0;
  }

 protected:
  // Protected so that only `Release` destroys a wrapper. Derived destructors run first, and then
  // the wrapper's one reference to the real object is dropped.
  virtual ~PassThrough() {
    if (m_Real != nullptr) m_Real->Release();
  }
  // Derived wrappers forward through this pointer. `Wrap` never passes null, yet each forwarder
  // still checks it and answers E_NOTIMPL.
  I* m_Real;

 private:
  GUID m_Own;
  // Starts at 1: that is the reference the caller gets from `Wrap` in place of the real object's,
  // which the wrapper now owns.
  LONG m_RefCount = 1;
};

// Replaces *object by a new wrapper made from it; leaves it when none can be made.
template <typename W, typename I, typename... Args>
void Wrap(I** object, Args... args) {
  // Extra arguments go to W's constructor after the real pointer. On null input, or when
  // allocation fails, the caller keeps the real object, so the hooked call still succeeds, just
  // without the wrapper.
  if (object == nullptr || *object == nullptr) return;
  auto* wrapper = new (std::nothrow) W(*object, args...);
  if (wrapper != nullptr) *object = wrapper;
}

// Logs volume and mute calls and passes every value through unchanged. The getters log the value
// read back, or 0 when the caller's pointer is null.
class mySimpleAudioVolume final : public PassThrough<ISimpleAudioVolume> {
 public:
  explicit mySimpleAudioVolume(ISimpleAudioVolume* real) : PassThrough(real, IID_ISimpleAudioVolume) {}
  HRESULT STDMETHODCALLTYPE SetMasterVolume(float level, LPCGUID context) override {
    if (m_Real == nullptr) return E_NOTIMPL;
    const HRESULT hr = m_Real->SetMasterVolume(level, context);
    HookLog("[WAS] ISimpleAudioVolume::SetMasterVolume(%f) returns 0x%X\n", level, static_cast<unsigned>(hr));
    return hr;
  }
  HRESULT STDMETHODCALLTYPE GetMasterVolume(float* level) override {
    if (m_Real == nullptr) return E_NOTIMPL;
    const HRESULT hr = m_Real->GetMasterVolume(level);
    HookLog("[WAS] ISimpleAudioVolume::GetMasterVolume(%f)\n", level != nullptr ? *level : 0.0f);
    return hr;
  }
  HRESULT STDMETHODCALLTYPE SetMute(BOOL mute, LPCGUID context) override {
    if (m_Real == nullptr) return E_NOTIMPL;
    const HRESULT hr = m_Real->SetMute(mute, context);
    HookLog("[WAS] ISimpleAudioVolume::SetMute(%d) returns 0x%X\n", mute, static_cast<unsigned>(hr));
    return hr;
  }
  HRESULT STDMETHODCALLTYPE GetMute(BOOL* mute) override {
    if (m_Real == nullptr) return E_NOTIMPL;
    const HRESULT hr = m_Real->GetMute(mute);
    HookLog("[WAS] ISimpleAudioVolume::GetMute(%d)\n", mute != nullptr ? *mute : 0);
    return hr;
  }
};

// Only the simple volume it hands out is wrapped; session controls come back unwrapped.
class myAudioSessionManager final : public PassThrough<IAudioSessionManager> {
 public:
  explicit myAudioSessionManager(IAudioSessionManager* real) : PassThrough(real, IID_IAudioSessionManager) {}
  HRESULT STDMETHODCALLTYPE GetAudioSessionControl(LPCGUID session, DWORD flags,
                                                   IAudioSessionControl** control) override {
    HookLog("[WAS] IAudioSessionManager::GetAudioSessionControl\n");
    return m_Real != nullptr ? m_Real->GetAudioSessionControl(session, flags, control) : E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetSimpleAudioVolume(LPCGUID session, DWORD flags, ISimpleAudioVolume** volume) override {
    HookLog("[WAS] IAudioSessionManager::GetSimpleAudioVolume\n");
    // The out pointer is cleared before forwarding, so on a failed call or without a real object
    // the caller sees null rather than a stale value.
    if (volume == nullptr) return E_POINTER;
    *volume = nullptr;
    if (m_Real == nullptr) return E_NOTIMPL;
    const HRESULT hr = m_Real->GetSimpleAudioVolume(session, flags, volume);
    // Wrapped only on success. If `Wrap` cannot allocate, the real volume object is returned as it
    // is.
    if (SUCCEEDED(hr)) Wrap<mySimpleAudioVolume>(volume);
    return hr;
  }
};

class myAudioClient final : public PassThrough<IAudioClient> {
 public:
  // `device` is the real endpoint passed in by `myMMDevice::Activate`. Its id is copied once here
  // and is owned by this client until the destructor frees it.
  myAudioClient(IAudioClient* real, IMMDevice* device, EndpointDeviceFinder find)
      : PassThrough(real, IID_IAudioClient), m_Find(find) {
    // A failed GetId leaves no id, and then `Initialize` never takes a holder for this client.
    if (device != nullptr && FAILED(device->GetId(&m_EndpointId))) m_EndpointId = nullptr;
    char text[256] = {};
    // Copies the id for the log: ASCII characters are kept and any other character becomes '?'. `i
    // + 1 < 256` keeps the last byte zero, so an id of 300 characters logs its first 255 and is
    // still terminated.
    for (size_t i = 0; m_EndpointId != nullptr && m_EndpointId[i] != 0 && i + 1 < sizeof(text); ++i) {
      text[i] = m_EndpointId[i] < 0x80 ? static_cast<char>(m_EndpointId[i]) : '?';
    }
    HookLog("[WAS] Activating IAudioClient with DeviceID=[%s].\n", text);
  }
  HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE mode, DWORD flags, REFERENCE_TIME bufferDuration,
                                       REFERENCE_TIME periodicity, const WAVEFORMATEX* format,
                                       LPCGUID session) override {
    if (m_Real == nullptr) return E_NOTIMPL;
    const HRESULT hr = m_Real->Initialize(mode, flags, bufferDuration, periodicity, format, session);
    HookLog("[WAS] IAudioClient::Initialize() returns 0x%X\n", static_cast<unsigned>(hr));
    // One holder per client, however often it is initialised.
    if (SUCCEEDED(hr) && HookSettings.VoIPApp && !m_Holder && m_EndpointId != nullptr) {
      // `m_Holder` is set only if the take succeeds. A failed take leaves it false, so a later
      // successful Initialize tries again, and the destructor drops only a holder that was
      // actually taken.
      m_Holder = VoipTakeHolder(m_Find, m_EndpointId);
    }
    return hr;
  }
  HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32* frames) override {
    HookLog("[WAS] IAudioClient::GetBufferSize\n");
    return m_Real != nullptr ? m_Real->GetBufferSize(frames) : E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME* latency) override {
    HookLog("[WAS] IAudioClient::GetStreamLatency\n");
    return m_Real != nullptr ? m_Real->GetStreamLatency(latency) : E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32* frames) override {
    HookLog("[WAS] IAudioClient::GetCurrentPadding\n");
    return m_Real != nullptr ? m_Real->GetCurrentPadding(frames) : E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE mode, const WAVEFORMATEX* format,
                                              WAVEFORMATEX** closest) override {
    HookLog("[WAS] IAudioClient::IsFormatSupported\n");
    return m_Real != nullptr ? m_Real->IsFormatSupported(mode, format, closest) : E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** format) override {
    HookLog("[WAS] IAudioClient::GetMixFormat\n");
    return m_Real != nullptr ? m_Real->GetMixFormat(format) : E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME* defaultPeriod, REFERENCE_TIME* minimumPeriod) override {
    HookLog("[WAS] IAudioClient::GetDevicePeriod\n");
    return m_Real != nullptr ? m_Real->GetDevicePeriod(defaultPeriod, minimumPeriod) : E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Start() override {
    if (m_Real == nullptr) return E_NOTIMPL;
    const HRESULT hr = m_Real->Start();
    HookLog("[WAS] IAudioClient::Start() returns 0x%X\n", static_cast<unsigned>(hr));
    // Counting happens under the wrapper lock and only while a voice-chat capture device is held.
    // `m_Started` makes a repeated Start without a Stop count once.
    if (SUCCEEDED(hr) && HookSettings.VoIPApp) {
      EnterWrapperLock();
      if (VoipHasCaptureDevice() && !m_Started) {
        m_Started = true;
        VoipCaptureStarted();
      }
      LeaveWrapperLock();
    }
    return hr;
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    if (m_Real == nullptr) return E_NOTIMPL;
    const HRESULT hr = m_Real->Stop();
    HookLog("[WAS] IAudioClient::Stop() returns 0x%X\n", static_cast<unsigned>(hr));
    // Clearing `m_Started` lets the next successful Start count again.
    if (SUCCEEDED(hr) && HookSettings.VoIPApp) {
      EnterWrapperLock();
      if (VoipHasCaptureDevice()) VoipCaptureStopped();
      m_Started = false;
      LeaveWrapperLock();
    }
    return hr;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    HookLog("[WAS] IAudioClient::Reset\n");
    return m_Real != nullptr ? m_Real->Reset() : E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE event) override {
    HookLog("[WAS] IAudioClient::SetEventHandle\n");
    return m_Real != nullptr ? m_Real->SetEventHandle(event) : E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetService(REFIID iid, void** service) override {
    HookLog("[WAS] IAudioClient::GetService\n");
    return m_Real != nullptr ? m_Real->GetService(iid, service) : E_NOTIMPL;
  }

 private:
  // Runs from `PassThrough::Release` before the real client is released.
  ~myAudioClient() override {
    HookLog("[WAS] myAudioClient desctructor... (this=0x%X)\n",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
    // A client released while recording has stopped recording; only a
    // client that took a holder gives one back.
    EnterWrapperLock();
    if (m_Started && VoipHasCaptureDevice()) VoipCaptureStopped();
    if (HookSettings.VoIPApp && m_Holder) VoipDropHolder();
    LeaveWrapperLock();
    // Freed last, after the lock has been left. CoTaskMemFree accepts the null left by a failed
    // GetId.
    CoTaskMemFree(m_EndpointId);
  }
  // The finder handed down from the enumerator, passed to `VoipTakeHolder` with the endpoint id.
  EndpointDeviceFinder m_Find;
  LPWSTR m_EndpointId = nullptr;
  bool m_Holder = false;
  // Whether a Start of this client has been counted and not yet stopped.
  bool m_Started = false;
};

class myMMDevice final : public PassThrough<IMMDevice> {
 public:
  myMMDevice(IMMDevice* real, EndpointDeviceFinder find) : PassThrough(real, IID_IMMDevice), m_Find(find) {}
  // The out pointer is cleared first, so a failure returns null. The real device, not this
  // wrapper, goes to `myAudioClient`, so its GetId reaches the endpoint directly. Interfaces other
  // than the two below come back unwrapped.
  HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD context, PROPVARIANT* parameters, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (m_Real == nullptr) return E_NOTIMPL;
    const HRESULT hr = m_Real->Activate(iid, context, parameters, object);
    char name[64];
    // `name` gets GuidName's text for the id, within the 64 bytes given.
    HookLog("[WAS] IMMDevice::Activate([%s])...\n", GuidName(&iid, name, sizeof(name)));
    if (SUCCEEDED(hr) && *object != nullptr) {
      if (iid == IID_IAudioClient) {
        Wrap<myAudioClient>(reinterpret_cast<IAudioClient**>(object), m_Real, m_Find);
      } else if (iid == IID_IAudioSessionManager) {
        Wrap<myAudioSessionManager>(reinterpret_cast<IAudioSessionManager**>(object));
      }
    }
    return hr;
  }
  HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD access, IPropertyStore** store) override {
    HookLog("[WAS] IMMDevice::OpenPropertyStore\n");
    return m_Real != nullptr ? m_Real->OpenPropertyStore(access, store) : E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetId(LPWSTR* id) override {
    HookLog("[WAS] IMMDevice::GetId\n");
    return m_Real != nullptr ? m_Real->GetId(id) : E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetState(DWORD* state) override {
    if (m_Real == nullptr) return E_NOTIMPL;
    const HRESULT hr = m_Real->GetState(state);
    HookLog("[WAS] IMMDevice::GetState(%u)\n", state != nullptr ? static_cast<unsigned>(*state) : 0u);
    return hr;
  }

 private:
  // Kept only to hand on to each audio client this device activates.
  EndpointDeviceFinder m_Find;
};

// Made only for capture enumerations. Each device it hands out is wrapped, so audio clients
// activated through it are counted.
class myMMDeviceCollection final : public PassThrough<IMMDeviceCollection> {
 public:
  myMMDeviceCollection(IMMDeviceCollection* real, EndpointDeviceFinder find)
      : PassThrough(real, IID_IMMDeviceCollection), m_Find(find) {}
  HRESULT STDMETHODCALLTYPE GetCount(UINT* count) override {
    HookLog("[WAS] IMMDeviceCollection::GetCount\n");
    return m_Real != nullptr ? m_Real->GetCount(count) : E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Item(UINT index, IMMDevice** device) override {
    HookLog("[WAS] IMMDeviceCollection::Item\n");
    if (device == nullptr) return E_POINTER;
    *device = nullptr;
    if (m_Real == nullptr) return E_NOTIMPL;
    const HRESULT hr = m_Real->Item(index, device);
    // Wrapped only on success; the out pointer was cleared before forwarding.
    if (SUCCEEDED(hr)) Wrap<myMMDevice>(device, m_Find);
    return hr;
  }

 private:
  EndpointDeviceFinder m_Find;
};

// True only when the form-factor property reads back as a VT_UI4 equal to Microphone. Any failure
// to open the store or read the value gives false. Clearing the initialised PROPVARIANT is valid
// even after a failed read.
bool IsMicrophone(IMMDevice* device) {
  IPropertyStore* store = nullptr;
  if (FAILED(device->OpenPropertyStore(STGM_READ, &store)) || store == nullptr) return false;
  PROPVARIANT value;
  PropVariantInit(&value);
  const bool microphone = SUCCEEDED(store->GetValue(PKEY_AudioEndpoint_FormFactor, &value)) && value.vt == VT_UI4 &&
                          value.ulVal == Microphone;
  PropVariantClear(&value);
  store->Release();
  return microphone;
}

class myMMDeviceEnumerator final : public PassThrough<IMMDeviceEnumerator> {
 public:
  myMMDeviceEnumerator(IMMDeviceEnumerator* real, EndpointDeviceFinder find)
      : PassThrough(real, IID_IMMDeviceEnumerator), m_Find(find) {}
  // Only eCapture collections are wrapped; render and eAll collections pass through untouched.
  HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow flow, DWORD stateMask, IMMDeviceCollection** devices) override {
    HookLog("[WAS] IMMDeviceEnumerator::EnumAudioEndpoints\n");
    if (devices == nullptr) return E_POINTER;
    *devices = nullptr;
    if (m_Real == nullptr) return E_NOTIMPL;
    const HRESULT hr = m_Real->EnumAudioEndpoints(flow, stateMask, devices);
    if (SUCCEEDED(hr) && flow == eCapture) Wrap<myMMDeviceCollection>(devices, m_Find);
    return hr;
  }
  HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** device) override {
    HookLog("[WAS] IMMDeviceEnumerator::GetDefaultAudioEndpoint\n");
    if (device == nullptr) return E_POINTER;
    *device = nullptr;
    if (m_Real == nullptr) return E_NOTIMPL;
    const HRESULT hr = m_Real->GetDefaultAudioEndpoint(flow, role, device);
    // A default render endpoint is returned unwrapped, whatever its role.
    if (SUCCEEDED(hr) && flow == eCapture) Wrap<myMMDevice>(device, m_Find);
    return hr;
  }
  // GetDevice gives no data flow, so the form factor decides: only endpoints reporting Microphone
  // are wrapped, and endpoints of any other form factor fetched by id pass through unwrapped.
  HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR id, IMMDevice** device) override {
    HookLog("[WAS] IMMDeviceEnumerator::GetDevice\n");
    if (device == nullptr) return E_POINTER;
    *device = nullptr;
    if (m_Real == nullptr) return E_NOTIMPL;
    const HRESULT hr = m_Real->GetDevice(id, device);
    if (SUCCEEDED(hr) && *device != nullptr && IsMicrophone(*device)) {
      HookLog("[WAS] Got Microphone!\n");
      Wrap<myMMDevice>(device, m_Find);
    }
    return hr;
  }
  // Notification clients are passed through as they are.
  HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient* client) override {
    HookLog("[WAS] IMMDeviceEnumerator::RegisterEndpointNotificationCallback\n");
    return m_Real != nullptr ? m_Real->RegisterEndpointNotificationCallback(client) : E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(IMMNotificationClient* client) override {
    HookLog("[WAS] IMMDeviceEnumerator::UnregisterEndpointNotificationCallback\n");
    return m_Real != nullptr ? m_Real->UnregisterEndpointNotificationCallback(client) : E_NOTIMPL;
  }

 private:
  EndpointDeviceFinder m_Find;
};

}  // namespace

// The entry point of the chain. `find` is copied into each wrapper below the enumerator until it
// reaches `myAudioClient`, which uses it when taking a holder.
void HookMMDeviceEnumerator(IMMDeviceEnumerator** enumerator, EndpointDeviceFinder find) {
  Wrap<myMMDeviceEnumerator>(enumerator, find);
}
