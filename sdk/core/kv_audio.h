// CKvAudio: the audio side of one device instance. It hands out the feature
// interfaces (made on first request and cached) and serves the sample-rate
// methods of IKvAudio.
#pragma once
#include "sdk/core/driver_property_access.h"
#include "sdk/core/feature_iids.h"

namespace kvsdk {

class CKvDeviceInstance;
class CKvFeature;

// m_cRef starts at 0, so whoever makes the object must AddRef once. The Release that reaches 0
// detaches the instance and every cached feature, then deletes the object.
class CKvAudio : public IKvAudio {
 public:
  CKvAudio(CKvDeviceInstance* instance, const GUID& category, const DevicePathRecord* path);
  virtual ~CKvAudio();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetSampleRate(int* code) override;
  HRESULT STDMETHODCALLTYPE SetSampleRate(int code) override;
  HRESULT STDMETHODCALLTYPE GetSupportedSampleRates(int* mask) override;

  const GUID& Category() const { return m_guidCategory; }
  const DevicePathRecord* DevicePath() const { return m_pDevicePath; }
  HWND ClientWindow() const { return m_hwndClient; }
  int OsCode() const { return m_nOsCode; }
  const char* InstanceId() const { return m_szInstanceId; }
  CKvDeviceInstance* Instance() const { return m_pInstance; }
  // After this call, Release no longer calls ForgetAudio on the instance.
  void DetachInstance() { m_pInstance = nullptr; }
  void ForgetFeature(CKvFeature* feature);

 private:
  // Every driver property call made for this object is addressed by this pair of category and
  // device path.
  PropertyAddress Address() const { return {m_guidCategory, m_pDevicePath}; }
  void NotifyClients(int code);

  GUID m_guidCategory;
  CKvDeviceInstance* m_pInstance;
  DevicePathRecord* m_pDevicePath;
  HWND m_hwndClient;
  int m_nOsCode;
  char m_szInstanceId[kInstanceIdBytes] = {};
  // Indexed by FeatureRowIndex, with slot 0 never used. Null means the feature was not made yet,
  // or was dropped by ForgetFeature or a failed QueryInterface, so the next request builds it
  // again.
  CKvFeature* m_features[kFeatureRows] = {};
  LONG m_cRef = 0;
};

}  // namespace kvsdk
