// The device instance's key, power, UART and jack-control objects. Each
// keeps its own copy of the device path and the client window it was made
// with; a notification thread is always waited for to its end before the
// object that it reads goes away.
#include "sdk/core/kv_instance_objects.h"

#include <algorithm>
#include <cstring>

#include "sdk/core/category_families.h"
#include "sdk/core/driver_answers.h"
#include "sdk/core/feature_iids.h"
#include "sdk/core/kv_device_instance.h"
#include "sdk/core/kv_hid.h"
#include "sdk/include/kv_device_settings.h"
#include "sdk/core/property_accessors.h"
#include "sdk/core/request_table.h"

namespace kvsdk {
namespace {

constexpr ULONG kUartId = 115, kJackRecordId = 45;
constexpr ULONG kUartRecordBytes = 31, kJackRecordBytes = 20;
constexpr DWORD kPollMs = 100, kEndPauseMs = 200, kRemovePauseMs = 200, kJackPaceMs = 1000;

const GUID* const kObjectIids[kInstanceObjects] = {&IID_IKvKuroKey, &IID_IKvPower, &IID_IKvUartCtrl, &IID_IKvJackCtrl,
                                                   &kFeatureTable[ROW_JACK].iid};

// The part every object shares: reference count, path copy, the client
// window as it was, and the instance's cache slot cleared at the last release.
template <class I>
class CKvInstanceObject : public I, public CKvInstanceObjectBase {
 public:
  CKvInstanceObject(CKvDeviceInstance* instance, int kind)
      : CKvInstanceObjectBase(instance),
        m_nKind(kind),
        m_guidCategory(instance->Address().set),
        m_pDevicePath(CopyDevicePath(instance->Address().path)),
        m_hwndClient(instance->ClientWindow()) {}
  ~CKvInstanceObject() override {
    if (m_pDevicePath != nullptr) LocalFree(m_pDevicePath);
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!IsEqualIID(riid, *kObjectIids[m_nKind]) || !Probe()) return E_NOINTERFACE;
    *object = static_cast<I*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&m_cRef);
    if (left == 0) {
      if (m_pInstance != nullptr) m_pInstance->ForgetObject(m_nKind, this);
      delete this;
    }
    return static_cast<ULONG>(left);
  }
  IUnknown* Interface() override { return static_cast<I*>(this); }

 protected:
  virtual bool Probe() { return true; }
  PropertyAddress Address() const { return {m_guidCategory, m_pDevicePath}; }

  int m_nKind;
  GUID m_guidCategory;
  DevicePathRecord* m_pDevicePath;
  HWND m_hwndClient;
  LONG m_cRef = 0;
};

// A driver event under one key and the thread that turns it into a notice.
class DriverEventThread {
 public:
  DriverEventThread(DWORD keyLow, DWORD keyHigh, int code, DWORD paceMs)
      : m_keyLow(keyLow), m_keyHigh(keyHigh), m_code(code), m_paceMs(paceMs) {}
  ~DriverEventThread() = default;

  bool Running() const { return m_hEvent != nullptr; }

  void Start(const PropertyAddress& a, HWND window) {
    if (m_hEvent != nullptr) return;
    m_hwnd = window;
    m_hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (m_hEvent == nullptr) return;
    if (!RegisterDriverEvent(a, m_hEvent, true, m_keyLow, m_keyHigh)) {
      CloseHandle(m_hEvent);
      m_hEvent = nullptr;
      return;
    }
    m_hStop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (m_hStop != nullptr) m_hThread = CreateThread(nullptr, 0, Run, this, 0, nullptr);
    if (m_hThread == nullptr) {
      // No thread will wait on the event: its registration is taken back, not
      // left with the driver for an event closed here.
      RegisterDriverEvent(a, m_hEvent, false, m_keyLow, m_keyHigh);
      if (m_hStop != nullptr) CloseHandle(m_hStop);
      CloseHandle(m_hEvent);
      m_hEvent = m_hStop = nullptr;
    }
  }

  void Stop(const PropertyAddress& a) {
    if (m_hEvent == nullptr) return;
    if (RegisterDriverEvent(a, m_hEvent, false, m_keyLow, m_keyHigh)) Sleep(kRemovePauseMs);
    SetEvent(m_hStop);
    WaitForSingleObject(m_hThread, INFINITE);
    CloseHandle(m_hThread);
    CloseHandle(m_hStop);
    CloseHandle(m_hEvent);
    m_hEvent = m_hStop = m_hThread = nullptr;
  }

