// The three category classes: table, instances, lifetime, and the PCI and
// wireless enumerations (the USB one is in usb_device_category.cpp).
#include "sdk/core/kv_device_category.h"

#include <cstring>
#include <new>

#include "sdk/core/kv_device.h"
#include "sdk/core/kv_device_instance.h"
#include "sdk/core/sdk_string.h"

namespace kvsdk {

// The class is chosen by testing the GUID as PCI, then USB, then wireless, and the code is passed
// through unchanged. Each constructor enumerates at once, so the returned object already lists its
// devices.
CKvDeviceCategory* CKvDeviceCategory::Create(CKvDevice* device, const GUID& category, int code) {
  if (PciCode(category) >= 0) return new (std::nothrow) CKvPCIDeviceCategory(device, category, code);
  if (IsUsbFamily(category)) return new (std::nothrow) CKvUSBDeviceCategory(device, category, code);
  if (WirelessCode(category) >= 0) return new (std::nothrow) CKvAirlumeDeviceCategory(device, category, code);
  return nullptr;
}

CKvDeviceCategory::CKvDeviceCategory(CKvDevice* device, const GUID& category, int code, FamilyKind kind)
    : m_pDevice(device), m_guidCategory(category), m_nCode(code), m_kind(kind) {}

// The entries own their device paths, which are freed here. Instances outlive the category with
// their holders, so they are only detached and never call ForgetInstance on this freed object.
CKvDeviceCategory::~CKvDeviceCategory() {
  for (int i = 0; i < kMaxCategoryEntries; ++i) {
    if (m_entries[i].path != nullptr) LocalFree(m_entries[i].path);
    if (m_entries[i].instance != nullptr) m_entries[i].instance->DetachCategory();
  }
}

void CKvDeviceCategory::Append(const GUID& set, DevicePathRecord* path, const char* instanceId, WORD vendorId,
                               WORD productId) {
  // A full table frees the incoming path instead of storing it, because ownership passes to this
  // call either way.
  if (m_nCount >= kMaxCategoryEntries) {
    if (path != nullptr) LocalFree(path);
    return;
  }
  CategoryEntry& entry = m_entries[m_nCount++];
  entry.set = set;
  entry.path = path;
  // A shorter id is copied with its terminator. A longer one is cut at kInstanceIdBytes and
  // terminated by the next line.
  std::memcpy(entry.instanceId, instanceId, std::strlen(instanceId) < kInstanceIdBytes ? std::strlen(instanceId) + 1 : kInstanceIdBytes);
  entry.instanceId[kInstanceIdBytes - 1] = '\0';
  entry.vendorId = vendorId;
  entry.productId = productId;
  entry.instance = nullptr;
}

// Asks only for the room left in the table. For example, with 3 entries present, at most 7 more
// are requested. Entries get zero vendor and product IDs. If the heap id buffer cannot be
// allocated, the table is left as it was.
void CKvDeviceCategory::EnumerateSet(const GUID& set, bool rewrite) {
  DevicePathRecord* paths[kMaxCategoryEntries] = {};
  auto* ids = new (std::nothrow) char[kMaxCategoryEntries][kInstanceIdBytes];
  if (ids == nullptr) return;
  int found = 0;
  EnumerateCategoryDevices(set, paths, ids, kMaxCategoryEntries - m_nCount, &found, rewrite);
  for (int i = 0; i < found; ++i) Append(set, paths[i], ids[i], 0, 0);
  delete[] ids;
}

HRESULT CKvDeviceCategory::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  // Any GUID of the same family kind is answered with this same object, not just its own category
  // GUID.
  if (IsEqualIID(riid, IID_IUnknown) || Answers(riid)) {
    *object = static_cast<IKvDeviceCategory*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG CKvDeviceCategory::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }

// At the last release the device's slot is cleared first. The virtual pause is read while the
// object still exists, because it cannot be called after the delete.
ULONG CKvDeviceCategory::Release() {
  const LONG left = InterlockedDecrement(&m_cRef);
  if (left == 0) {
    if (m_pDevice != nullptr) m_pDevice->ForgetCategory(this);
    const DWORD pause = TeardownPauseMs();
    delete this;
    if (pause != 0) Sleep(pause);
  }
  return static_cast<ULONG>(left);
}

HRESULT CKvDeviceCategory::GetInstanceCount(int* count) {
  if (count == nullptr) return E_POINTER;
  *count = m_nCount;
  return S_OK;
}

// Instances are made on first request and cached in their entry. A wireless instance receives the
// device's current wireless engine, which is null while no connection exists.
HRESULT CKvDeviceCategory::GetInstance(int index, IUnknown** instance) {
  if (instance == nullptr) return E_POINTER;
  if (index < 0 || index >= m_nCount) return E_FAIL;
  CategoryEntry& entry = m_entries[index];
  if (entry.instance == nullptr) {
    entry.instance = new (std::nothrow) CKvDeviceInstance(this, m_kind, index, entry);
    if (entry.instance == nullptr) return E_OUTOFMEMORY;
    if (m_kind == FamilyKind::Wireless && m_pDevice != nullptr) {
      entry.instance->SetWirelessEngine(m_pDevice->WirelessEngine());
    }
  }
  // QueryInterface supplies the caller's reference. The entry holds none, and the instance clears
  // it through ForgetInstance.
  return entry.instance->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(instance));
}

