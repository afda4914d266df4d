// CKvAudio: feature cache and the sample-rate methods.
#include "sdk/core/kv_audio.h"

#include <cstring>

#include "sdk/core/category_families.h"
#include "sdk/core/client_window_list.h"
#include "sdk/core/kv_device_instance.h"
#include "sdk/core/kv_feature.h"
#include "sdk/core/property_accessors.h"
#include "sdk/core/sdk_string.h"

namespace kvsdk {
namespace {

struct RateCode {
  int code;
  DWORD rate;
  BYTE outputCode;
};
constexpr RateCode kRateCodes[] = {
    {KV_RATE_44100, 44100, 2}, {KV_RATE_48000, 48000, 1}, {KV_RATE_96000, 96000, 64}, {KV_RATE_192000, 192000, 128}};

const RateCode* ByCode(int code) {
  for (const RateCode& r : kRateCodes) {
    if (r.code == code) return &r;
  }
  return nullptr;
}

bool IsPcmOutputCode(BYTE code) {
  for (const RateCode& r : kRateCodes) {
    if (r.outputCode == code) return true;
  }
  return false;
}

}  // namespace

CKvAudio::CKvAudio(CKvDeviceInstance* instance, const GUID& category, const DevicePathRecord* path)
    : m_guidCategory(category),
      m_pInstance(instance),
      m_pDevicePath(CopyDevicePath(path)),
      m_hwndClient(instance->ClientWindow()),
      m_nOsCode(instance->OsCode()) {
  std::memcpy(m_szInstanceId, instance->InstanceId(), kInstanceIdBytes);
  m_szInstanceId[kInstanceIdBytes - 1] = '\0';
}

CKvAudio::~CKvAudio() {
  if (m_pDevicePath != nullptr) LocalFree(m_pDevicePath);
}

HRESULT CKvAudio::QueryInterface(REFIID riid, void** object) {
  // A null out is refused, here, in GetSupportedSampleRates and in the
  // features' QueryInterface: writing the answer through it would crash.
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  const int row = FeatureRowOf(riid);
  if (row < 0) return E_NOINTERFACE;
  if (row == 0) {
    *object = static_cast<IKvAudio*>(this);
    AddRef();
    return S_OK;
  }
  if (m_features[row] != nullptr) {
    m_features[row]->AddRef();
    *object = m_features[row]->Interface();
    return S_OK;
  }
  if (g_featureCreators[row] == nullptr) return E_NOINTERFACE;  // no class for it in this library yet
  CKvFeature* feature = g_featureCreators[row](this);
  if (feature == nullptr) return E_FAIL;
  m_features[row] = feature;
  const HRESULT hr = feature->QueryInterface(riid, object);
  if (*object != nullptr) return hr;
  // The device does not serve it: not handed out, asked again next time.
  m_features[row] = nullptr;
  delete feature;
  return E_FAIL;
}

ULONG CKvAudio::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }

ULONG CKvAudio::Release() {
  const LONG left = InterlockedDecrement(&m_cRef);
  if (left == 0) {
    if (m_pInstance != nullptr) m_pInstance->ForgetAudio(this);
    for (CKvFeature*& feature : m_features) {
      if (feature != nullptr) feature->DetachAudio();
      feature = nullptr;
    }
    delete this;
  }
  return static_cast<ULONG>(left);
}

void CKvAudio::ForgetFeature(CKvFeature* feature) {
  for (CKvFeature*& slot : m_features) {
    if (slot == feature) slot = nullptr;
  }
}

void CKvAudio::NotifyClients(int code) { NotifyClientWindows(Address(), code); }

HRESULT CKvAudio::GetSampleRate(int* code) {
  DWORD rate = 0;
  if (code == nullptr || !GetOutputSampleRate(Address(), &rate)) return E_FAIL;
  const int mapped = rate == 44000 || rate == 44100 ? KV_RATE_44100
                     : rate == 48000                ? KV_RATE_48000
                     : rate == 96000                ? KV_RATE_96000
                     : rate == 192000               ? KV_RATE_192000
                                                    : 0;
  if (mapped == 0) return E_FAIL;
  *code = mapped;
  return S_OK;
}

HRESULT CKvAudio::SetSampleRate(int code) {
  const PropertyAddress address = Address();
  DWORD current = 0;
  if (!GetOutputSampleRate(address, &current)) return E_FAIL;
  const RateCode* target = ByCode(code);
  // Refused rather than answered S_OK: nothing is set, and S_OK would report
  // a rate that is no rate as set.
  if (target == nullptr) return E_INVALIDARG;
  // The writes' results are reported: a rate or output code the driver
  // refused would otherwise be announced as set.
  if (!SetOutputSampleRate(address, target->rate)) return E_FAIL;
  HRESULT result = S_OK;
  BYTE record[12] = {};
  // A compressed pass-through code stays; a PCM code follows the rate.
  if (GetDigitalOutputRecord(address, record) && IsPcmOutputCode(record[0]) &&
      IsOutputCodeAllowed(record, target->outputCode) && !SetDigitalOutputCode(address, target->outputCode)) {
    result = E_FAIL;
  }
  NotifyClients(KV_NOTIFY_SAMPLE_RATE);
  return result;
}

HRESULT CKvAudio::GetSupportedSampleRates(int* mask) {
  if (mask == nullptr) return E_POINTER;
  *mask = 0;
  if (IsEqualGuid(m_guidCategory, kWirelessCategories[0])) {
    *mask = KV_RATE_48000;
    return S_OK;
  }
  BYTE record[12] = {};
  if (!GetDigitalOutputRecord(Address(), record)) return S_OK;
  for (const RateCode& r : kRateCodes) {
    if (IsOutputCodeAllowed(record, r.outputCode)) *mask |= r.code;
  }
  return S_OK;
}

}  // namespace kvsdk