 private:
  static DWORD WINAPI Run(LPVOID context) {
    auto* self = static_cast<DriverEventThread*>(context);
    for (;;) {
      if (WaitForSingleObject(self->m_hEvent, kPollMs) == WAIT_OBJECT_0 && IsWindow(self->m_hwnd)) {
        PostMessageA(self->m_hwnd, WM_KVI_NOTIFY, static_cast<WPARAM>(self->m_code), 0);
      }
      if (WaitForSingleObject(self->m_hStop, 0) == WAIT_OBJECT_0) break;
      if (self->m_paceMs != 0) Sleep(self->m_paceMs);
    }
    Sleep(kEndPauseMs);
    return 0;
  }

  DWORD m_keyLow, m_keyHigh;
  int m_code;
  DWORD m_paceMs;
  HWND m_hwnd = nullptr;
  HANDLE m_hEvent = nullptr, m_hStop = nullptr, m_hThread = nullptr;
};

class CKvKuroKey : public CKvInstanceObject<IKvKuroKey> {
 public:
  using CKvInstanceObject::CKvInstanceObject;

  // The chip code comes through the instance's HID object; one made for
  // this call goes again with its last release.
  HRESULT STDMETHODCALLTYPE ReadChipCode(BYTE out[20]) override {
    // A null out is refused: the code would be written through it.
    if (out == nullptr || m_pInstance == nullptr || m_pInstance->Kind() != FamilyKind::Usb) return E_FAIL;
    IKvHID* hid = nullptr;
    if (FAILED(m_pInstance->QueryInterface(IID_IKvHID, reinterpret_cast<void**>(&hid))) || hid == nullptr) return E_FAIL;
    BYTE code[20] = {};
    const bool ok = static_cast<CKvHID*>(hid)->ReadCode(code);
    hid->Release();
    if (!ok) return E_FAIL;
    std::memcpy(out, code, sizeof code);
    return S_OK;
  }
  // A tag longer than the instance's field is refused rather than cut.
  HRESULT STDMETHODCALLTYPE SetStreamTag(const char* tag) override {
    if (m_pInstance == nullptr || tag == nullptr || tag[0] == '\0') return E_FAIL;  // a null tag would be read
    if (strnlen(tag, KV_STREAM_TAG_BYTES) >= KV_STREAM_TAG_BYTES) return E_INVALIDARG;
    m_pInstance->SetStreamTag(tag);
    return S_OK;
  }
};

class CKvPower : public CKvInstanceObject<IKvPower> {
 public:
  using CKvInstanceObject::CKvInstanceObject;
  HRESULT STDMETHODCALLTYPE GetPowerState(int* out) override {
    if (out == nullptr) return E_POINTER;  // the state would be written through null
    DWORD state = 0;
    if (!kvsdk::GetPowerState(Address(), &state)) return E_FAIL;
    *out = static_cast<int>(state);
    return S_OK;
  }

 protected:
  bool Probe() override {
    int scratch = 0;
    return GetPowerState(&scratch) == S_OK;
  }
};

class CKvUartCtrl : public CKvInstanceObject<IKvUartCtrl> {
 public:
  using CKvInstanceObject::CKvInstanceObject;
  ~CKvUartCtrl() override { m_thread.Stop(Address()); }

  // The driver's count is bounded by the record before it is trusted.
  HRESULT STDMETHODCALLTYPE UartRead(BYTE* buffer, unsigned* length) override {
    if (buffer == nullptr || length == nullptr) return E_FAIL;  // both are read or written through
    BYTE record[kUartRecordBytes] = {};
    if (!KsPropertyGet(Address().set, Address().path, kUartId, record, sizeof record)) return E_FAIL;
    const unsigned count = UartCopyCount(record[0], *length);
    std::memcpy(buffer, record + 1, count);
    *length = count;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE UartWrite(const BYTE* data, unsigned length) override {
    if (data == nullptr) return E_FAIL;
    BYTE record[kUartRecordBytes] = {};
    const unsigned count = std::min(length, KV_UART_DATA_BYTES);
    record[0] = static_cast<BYTE>(count);
    std::memcpy(record + 1, data, count);
    return KsPropertySet(Address().set, Address().path, kUartId, record, sizeof record) ? S_OK : E_FAIL;
  }

 protected:
  bool Probe() override {
    BYTE scratch[KV_UART_DATA_BYTES];
    unsigned length = sizeof scratch;
    if (UartRead(scratch, &length) != S_OK) return false;
    m_thread.Start(Address(), m_hwndClient);
    return true;
  }

 private:
  DriverEventThread m_thread{5, 1, KV_NOTIFY_UART, 0};
};

class CKvJackCtrl : public CKvInstanceObject<IKvJackCtrl> {
 public:
  using CKvInstanceObject::CKvInstanceObject;
  ~CKvJackCtrl() override { m_thread.Stop(Address()); }

