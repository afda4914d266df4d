// CKvDevice: the SDK's root object. It hands out one category object per
// device family, asked for by the family's category GUID, and caches it.
#pragma once
#include "sdk/core/category_families.h"
#include "sdk/include/kv_interfaces.h"
#include "sdk/wireless/kv_airlume_connection.h"

namespace kvsdk {

class CKvDeviceCategory;
class CKvAirlumeDeviceCategory;

class CKvDevice : public IKvDevice {
 public:
  CKvDevice() = default;
  virtual ~CKvDevice();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetVersion(char* out) override;
  HRESULT STDMETHODCALLTYPE Reserved4(int unused) override;
  HRESULT STDMETHODCALLTYPE GetDirectXVersion(char* out) override;
  HRESULT STDMETHODCALLTYPE GetModulePath(char* out) override;

  // A category's last Release clears its slot (when the slot still holds it).
  void ForgetCategory(CKvDeviceCategory* category);
  // The engine of the wireless connection while it exists, else null.
  kvwireless::CDrovel* WirelessEngine() { return m_pConnection != nullptr ? &m_pConnection->Engine() : nullptr; }
  // The wireless family's category while someone holds it, else null.
  CKvAirlumeDeviceCategory* WirelessCategory();

 private:
  HRESULT HandOut(CKvDeviceCategory** slot, const GUID& guid, int code, REFIID riid, void** object);

  CKvDeviceCategory* m_pciCategories[kPciFamilies] = {};
  CKvDeviceCategory* m_usbCategories[kUsbFamilies] = {};
  CKvDeviceCategory* m_wirelessCategories[kWirelessFamilies] = {};
  kvwireless::CKvAirlumeConnection* m_pConnection = nullptr;
  LONG m_cRef = 0;
};

}  // namespace kvsdk
