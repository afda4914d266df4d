// CKvAirlumeConfiguration: the COM object a wireless device instance hands
// out for reading and editing the linked device's settings, all kept in the
// process-wide settings record.
#pragma once
#include <windows.h>

#include "sdk/wireless/airlume_interfaces.h"

namespace kvwireless {

class CDrovel;

class CKvAirlumeConfiguration : public IKvAirlumeConfiguration {
 public:
  // `backPointer` is the instance's slot for this object (not counted),
  // cleared on the final release; `engine` the wireless connection's engine
  // when the instance belongs to one, else null.
  CKvAirlumeConfiguration(CKvAirlumeConfiguration** backPointer, CDrovel* engine);
  // The instance died first: nothing to clear on the final release.
  void DetachInstance() { m_ppInstanceSlot = nullptr; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE Reserved3(int unused) override;
  HRESULT STDMETHODCALLTYPE Reserved4(int unused) override;
  HRESULT STDMETHODCALLTYPE SetDeviceName(const char* text) override;
  HRESULT STDMETHODCALLTYPE GetDeviceName(char* out) override;
  HRESULT STDMETHODCALLTYPE GetReservedText1(char* out) override;
  HRESULT STDMETHODCALLTYPE GetReservedText2(char* out) override;
  HRESULT STDMETHODCALLTYPE GetIpAddress(char* out) override;
  HRESULT STDMETHODCALLTYPE SetIpAddress(const char* text) override;
  HRESULT STDMETHODCALLTYPE CheckFlag(int value) override;
  HRESULT STDMETHODCALLTYPE SetSubnetMask(const char* text) override;
  HRESULT STDMETHODCALLTYPE GetGatewayAddress(char* out) override;
  HRESULT STDMETHODCALLTYPE SetGatewayAddress(const char* text) override;
  HRESULT STDMETHODCALLTYPE GetDhcpClient(int* out) override;
  HRESULT STDMETHODCALLTYPE SetDhcpClient(int value) override;
  HRESULT STDMETHODCALLTYPE GetApMode(int* out) override;
  HRESULT STDMETHODCALLTYPE SetApMode(int value) override;
  HRESULT STDMETHODCALLTYPE GetSsid(char* out) override;
  HRESULT STDMETHODCALLTYPE SetSsid(const char* text) override;
  HRESULT STDMETHODCALLTYPE GetDnsServer(char* out) override;
  HRESULT STDMETHODCALLTYPE SetDnsServer(const char* text) override;
  HRESULT STDMETHODCALLTYPE SetLogin(const char* user, const char* password) override;
  HRESULT STDMETHODCALLTYPE SetUserName(const char* text) override;
  HRESULT STDMETHODCALLTYPE SetUserPassword(const char* text) override;
  HRESULT STDMETHODCALLTYPE GetAuthentication(int* out) override;
  HRESULT STDMETHODCALLTYPE SetAuthentication(int value) override;
  HRESULT STDMETHODCALLTYPE GetEncryption(int* out) override;
  HRESULT STDMETHODCALLTYPE SetEncryption(int value) override;
  HRESULT STDMETHODCALLTYPE GetNetworkKey(char* out) override;
  HRESULT STDMETHODCALLTYPE SetNetworkKey(const char* text) override;
  HRESULT STDMETHODCALLTYPE Reserved32(int unused1, int unused2) override;
  HRESULT STDMETHODCALLTYPE Reserved33() override;
  virtual ~CKvAirlumeConfiguration();

 private:
  CKvAirlumeConfiguration** m_ppInstanceSlot;
  CDrovel* m_pDrovel;
  LONG m_cRef = 0;
};

}  // namespace kvwireless
