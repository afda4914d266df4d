// Endpoint devices and their property stores.
#include "mmdevapi/mm_device.h"

#include <audioclient.h>
#include <audiopolicy.h>
#include <endpointvolume.h>
#include <functiondiscoverykeys_devpkey.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/ansi_text.h"
#include "mmdevapi/audio_client.h"
#include "mmdevapi/audio_sessions.h"
#include "mmdevapi/endpoint_volume.h"

namespace w32::audio {
namespace {

// Read-only property store built from a snapshot of the endpoint at construction, so later changes
// to the endpoint do not show in it. SetValue and Commit always refuse, and the creator owns the
// first reference.
class CPropertyStore final : public IPropertyStore {
 public:
  // Holds five values in this order, which fixes GetAt's indexes 0 to 4. DeviceDesc is the
  // description cut before its first " (": "Speakers (USB)" gives "Speakers". Without " (", find
  // returns npos and substr keeps the whole text.
  explicit CPropertyStore(const AudioEndpoint& e) {
    const std::u16string device = w32::detail::AnsiToWide(e.deviceName);
    m_Values.push_back({PKEY_AudioEndpoint_FormFactor, VT_UI4, {}, e.formFactor});
    m_Values.push_back({PKEY_Device_FriendlyName, VT_LPWSTR, w32::detail::AnsiToWide(e.description), 0});
    m_Values.push_back({PKEY_Device_DeviceDesc, VT_LPWSTR,
                        w32::detail::AnsiToWide(e.description.substr(0, e.description.find(" ("))), 0});
    m_Values.push_back({PKEY_DeviceInterface_FriendlyName, VT_LPWSTR, device, 0});
    // 39 WCHARs hold the 38-character braced GUID text plus its terminator.
    WCHAR guid[39];
    StringFromGUID2(e.guid, guid, 39);
    m_Values.push_back({PKEY_AudioEndpoint_GUID, VT_LPWSTR, guid, 0});
  }
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // Both accepted interfaces resolve to the same pointer, and every other iid leaves *object
    // null.
    if (iid != IID_IUnknown && iid != IID_IPropertyStore) return E_NOINTERFACE;
    *object = static_cast<IPropertyStore*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_Refs; }
  STDMETHODIMP_(ULONG) Release() override {
    // The decremented count is kept in a local so that the return does not read the object after
    // delete.
    const ULONG left = --m_Refs;
    if (left == 0) delete this;
    return left;
  }
  STDMETHODIMP GetCount(DWORD* count) override {
    if (count == nullptr) return E_POINTER;
    *count = static_cast<DWORD>(m_Values.size());
    return S_OK;
  }
  STDMETHODIMP GetAt(DWORD index, PROPERTYKEY* key) override {
    if (key == nullptr) return E_POINTER;
    if (index >= m_Values.size()) return E_INVALIDARG;
    *key = m_Values[index].key;
    return S_OK;
  }
  STDMETHODIMP GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override {
    if (value == nullptr) return E_POINTER;
    PropVariantInit(value);
    // Linear search where the first matching key wins. Each hit returns a fresh CoTaskMem copy of
    // the text, which the caller frees with PropVariantClear.
    for (const Value& v : m_Values) {
      if (!(v.key == key)) continue;
      value->vt = v.type;
      if (v.type == VT_UI4) {
        value->ulVal = v.number;
      } else {
        value->pwszVal = CoTaskString(v.text);
        if (value->pwszVal == nullptr) {
          value->vt = VT_EMPTY;
          return E_OUTOFMEMORY;
        }
      }
      return S_OK;
    }
    return S_OK;  // a key the store does not hold reads as empty
  }
  STDMETHODIMP SetValue(REFPROPERTYKEY, REFPROPVARIANT) override { return STG_E_ACCESSDENIED_HERE; }
  STDMETHODIMP Commit() override { return STG_E_ACCESSDENIED_HERE; }

