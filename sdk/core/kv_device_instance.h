// CKvDeviceInstance: one found device. Its address for driver requests,
// identity texts, the device-level interfaces, the shared client-window
// list and the notification threads.
#pragma once
#include <atomic>
#include <string>

#include "sdk/core/category_families.h"
#include "sdk/core/kv_device_category.h"
#include "sdk/core/kv_instance_objects.h"
#include "sdk/core/notification_thread.h"
#include "sdk/core/wireless_timers.h"
#include "sdk/wireless/kv_airlume_configuration.h"

namespace kvsdk {

class CKvAudio;
class CKvHID;

class CKvDeviceInstance : public IKvDeviceInstance {
 public:
  CKvDeviceInstance(CKvDeviceCategory* category, FamilyKind kind, int index, const CategoryEntry& entry);
  virtual ~CKvDeviceInstance();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetDriverVersion(char* out) override;
  HRESULT STDMETHODCALLTYPE GetInfoString10(char* out, int unused) override;
  HRESULT STDMETHODCALLTYPE GetChipName(char* out) override;
  HRESULT STDMETHODCALLTYPE GetControllerName(char* out) override;
  HRESULT STDMETHODCALLTYPE RegisterClientWindow(HWND window) override;
  HRESULT STDMETHODCALLTYPE GetInstanceId(char* out) override;
  HRESULT STDMETHODCALLTYPE Get3DEngineName(char* out) override;
  HRESULT STDMETHODCALLTYPE NotifyClients(int code) override;
  HRESULT STDMETHODCALLTYPE IsUsbAudioDriver() override;
  HRESULT STDMETHODCALLTYPE GetDevicePath(DevicePathRecord* out) override;
  HRESULT STDMETHODCALLTYPE GetDriverName(char* out) override;

  PropertyAddress Address() const { return {m_guidCategory, m_pDevicePath}; }
  HWND ClientWindow() const { return m_hwndClient.load(); }
  int OsCode() const { return m_nOsCode; }
  FamilyKind Kind() const { return m_kind; }
  const char* InstanceId() const { return m_szInstanceId; }
  DWORD MiniportState() const { return m_dwMicrosoftSpeaker.load(); }
  void DetachCategory() { m_pCategory = nullptr; }
  // The engine of the wireless connection that made this instance (or that
  // existed when it was made); the S/PDIF and speaker timers drive it too.
  void SetWirelessEngine(kvwireless::CDrovel* engine);
  void ForgetAudio(CKvAudio* audio);
  // The HID object's last release.
  void ForgetHid(CKvHID* hid);
  // The key, power, UART and jack-control objects' last release.
  void ForgetObject(int kind, CKvInstanceObjectBase* object);
  // The tag the capture path embeds (at most 255 characters).
  void SetStreamTag(const char* tag);
  std::string StreamTag() const;
  // The wireless family's streaming engine, attached by the wireless client
  // (none until it is); the S/PDIF and speaker timers drive it.
  void AttachStreamEngine(IWirelessStreamEngine* engine) { m_pStreamEngine = engine; }
  IWirelessStreamEngine* StreamEngine() const { return m_pStreamEngine; }
  // A notification thread saw its driver event (slot 1, 2 or 3).
  void OnDriverEvent(int slot);

 private:
  CKvDeviceCategory* m_pCategory;
  FamilyKind m_kind;
  int m_nIndex;
  GUID m_guidCategory;
  DevicePathRecord* m_pDevicePath = nullptr;
  std::atomic<HWND> m_hwndClient{nullptr};
  NotificationBlock m_notify[3];
  bool m_bPowerAnswered = false;
  std::atomic<DWORD> m_dwMicrosoftSpeaker{0};
  std::atomic<DWORD> m_dwPowerState{0};
  int m_nOsCode;
  char m_szInstanceId[kInstanceIdBytes] = {};
  WORD m_wVendorId = 0, m_wProductId = 0;
  CKvAudio* m_pAudio = nullptr;
  CKvHID* m_pHid = nullptr;
  CKvInstanceObjectBase* m_objects[kInstanceObjects] = {};
  char m_szStreamTag[KV_STREAM_TAG_BYTES] = {};
  std::atomic<IWirelessStreamEngine*> m_pStreamEngine{nullptr};
  kvwireless::CKvAirlumeConfiguration* m_pConfiguration = nullptr;
  kvwireless::CDrovel* m_pWirelessEngine = nullptr;
  LONG m_cRef = 0;
};

}  // namespace kvsdk