void CKvDeviceCategory::ForgetInstance(int index) {
  if (index >= 0 && index < kMaxCategoryEntries) m_entries[index].instance = nullptr;
}

CKvPCIDeviceCategory::CKvPCIDeviceCategory(CKvDevice* device, const GUID& category, int code)
    : CKvDeviceCategory(device, category, code, FamilyKind::Pci) {
  EnumerateSet(category, false);
  // Code 2 also appends the devices of kPciSecondSet, enumerated with rewrite set, after those of
  // its own set.
  if (code == 2) EnumerateSet(kPciSecondSet, true);
}

CKvAirlumeDeviceCategory::CKvAirlumeDeviceCategory(CKvDevice* device, const GUID& category, int code)
    : CKvDeviceCategory(device, category, code, FamilyKind::Wireless) {
  // Rewrite is passed only for code 2.
  EnumerateSet(category, code == 2);
  // Code 0's devices are kept for the wireless connection, not handed out.
  if (code == 0) m_nCount = 0;
}

// Each entry is freed and reset, then the table is refilled from the machine. Unlike the
// constructor, the count is kept here for every code, including 0.
void CKvAirlumeDeviceCategory::EnumerateDevices() {
  for (CategoryEntry& entry : m_entries) {
    if (entry.path != nullptr) LocalFree(entry.path);
    if (entry.instance != nullptr) entry.instance->DetachCategory();
    entry = CategoryEntry{};
  }
  m_nCount = 0;
  EnumerateSet(Category(), Code() == 2);
}

bool ParseUsbInstanceId(const char* id, WORD* vendorId, WORD* productId) {
  // The minimum length is 21: "USB\VID_" is 8 characters, then 4 digits, "&PID_" is 5, then 4
  // more. The digits are read at offsets 8 and 17. For example, "USB\VID_1A2B&PID_00FF" gives
  // vendor 0x1A2B and product 0x00FF.
  if (id == nullptr || std::strlen(id) < 21 || !StartsWithNoCase(id, "USB\\VID_") || !StartsWithNoCase(id + 12, "&PID_")) {
    return false;
  }
  auto hex = [](const char* text, WORD* out) {
    WORD value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text[i];
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (digit < 0) return false;
      // Digits are accumulated from the most significant first. For "1A2B" the value goes 1, 26,
      // 418, 6699, which is 0x1A2B.
      value = static_cast<WORD>(value * 16 + digit);
    }
    *out = value;
    return true;
  };
  // The && stops after a bad vendor id, leaving productId unwritten. A bad product id can leave
  // vendorId already written while the call returns false.
  return hex(id + 8, vendorId) && hex(id + 17, productId);
}

}  // namespace kvsdk