 private:
  static constexpr HRESULT STG_E_ACCESSDENIED_HERE = static_cast<HRESULT>(0x80030005L);
  struct Value {
    PROPERTYKEY key;
    VARTYPE type;
    std::u16string text;
    ULONG number;
  };
  ~CPropertyStore() = default;
  // Starts at 1 so that `new` hands the caller its reference without an AddRef.
  std::atomic<ULONG> m_Refs{1};
  std::vector<Value> m_Values;
};

}  // namespace

// Allocates size + 1 WCHARs, so an empty string still gets its terminator. Returns null when
// allocation fails, and callers turn that into E_OUTOFMEMORY.
LPWSTR CoTaskString(const std::u16string& text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
  if (out == nullptr) return nullptr;
  std::copy(text.begin(), text.end(), out);
  out[text.size()] = u'\0';
  return out;
}

// Enumerates afresh on every call, so the answer follows removals that happen after this device
// object was made.
bool CMMDevice::Present() const {
  // Among the endpoints of its own flow only: each flow's list is a round of filter requests.
  for (const AudioEndpoint& e : ListAudioEndpoints(m_Endpoint.flow)) {
    if (e.guid == m_Endpoint.guid) return true;
  }
  return false;
}

STDMETHODIMP CMMDevice::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (iid == IID_IUnknown || iid == IID_IMMDevice) {
    *object = static_cast<IMMDevice*>(this);
  } else if (iid == IID_IMMEndpoint) {
    *object = static_cast<IMMEndpoint*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}
STDMETHODIMP_(ULONG) CMMDevice::AddRef() { return ++m_Refs; }
STDMETHODIMP_(ULONG) CMMDevice::Release() {
  const ULONG left = --m_Refs;
  if (left == 0) delete this;
  return left;
}

STDMETHODIMP CMMDevice::Activate(REFIID iid, DWORD, PROPVARIANT*, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // Checked on every Activate, so a device that has gone away hands out no new objects.
  if (!Present()) return static_cast<HRESULT>(0x88890004L);  // AUDCLNT_E_DEVICE_INVALIDATED
  if (iid == IID_IAudioClient) {
    *object = static_cast<IAudioClient*>(new CAudioClient(m_Endpoint));
    return S_OK;
  }
  if (iid == IID_IAudioEndpointVolume) {
    IAudioEndpointVolume* volume = nullptr;
    // The volume factory's HRESULT is returned as is: E_NOINTERFACE when the endpoint's path has
    // no volume node.
    HRESULT hr = NewAudioEndpointVolume(m_Endpoint, &volume);
    *object = volume;
    return hr;
  }
  if (iid == IID_IAudioSessionManager) {
    *object = NewAudioSessionManager(m_Endpoint.id);
    return S_OK;
  }
  // The context and parameters are ignored, and any other interface is refused.
  return E_NOINTERFACE;
}

STDMETHODIMP CMMDevice::OpenPropertyStore(DWORD access, IPropertyStore** store) {
  if (store == nullptr) return E_POINTER;
  *store = nullptr;
  // Only the exact STGM_READ mode is accepted, so STGM_READWRITE is refused too.
  if (access != STGM_READ) return E_ACCESSDENIED;  // the store is read-only here
  *store = new CPropertyStore(m_Endpoint);
  return S_OK;
}

STDMETHODIMP CMMDevice::GetId(LPWSTR* id) {
  if (id == nullptr) return E_POINTER;
  *id = CoTaskString(m_Endpoint.id);
  // The caller frees the string with CoTaskMemFree.
  return *id == nullptr ? E_OUTOFMEMORY : S_OK;
}

STDMETHODIMP CMMDevice::GetState(DWORD* state) {
  if (state == nullptr) return E_POINTER;
  *state = Present() ? DEVICE_STATE_ACTIVE : DEVICE_STATE_NOTPRESENT;
  return S_OK;
}

STDMETHODIMP CMMDevice::GetDataFlow(EDataFlow* flow) {
  if (flow == nullptr) return E_POINTER;
  *flow = m_Endpoint.flow == Flow::Render ? eRender : eCapture;
  return S_OK;
}

}  // namespace w32::audio
