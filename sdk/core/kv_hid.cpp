// CKvHID: finding and opening the vendor HID collection, the device object's
// life, the notifications and the hardware-function cache.
#include "sdk/core/kv_hid.h"

#include <hidsdi.h>
#include <setupapi.h>

#include <new>

#include "sdk/core/kv_device_instance.h"
#include "sdk/core/kv_hid_functions.h"

namespace kvsdk {
namespace {

HANDLE OpenCollection(const char* path) {
  return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OVERLAPPED, nullptr);
}

}  // namespace

// IsWindow checks whether the handle is still live. A window that has been destroyed falls back to
// the callback instead of taking the message.
void PostHidNotify(HWND window, KvHidCallback callback, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == 0) return;
  if (window != nullptr && IsWindow(window)) {
    PostMessageA(window, message, wParam, lParam);
  } else if (callback != nullptr) {
    callback(message, wParam, lParam);
  }
}

CKvHID::CKvHID(CKvDeviceInstance* instance, WORD vendorId, WORD productId, const GUID& category)
    : m_wVendorId(vendorId), m_wProductId(productId), m_pInstance(instance), m_guidCategory(category) {}

// The device is closed first, which stops its threads. Each cached function object is then
// detached from this owner before the owner's memory goes.
CKvHID::~CKvHID() {
  CloseHidDevice();
  for (CKvHidFunctionBase* function : m_functions) {
    if (function != nullptr) function->DetachOwner();
  }
}

void CKvHID::Notify(UINT message, WPARAM wParam, LPARAM lParam) const {
  // Target and callback are atomics because device threads call Notify while an open may be
  // replacing them.
  PostHidNotify(m_hwndTarget.load(), m_pfnCallback.load(), message, wParam, lParam);
}

HRESULT CKvHID::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (IsEqualIID(riid, IID_IKvHID)) {
    *object = static_cast<IKvHID*>(this);
    AddRef();
    return S_OK;
  }
  // A negative kind means the iid is not one of the hardware-function interfaces.
  const int kind = HidFunctionKindOf(riid);
  if (kind < 0) return E_NOINTERFACE;
  // Function objects are made on first request and cached by kind. Later queries of the same kind
  // reach the same object.
  if (m_functions[kind] == nullptr) {
    m_functions[kind] = CreateHidFunction(this, kind);
    if (m_functions[kind] == nullptr) return E_OUTOFMEMORY;
  }
  // If the object's own QueryInterface fails, the object (fresh or cached) is deleted and its slot
  // cleared. The caller then gets E_FAIL, not the inner code.
  const HRESULT hr = m_functions[kind]->Interface()->QueryInterface(riid, object);
  if (FAILED(hr)) {
    delete m_functions[kind];
    m_functions[kind] = nullptr;
    return E_FAIL;
  }
  return hr;
}

ULONG CKvHID::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }

ULONG CKvHID::Release() {
  const LONG left = InterlockedDecrement(&m_cRef);
  if (left == 0) {
    if (m_pInstance != nullptr) m_pInstance->ForgetHid(this);
    delete this;
  }
  return static_cast<ULONG>(left);
}

void CKvHID::ForgetFunction(int kind, CKvHidFunctionBase* function) {
  // The slot is cleared only while it still holds this very object. A release of an object that
  // has since been replaced leaves the newer one in place.
  if (kind >= 0 && kind < kHidFunctions && m_functions[kind] == function) m_functions[kind] = nullptr;
}

HRESULT CKvHID::OpenHid(HWND window, KvHidCallback callback, UINT arrivalMessage, UINT removalMessage) {
  // Because the device is already closed here, OpenHidDevice sees no earlier device. A successful
  // open therefore posts the arrival message and a failed one posts nothing.
  CloseHidDevice();
  OpenHidDevice(window, callback, arrivalMessage, removalMessage);
  return S_OK;
}

HRESULT CKvHID::CloseHid() {
  CloseHidDevice();
  return S_OK;
}

// This re-runs the last open with the stored target and messages, but only while an open is in
// effect. It does not close first, so OpenHidDevice compares against the current device. It posts
// removal when the device has gone and arrival when one has appeared.
HRESULT CKvHID::RefreshHid(int, int) {
  if (m_bOpenRequested) {
    OpenHidDevice(m_hwndTarget.load(), m_pfnCallback.load(), m_uArrivalMessage, m_uRemovalMessage);
  }
  return S_OK;
}

// Message 0 for either notice turns it off, since PostHidNotify drops message 0.
HRESULT CKvHID::SetHidNotify(UINT statusSetMessage, UINT statusClearedMessage) {
  m_uStatusSetMessage = statusSetMessage;
  m_uStatusClearedMessage = statusClearedMessage;
  return S_OK;
}

