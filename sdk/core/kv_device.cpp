// CKvDevice: family lookup, category cache, library version and path.
#include "sdk/core/kv_device.h"

#include <winver.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "sdk/core/directx_version.h"
#include "sdk/core/kv_device_category.h"
#include "sdk/core/library_version.h"
#include "sdk/core/server_module.h"

namespace kvsdk {
namespace {
constexpr DWORD kTeardownPauseMs = 200;
constexpr DWORD kModulePathChars = 260;
}  // namespace

// The categories belong to their holders: they are only detached.
CKvDevice::~CKvDevice() {
  // The categories stay alive for whoever still holds them. DetachDevice only nulls their back
  // pointer, so their later last Release skips ForgetCategory on this deleted device.
  for (CKvDeviceCategory* c : m_pciCategories) if (c != nullptr) c->DetachDevice();
  for (CKvDeviceCategory* c : m_usbCategories) if (c != nullptr) c->DetachDevice();
  for (CKvDeviceCategory* c : m_wirelessCategories) if (c != nullptr) c->DetachDevice();
  // The wireless connection is told the same way that the device is going.
  if (m_pConnection != nullptr) m_pConnection->DetachDevice();
}

// Returns the cached category when the slot holds one whose GUID matches, adding a reference.
// Otherwise it builds a new one with Create, whose constructor already enumerates the family's
// devices, stores it in the slot and answers through its QueryInterface, which supplies the
// caller's reference. The slot keeps no reference of its own: the category clears it through
// ForgetCategory at its last Release.
HRESULT CKvDevice::HandOut(CKvDeviceCategory** slot, const GUID& guid, int code, REFIID riid, void** object) {
  if (*slot != nullptr && IsEqualGUID((*slot)->Category(), guid)) {
    (*slot)->AddRef();
    *object = static_cast<IKvDeviceCategory*>(*slot);
    return S_OK;
  }
  // A null result is reported as E_OUTOFMEMORY and leaves the slot untouched.
  CKvDeviceCategory* category = CKvDeviceCategory::Create(this, guid, code);
  if (category == nullptr) {
    *object = nullptr;
    return E_OUTOFMEMORY;
  }
  // A category of the other USB family on the same row gives up the slot.
  if (*slot != nullptr) (*slot)->DetachDevice();
  *slot = category;
  return category->QueryInterface(riid, object);
}

// Checks run in this order: IUnknown and IKvDevice, then PCI, USB family A, USB family B, wireless
// category GUIDs, then the wireless connection. Any other ID gets E_FAIL rather than
// E_NOINTERFACE.
HRESULT CKvDevice::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IKvDevice)) {
    *object = static_cast<IKvDevice*>(this);
    AddRef();
    return S_OK;
  }
  // The requested interface ID is the category GUID itself. It serves as the cache key for HandOut
  // and as the identity of a newly made category.
  if (const int code = PciCode(riid); code >= 0) return HandOut(&m_pciCategories[code], riid, code, riid, object);
  if (const int row = UsbFamilyARow(riid); row >= 0) {
    // Families A and B share the rows of m_usbCategories, and A's codes are offset by
    // kFamilyACodeBase. For example, row 1 is code kFamilyACodeBase + 1 for family A and code 1
    // for family B.
    return HandOut(&m_usbCategories[row], riid, kFamilyACodeBase + row, riid, object);
  }
  if (const int row = UsbFamilyBRow(riid); row >= 0) return HandOut(&m_usbCategories[row], riid, row, riid, object);
  if (const int code = WirelessCode(riid); code >= 0) {
    return HandOut(&m_wirelessCategories[code], riid, code, riid, object);
  }
  if (IsEqualIID(riid, IID_IKvAirlumeConnection)) {
    // The connection is built on its first request. It is seeded with the first wireless
    // category's GUID and first device path when that category is cached, else with
    // KV_CATEGORY_AIRLUME and a null path.
    const bool made = m_pConnection == nullptr;
    if (made) {
      const CKvDeviceCategory* wireless = m_wirelessCategories[0];
      m_pConnection = new (std::nothrow) kvwireless::CKvAirlumeConnection(
          &m_pConnection, wireless != nullptr ? wireless->Category() : KV_CATEGORY_AIRLUME,
          wireless != nullptr ? wireless->FirstDevicePath() : nullptr);
      if (m_pConnection == nullptr) return E_OUTOFMEMORY;
      m_pConnection->AttachDevice(this);
    }
    const HRESULT result = m_pConnection->QueryInterface(riid, object);
    // Unavailable without a wireless device: nobody holds the new object.
    if (FAILED(result) && made) delete m_pConnection;
    return result;
  }
  return E_FAIL;
}

ULONG CKvDevice::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }

// The count is returned from the local left, so nothing reads the object after it deletes itself.
// The pause comes after the delete.
ULONG CKvDevice::Release() {
  const LONG left = InterlockedDecrement(&m_cRef);
  if (left == 0) {
    delete this;
    Sleep(kTeardownPauseMs);
  }
  return static_cast<ULONG>(left);
}

// The static_cast relies on slot 0 being filled only by HandOut for a wireless GUID, for which
// Create makes a CKvAirlumeDeviceCategory.
CKvAirlumeDeviceCategory* CKvDevice::WirelessCategory() {
  return static_cast<CKvAirlumeDeviceCategory*>(m_wirelessCategories[0]);
}

// Only slots still holding this exact pointer are cleared. If a detached USB category of the other
// family releases last, its successor in the shared row is kept.
void CKvDevice::ForgetCategory(CKvDeviceCategory* category) {
  for (CKvDeviceCategory*& c : m_pciCategories) if (c == category) c = nullptr;
  for (CKvDeviceCategory*& c : m_usbCategories) if (c == category) c = nullptr;
  for (CKvDeviceCategory*& c : m_wirelessCategories) if (c == category) c = nullptr;
}

// The buffer is zero-filled and one char longer than the length passed, so the path stays
// terminated. No size is passed for out, so the caller's buffer must fit what
// GetLibraryFileVersion writes.
HRESULT CKvDevice::GetVersion(char* out) {
  char path[kModulePathChars + 1] = {};
  if (out == nullptr || ModuleHandle() == nullptr || GetModuleFileNameA(ModuleHandle(), path, kModulePathChars) == 0) {
    return E_FAIL;
  }
  GetLibraryFileVersion(path, out, LIBRARY_VERSION_STRING);
  return S_OK;
}

// The argument is ignored, and the call always succeeds.
HRESULT CKvDevice::Reserved4(int) { return S_OK; }

// Returns S_OK even when out is null and nothing is written.
HRESULT CKvDevice::GetDirectXVersion(char* out) {
  if (out != nullptr) GetDirectXVersionText(out);
  return S_OK;
}

HRESULT CKvDevice::GetModulePath(char* out) {
  char path[kModulePathChars + 1] = {};
  if (out == nullptr || ModuleHandle() == nullptr || GetModuleFileNameA(ModuleHandle(), path, kModulePathChars) == 0) {
    return E_FAIL;
  }
  // Copies the path with its terminator, up to kModulePathChars + 1 bytes. The caller's buffer
  // must hold that much, since no size is passed.
  std::memcpy(out, path, std::strlen(path) + 1);
  return S_OK;
}

}  // namespace kvsdk
