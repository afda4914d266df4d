// CKvAirlumeConnection: the COM object through which a client streams to a
// wireless device (engine, device selection, stream parameter, buffer level)
// and discovers devices for configuration. The SDK's device object makes it.
#pragma once
#include <windows.h>

#include "sdk/wireless/airlume_interfaces.h"
#include "sdk/wireless/drovel.h"

namespace kvsdk {
class CKvDevice;
}

namespace kvwireless {

class CKvAirlumeConnection : public IKvAirlumeConnection {
 public:
  // `slot` is the device object's pointer to this connection, cleared on the
  // final release; `category` and `path` name the wireless device (a null
  // path leaves the connection unavailable).
  CKvAirlumeConnection(CKvAirlumeConnection** slot, const GUID& category, const DevicePathRecord* path);
  // The device object whose wireless category a selection refreshes (not
  // counted); it detaches itself when it goes.
  void AttachDevice(kvsdk::CKvDevice* device) { m_pDevice = device; }
  void DetachDevice() {
    m_ppDeviceSlot = nullptr;
    m_pDevice = nullptr;
  }
  CDrovel& Engine() { return m_engine; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE StartEngine(HWND window, void* callback) override;
  HRESULT STDMETHODCALLTYPE StopEngine() override;
  HRESULT STDMETHODCALLTYPE SelectDevice(const BYTE* address, int* index) override;
  HRESULT STDMETHODCALLTYPE Disconnect() override;
  HRESULT STDMETHODCALLTYPE GetDeviceNames(char* text, int* value) override;
  HRESULT STDMETHODCALLTYPE ConnectDevice(int index, IUnknown** instance) override;
  HRESULT STDMETHODCALLTYPE GetStreamParam(int* milliseconds) override;
  HRESULT STDMETHODCALLTYPE SetStreamParam(int milliseconds) override;
  HRESULT STDMETHODCALLTYPE GetBufferLevel(int* percent) override;
  HRESULT STDMETHODCALLTYPE EnableDiscovery(int enable) override;
  HRESULT STDMETHODCALLTYPE ScanDevices() override;
  HRESULT STDMETHODCALLTYPE DisconnectDiscoveredDevice() override;
  HRESULT STDMETHODCALLTYPE GetDiscoveredDevices(BYTE* records, int* count) override;
  HRESULT STDMETHODCALLTYPE OpenDiscoveredDevice(int index, IUnknown** instance) override;
  virtual ~CKvAirlumeConnection();

 private:
  HRESULT HandOutInstance(IUnknown** cache, IUnknown** instance);

  GUID m_guidCategory;
  CKvAirlumeConnection** m_ppDeviceSlot;
  kvsdk::CKvDevice* m_pDevice = nullptr;
  bool m_bAvailable;
  int m_nSelectedDiscovered = -1;
  CDrovel m_engine;
  IUnknown* m_pLocalInstance = nullptr;
  IUnknown* m_pDiscoveredInstance = nullptr;
  DevicePathRecord* m_pDevicePath = nullptr;
  LONG m_cRef = 0;
};

}  // namespace kvwireless