  HRESULT STDMETHODCALLTYPE RegisterJackEvent(int enable) override {
    if (enable != 0) {
      m_thread.Start(Address(), m_hwndClient);
    } else {
      m_thread.Stop(Address());
    }
    return S_OK;
  }
  // The whole 20-byte record, only into a buffer that holds it.
  HRESULT STDMETHODCALLTYPE GetJackChange(void* out, int size) override {
    if (out == nullptr) return E_FAIL;
    if (size < static_cast<int>(kJackRecordBytes)) return E_INVALIDARG;
    BYTE record[kJackRecordBytes] = {};
    if (!KsPropertyGet(Address().set, Address().path, kJackRecordId, record, sizeof record)) return E_FAIL;
    std::memcpy(out, record, sizeof record);
    return S_OK;
  }

 private:
  DriverEventThread m_thread{3, 1, KV_NOTIFY_JACK, kJackPaceMs};
};

// The instance's jack: as the audio object's, its notification starts with
// the first interface handed out and runs until the last release.
class CKvInstanceJack : public CKvInstanceObject<IKvJack> {
 public:
  using CKvInstanceObject::CKvInstanceObject;
  ~CKvInstanceJack() override { m_thread.Stop(Address()); }

  HRESULT STDMETHODCALLTYPE GetJackChange(void* buffer, int size) override {
    if (buffer == nullptr) return E_FAIL;
    if (size < static_cast<int>(kJackRecordBytes)) return E_INVALIDARG;
    BYTE record[kJackRecordBytes] = {};
    if (!KsPropertyGet(Address().set, Address().path, kJackRecordId, record, sizeof record)) return E_FAIL;
    std::memcpy(buffer, record, sizeof record);
    return S_OK;
  }

 protected:
  bool Probe() override {
    BYTE scratch[kJackRecordBytes];
    if (GetJackChange(scratch, sizeof scratch) != S_OK) return false;
    m_thread.Start(Address(), m_hwndClient);
    return true;
  }

 private:
  DriverEventThread m_thread{3, 1, KV_NOTIFY_JACK, 0};
};

}  // namespace

int InstanceObjectKindOf(REFIID riid) {
  for (int kind = 0; kind < kInstanceObjects; ++kind) {
    if (IsEqualIID(riid, *kObjectIids[kind])) return kind;
  }
  return -1;
}

HRESULT CreateInstanceObject(CKvDeviceInstance* instance, int kind, REFIID riid, CKvInstanceObjectBase** made,
                             void** object) {
  *made = nullptr;
  CKvInstanceObjectBase* created = nullptr;
  switch (kind) {
    case OBJECT_KURO_KEY: created = new CKvKuroKey(instance, kind); break;
    case OBJECT_POWER: created = new CKvPower(instance, kind); break;
    case OBJECT_UART: created = new CKvUartCtrl(instance, kind); break;
    case OBJECT_JACK_CTRL: created = new CKvJackCtrl(instance, kind); break;
    case OBJECT_JACK: created = new CKvInstanceJack(instance, kind); break;
    default: return E_NOINTERFACE;
  }
  IUnknown* unknown = created->Interface();
  // Not yet in the instance's cache: a refusal must not clear a slot.
  created->DetachInstance();
  unknown->AddRef();
  const HRESULT hr = unknown->QueryInterface(riid, object);
  if (hr == S_OK) {
    created->AttachInstance(instance);
    *made = created;
  }
  unknown->Release();
  return hr;
}

}  // namespace kvsdk
