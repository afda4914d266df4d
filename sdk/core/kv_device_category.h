// The category objects: the devices of one family, found once when the
// category is made (at most 10), and one device instance per device.
#pragma once
#include "sdk/core/category_families.h"
#include "sdk/core/driver_property_access.h"
#include "sdk/include/kv_interfaces.h"

namespace kvsdk {

class CKvDevice;
class CKvDeviceInstance;

constexpr int kMaxCategoryEntries = 10;

struct CategoryEntry {
  GUID set;                        // the property set the device answers
  DevicePathRecord* path;          // owned; null when the device has none
  char instanceId[kInstanceIdBytes];
  WORD vendorId, productId;        // USB family only
  CKvDeviceInstance* instance;     // made on first request
};

class CKvDeviceCategory : public IKvDeviceCategory {
 public:
  // The class the family asks for; null when it cannot be made.
  static CKvDeviceCategory* Create(CKvDevice* device, const GUID& category, int code);
  virtual ~CKvDeviceCategory();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetInstanceCount(int* count) override;
  HRESULT STDMETHODCALLTYPE GetInstance(int index, IUnknown** instance) override;
  HRESULT STDMETHODCALLTYPE Reserved5(int, int) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Reserved6(int) override { return S_OK; }

  const GUID& Category() const { return m_guidCategory; }
  // The first device found, kept even where none is handed out.
  const DevicePathRecord* FirstDevicePath() const { return m_entries[0].path; }
  int Code() const { return m_nCode; }
  void DetachDevice() { m_pDevice = nullptr; }
  // An instance's last Release clears its entry.
  void ForgetInstance(int index);

 protected:
  CKvDeviceCategory(CKvDevice* device, const GUID& category, int code, FamilyKind kind);
  virtual bool Answers(const GUID& guid) const = 0;
  // Appends an entry (ignored beyond the table's size).
  void Append(const GUID& set, DevicePathRecord* path, const char* instanceId, WORD vendorId, WORD productId);
  // Fills the table from EnumerateCategoryDevices.
  void EnumerateSet(const GUID& set, bool rewrite);
  virtual DWORD TeardownPauseMs() const { return 0; }

  CategoryEntry m_entries[kMaxCategoryEntries] = {};
  int m_nCount = 0;

 private:
  CKvDevice* m_pDevice;
  GUID m_guidCategory;
  int m_nCode;
  FamilyKind m_kind;
  LONG m_cRef = 0;
};

class CKvPCIDeviceCategory : public CKvDeviceCategory {
 public:
  CKvPCIDeviceCategory(CKvDevice* device, const GUID& category, int code);

 protected:
  bool Answers(const GUID& guid) const override { return PciCode(guid) >= 0; }
  DWORD TeardownPauseMs() const override { return 200; }
};

class CKvUSBDeviceCategory : public CKvDeviceCategory {
 public:
  CKvUSBDeviceCategory(CKvDevice* device, const GUID& category, int code);

 protected:
  bool Answers(const GUID& guid) const override { return IsUsbFamily(guid); }
};

class CKvAirlumeDeviceCategory : public CKvDeviceCategory {
 public:
  CKvAirlumeDeviceCategory(CKvDevice* device, const GUID& category, int code);
  // Refills the list from the machine; instances handed out before stay with
  // their holders. Asked once a session is open, so even code 0 lists its device.
  void EnumerateDevices();

 protected:
  bool Answers(const GUID& guid) const override { return WirelessCode(guid) >= 0; }
  DWORD TeardownPauseMs() const override { return 200; }
};

// "USB\VID_xxxx&PID_yyyy..." with four hexadecimal digits each; false for
// any other form.
bool ParseUsbInstanceId(const char* instanceId, WORD* vendorId, WORD* productId);

}  // namespace kvsdk