// This walks the present HID interfaces and opens each one to compare its vendor and product id.
// The detail buffer of the match is kept in m_pDetail, and CloseHidDevice frees it.
bool CKvHID::FindInterface() {
  GUID hidGuid;
  HidD_GetHidGuid(&hidGuid);
  HDEVINFO list = SetupDiGetClassDevsA(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (list == INVALID_HANDLE_VALUE) return false;
  bool found = false;
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  for (DWORD i = 0; !found && SetupDiEnumDeviceInterfaces(list, nullptr, &hidGuid, i, &data); ++i) {
    DWORD size = 0;
    // This first call only asks for the needed size. It is expected to fail for lack of a buffer,
    // so its result is ignored and only the size is checked.
    SetupDiGetDeviceInterfaceDetailA(list, &data, nullptr, 0, &size, nullptr);
    if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) continue;
    auto* detail = static_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(LocalAlloc(LPTR, size));
    if (detail == nullptr) continue;
    // SetupAPI requires cbSize to be the fixed structure size, not the allocated size.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (SetupDiGetDeviceInterfaceDetailA(list, &data, detail, size, nullptr, nullptr)) {
      HANDLE file = OpenCollection(detail->DevicePath);
      if (file != INVALID_HANDLE_VALUE) {
        HIDD_ATTRIBUTES attributes{};
        attributes.Size = sizeof attributes;
        // The loop condition tests found, so the first matching collection ends the search and is
        // the one kept.
        found = HidD_GetAttributes(file, &attributes) && attributes.VendorID == m_wVendorId &&
                attributes.ProductID == m_wProductId;
        CloseHandle(file);
      }
    }
    if (found) {
      m_pDetail = detail;
    } else {
      LocalFree(detail);
    }
  }
  SetupDiDestroyDeviceInfoList(list);
  return found;
}

void CKvHID::OpenHidDevice(HWND window, KvHidCallback callback, UINT arrivalMessage, UINT removalMessage) {
  // Whether a device existed before this call decides which notice is posted at the end.
  const bool before = m_pDevice != nullptr;
  CloseHidDevice();
  m_hwndTarget = window;
  m_pfnCallback = callback;
  m_uArrivalMessage = arrivalMessage;
  m_uRemovalMessage = removalMessage;
  // The request is recorded before the search, so RefreshHid retries even when no device is found
  // now.
  m_bOpenRequested = true;

  if (FindInterface()) {
    m_hFile = OpenCollection(m_pDetail->DevicePath);
    if (m_hFile == INVALID_HANDLE_VALUE) {
      LocalFree(m_pDetail);
      m_pDetail = nullptr;
    } else {
      HidD_FlushQueue(m_hFile);
      PHIDP_PREPARSED_DATA preparsed = nullptr;
      HIDP_CAPS caps{};
      if (HidD_GetPreparsedData(m_hFile, &preparsed) && HidP_GetCaps(preparsed, &caps) == HIDP_STATUS_SUCCESS) {
        m_dwInputBytes = caps.InputReportByteLength;
        m_dwOutputBytes = caps.OutputReportByteLength;
        // Only two report-size pairs make a device object. Output 5 with input 5 or 6 selects the
        // 326 class; output 17 with input 17 selects the 9112 class.
        if (m_dwOutputBytes == 5 && (m_dwInputBytes == 5 || m_dwInputBytes == 6)) {
          m_pDevice = new (std::nothrow) KvHIDDevice_326(this);
        } else if (m_dwOutputBytes == 17 && m_dwInputBytes == 17) {
          m_pDevice = new (std::nothrow) KvHIDDevice_9112(this);
        }
        // Any other pair: no device object; the handle stays open until the next close.
      } else {
        // If the capabilities cannot be read, the handle is closed, while m_pDetail stays until
        // the next close.
        CloseHandle(m_hFile);
        m_hFile = INVALID_HANDLE_VALUE;
      }
      if (preparsed != nullptr) HidD_FreePreparsedData(preparsed);
    }
  }
  if (m_pDevice != nullptr) {
    // Parse state is cleared before the functions receive the device and before Start begins
    // reading.
    m_pDevice->Reset();
    for (int kind = 0; kind < kHidFunctions; ++kind) {
      // The MCU function is skipped, so after CloseHidDevice above it keeps a null device.
      if (m_functions[kind] != nullptr && kind != HID_MCU) m_functions[kind]->SetDevice(m_pDevice);
    }
    m_pDevice->Start();
  }
  // Arrival and removal are posted only when presence changes across this call. Open to open or
  // closed to closed posts nothing.
  if (before && m_pDevice == nullptr) Notify(m_uRemovalMessage, 0, 0);
  if (!before && m_pDevice != nullptr) Notify(m_uArrivalMessage, 0, 0);
}

void CKvHID::CloseHidDevice() {
  // Clearing the request stops RefreshHid from reopening.
  m_bOpenRequested = false;
  for (CKvHidFunctionBase* function : m_functions) {
    // Functions drop the device before it is deleted below.
    if (function != nullptr) function->SetDevice(nullptr);
  }
  // Threads stop before the device object and the file handle go, since the reader thread uses
  // both.
  if (m_pDevice != nullptr) m_pDevice->StopThreads();
  delete m_pDevice;
  m_pDevice = nullptr;
  if (m_hFile != INVALID_HANDLE_VALUE) CloseHandle(m_hFile);
  m_hFile = INVALID_HANDLE_VALUE;
  if (m_pDetail != nullptr) LocalFree(m_pDetail);
  m_pDetail = nullptr;
  m_dwInputBytes = m_dwOutputBytes = 0;
}

bool CKvHID::ReadCode(BYTE out[20]) {
  bool opened = false;
  // With no open device, a temporary open is done with no target and message 0 for both notices,
  // so nothing is posted. It replaces the stored target, callback and messages, and is closed
  // again afterwards. A device that was already open is left open.
  if (m_pDevice == nullptr) {
    OpenHid(nullptr, nullptr, 0, 0);
    opened = true;
    if (m_pDevice == nullptr) {
      CloseHid();
      return false;
    }
  }
  const bool ok = m_pDevice->ReadChipCode(out);
  if (opened) CloseHid();
  return ok;
}

}  // namespace kvsdk
