// The private device enumeration and its class factory.
#include "dsound/direct_sound_private.h"

#include <string>

#include "audio/audio_endpoints.h"
#include "base/ansi_text.h"

namespace w32::dsound {
namespace {

// Counts live factories, live private objects and LockServer locks together. Each goes up when an
// object is made and down in that object's final Release, and LivePrivateObjects reports the sum.
std::atomic<LONG> g_live{0};

// Calls the callback once per endpoint, render endpoints first and then capture, and stops at the
// first false return. `text` converts each string to the record's character type. The converted
// strings are locals of the loop body, so the record's pointers are good only for the duration of
// that one callback.
template <typename Record, typename Callback, typename Text>
void EnumerateDevices(Callback callback, LPVOID context, Text text) {
  for (auto flow : {w32::audio::Flow::Render, w32::audio::Flow::Capture}) {
    for (const w32::audio::AudioEndpoint& e : w32::audio::ListAudioEndpoints(flow)) {
      auto description = text(e.description);
      auto module = text(e.module);
      // The filter link is wide text. It is made ANSI first so that the one converter serves all
      // three strings.
      auto path = text(w32::detail::WideToAnsi(e.waveFilterLink));
      Record record = {};
      record.Type = DIRECTSOUNDDEVICE_TYPE_WDM;
      record.DataFlow = flow == w32::audio::Flow::Render ? DIRECTSOUNDDEVICE_DATAFLOW_RENDER
                                                         : DIRECTSOUNDDEVICE_DATAFLOW_CAPTURE;
      record.DeviceId = e.guid;
      record.Description = description.data();
      record.Module = module.data();
      record.Interface = path.data();
      record.WaveDeviceId = e.waveDeviceId;
      // A false return leaves both loops, not just the inner one.
      if (!callback(&record, context)) return;
    }
  }
}

class PrivateFactory final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
    *object = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_Refs; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --m_Refs;
    if (left == 0) {
      --g_live;
      delete this;
    }
    return left;
  }
  // Aggregation is refused. The new object starts with one reference, QueryInterface adds one on
  // success, and the Release drops the creation reference. So on a refused interface the object
  // deletes itself and lowers g_live again, and on success the caller holds the only reference.
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* made = new CDirectSoundPrivate;
    ++g_live;
    HRESULT hr = made->QueryInterface(iid, object);
    made->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    // Each lock adds one to g_live and each unlock removes one, so CanUnloadNow answers S_FALSE
    // while any lock is held.
    g_live += lock ? 1 : -1;
    return S_OK;
  }

 private:
  std::atomic<ULONG> m_Refs{1};
};

}  // namespace

STDMETHODIMP CDirectSoundPrivate::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (iid != IID_IUnknown && iid != IID_IKsPropertySet) return E_NOINTERFACE;
  *object = static_cast<IKsPropertySet*>(this);
  AddRef();
  return S_OK;
}
STDMETHODIMP_(ULONG) CDirectSoundPrivate::AddRef() { return ++m_Refs; }
STDMETHODIMP_(ULONG) CDirectSoundPrivate::Release() {
  const ULONG left = --m_Refs;
  if (left == 0) {
    --g_live;
    delete this;
  }
  return left;
}

// Only the two enumerate ids of DSPROPSETID_DirectSoundDevice are served, and the instance
// arguments are ignored. `data` must hold at least the request record, whose Callback is then
// called for every device.
STDMETHODIMP CDirectSoundPrivate::Get(REFGUID set, ULONG id, LPVOID, ULONG, LPVOID data, ULONG dataLength,
                                      PULONG returned) {
  if (set != DSPROPSETID_DirectSoundDevice) return E_PROP_ID_UNSUPPORTED;
  if (id == DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_A) {
    if (data == nullptr || dataLength < sizeof(DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_A_DATA)) return E_INVALIDARG;
    const auto* request = static_cast<const DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_A_DATA*>(data);
    if (request->Callback == nullptr) return E_INVALIDARG;
    EnumerateDevices<DSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_A_DATA>(request->Callback, request->Context,
                                                                      [](const std::string& s) { return s; });
  } else if (id == DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_W) {
    if (data == nullptr || dataLength < sizeof(DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_W_DATA)) return E_INVALIDARG;
    const auto* request = static_cast<const DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_W_DATA*>(data);
    if (request->Callback == nullptr) return E_INVALIDARG;
    EnumerateDevices<DSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_W_DATA>(
        request->Callback, request->Context, [](const std::string& s) { return w32::detail::AnsiToWide(s); });
  } else {
    return E_PROP_ID_UNSUPPORTED;
  }
  // Nothing is written back into the caller's data, so the byte count reported is zero.
  if (returned != nullptr) *returned = 0;
  return S_OK;
}

STDMETHODIMP CDirectSoundPrivate::Set(REFGUID, ULONG, LPVOID, ULONG, LPVOID, ULONG) { return E_PROP_ID_UNSUPPORTED; }

// Reports get-only support for exactly the two ids Get serves. Every other set or id leaves
// *support at 0.
STDMETHODIMP CDirectSoundPrivate::QuerySupport(REFGUID set, ULONG id, PULONG support) {
  if (support == nullptr) return E_POINTER;
  *support = 0;
  if (set != DSPROPSETID_DirectSoundDevice) return E_PROP_ID_UNSUPPORTED;
  if (id != DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_A && id != DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_W) {
    return E_PROP_ID_UNSUPPORTED;
  }
  *support = KSPROPERTY_SUPPORT_GET;
  return S_OK;
}

// Follows the same pattern as CreateInstance. The factory is counted before the query, so a
// refused interface deletes it and leaves g_live where it was.
HRESULT GetPrivateClassObject(REFIID iid, LPVOID* object) {
  auto* factory = new PrivateFactory;
  ++g_live;
  HRESULT hr = factory->QueryInterface(iid, object);
  factory->Release();
  return hr;
}

LONG LivePrivateObjects() { return g_live; }

}  // namespace w32::dsound
