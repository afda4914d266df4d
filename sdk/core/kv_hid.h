// CKvHID (IKvHID): a device instance's vendor HID interface. Finds the HID
// collection with the instance's vendor and product id, makes the device
// object for its report sizes, posts arrival and removal, and hands out the
// hardware-function objects (cached, made on first request).
#pragma once
#include <atomic>

#include "sdk/core/kv_hid_device.h"
#include "sdk/include/kv_hid_interfaces.h"

struct _SP_DEVICE_INTERFACE_DETAIL_DATA_A;

namespace kvsdk {

class CKvDeviceInstance;
class CKvHidFunctionBase;

// The hardware-function objects by kind, in the cache's order.
enum HidFunctionKind : int {
  HID_KEY_SCAN = 0,
  HID_BUZZER,
  HID_BURN,
  HID_LED,
  HID_GPIO,
  HID_I2C,
  HID_SPI,
  HID_MCU,
  kHidFunctions
};

// Posts `message` to a live window, else calls the callback; nothing for message 0.
void PostHidNotify(HWND window, KvHidCallback callback, UINT message, WPARAM wParam, LPARAM lParam);

class CKvHID : public IKvHID {
 public:
  CKvHID(CKvDeviceInstance* instance, WORD vendorId, WORD productId, const GUID& category);
  virtual ~CKvHID();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE OpenHid(HWND window, KvHidCallback callback, UINT arrivalMessage,
                                    UINT removalMessage) override;
  HRESULT STDMETHODCALLTYPE CloseHid() override;
  HRESULT STDMETHODCALLTYPE RefreshHid(int unused1, int unused2) override;
  HRESULT STDMETHODCALLTYPE SetHidNotify(UINT statusSetMessage, UINT statusClearedMessage) override;

  // The chip code (20 bytes) through the device object, opening it for the call when needed.
  bool ReadCode(BYTE out[20]);
  void DetachInstance() { m_pInstance = nullptr; }
  void ForgetFunction(int kind, CKvHidFunctionBase* function);
  KvHIDDevice* Device() const { return m_pDevice; }
  const GUID& Category() const { return m_guidCategory; }

  // What the device object reads (its reader and scan threads among them).
  HANDLE File() const { return m_hFile; }
  DWORD InputReportBytes() const { return m_dwInputBytes; }
  DWORD OutputReportBytes() const { return m_dwOutputBytes; }
  void Notify(UINT message, WPARAM wParam, LPARAM lParam) const;

  std::atomic<UINT> m_uStatusSetMessage{0}, m_uStatusClearedMessage{0};
  std::atomic<UINT> m_uKeyClickMessage{0}, m_uKeyHoldMessage{0};
  std::atomic<UINT> m_uGpioMessage{0}, m_uRegisterMessage{0}, m_uSpiMessage{0};
  std::atomic<BYTE> m_byRows{0}, m_byColumns{16};
  std::atomic<DWORD> m_dwExtraRow{0}, m_dwKeyScanActive{0};
  std::atomic<WORD> m_wGpioA{0}, m_wGpioB{0};

 private:
  void OpenHidDevice(HWND window, KvHidCallback callback, UINT arrivalMessage, UINT removalMessage);
  void CloseHidDevice();
  bool FindInterface();

  std::atomic<HWND> m_hwndTarget{nullptr};
  std::atomic<KvHidCallback> m_pfnCallback{nullptr};
  WORD m_wVendorId, m_wProductId;
  bool m_bOpenRequested = false;
  _SP_DEVICE_INTERFACE_DETAIL_DATA_A* m_pDetail = nullptr;
  DWORD m_dwInputBytes = 0, m_dwOutputBytes = 0;
  UINT m_uArrivalMessage = 0, m_uRemovalMessage = 0;
  KvHIDDevice* m_pDevice = nullptr;
  HANDLE m_hFile = INVALID_HANDLE_VALUE;
  CKvDeviceInstance* m_pInstance;
  GUID m_guidCategory;
  CKvHidFunctionBase* m_functions[kHidFunctions] = {};
  LONG m_cRef = 0;
};

}  // namespace kvsdk
