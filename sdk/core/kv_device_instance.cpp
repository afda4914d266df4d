// CKvDeviceInstance: construction with its notifications, identity
// methods, interfaces and teardown.
#include "sdk/core/kv_device_instance.h"

#include <setupapi.h>

#include <cctype>
#include <cstring>
#include <new>
#include <string>

#include "sdk/core/client_window_list.h"
#include "sdk/core/device_names.h"
#include "sdk/core/kv_audio.h"
#include "sdk/core/kv_hid.h"
#include "sdk/core/os_code.h"
#include "sdk/core/property_accessors.h"
#include "sdk/wireless/drovel.h"

namespace kvsdk {
namespace {

// Selectors passed to GetDriverInfoString for the version text, the driver file name and the
// GetInfoString10 text.
constexpr ULONG kVersionSelector = 1;
constexpr ULONG kFileNameSelector = 9;
constexpr ULONG kInfoSelector10 = 10;
constexpr size_t kDriverNameBytes = 260;
// RegisterClientWindow posts the converter notice only when a window with this title exists and
// the driver value named on the next line reads 1.
constexpr char kConverterWindowTitle[] = "PMP";
constexpr char kConverterValue[] = "EnableConverter";

// Each notification has two driver key words and the notice code posted to the client window. The
// table is indexed by slot - 1.
struct NotificationKind {
  DWORD keyLow, keyHigh;
  int code;
};
// Miniport state, power, jack: their driver keys and the codes posted.
constexpr NotificationKind kNotifications[3] = {
    {3, 2, KV_NOTIFY_DRIVER_EVENT}, {4, 1, KV_NOTIFY_DRIVER_EVENT2}, {3, 1, KV_NOTIFY_JACK}};

}  // namespace

CKvDeviceInstance::CKvDeviceInstance(CKvDeviceCategory* category, FamilyKind kind, int index,
                                     const CategoryEntry& entry)
    : m_pCategory(category), m_kind(kind), m_nIndex(index), m_guidCategory(entry.set) {
  // The instance keeps its own copy of the path and id, so it never reads the category's entry
  // after construction.
  m_pDevicePath = CopyDevicePath(entry.path);
  std::memcpy(m_szInstanceId, entry.instanceId, kInstanceIdBytes);
  m_szInstanceId[kInstanceIdBytes - 1] = '\0';
  if (kind == FamilyKind::Usb) m_wVendorId = entry.vendorId, m_wProductId = entry.productId;
  m_nOsCode = GetOsCode();
  for (int i = 0; i < 3; ++i) {
    m_notify[i].keyLow = kNotifications[i].keyLow;
    m_notify[i].keyHigh = kNotifications[i].keyHigh;
    // Slots are numbered from 1, which is how OnDriverEvent identifies them.
    m_notify[i].slot = i + 1;
    m_notify[i].owner = this;
  }
  const PropertyAddress address = Address();
  // The miniport-state notification and its first read run only on OS_CODE_VISTA. The destructor
  // stops it under the same test.
  if (m_nOsCode == OS_CODE_VISTA) {
    StartNotification(&m_notify[0], address);
    DWORD state = 0;
    if (GetMiniportState(address, &state)) m_dwMicrosoftSpeaker = state;
  }
  DWORD power = 0;
  // The power notification starts only when the driver answers the power query. m_bPowerAnswered
  // records this so the destructor stops only what was started.
  if (GetPowerState(address, &power)) {
    m_bPowerAnswered = true;
    m_dwPowerState = power;
    StartNotification(&m_notify[1], address);
  }
  // The jack notification is started unconditionally.
  StartNotification(&m_notify[2], address);
}

// Notifications are stopped first, under the same conditions that started them. The category entry
// is cleared next, then each cached sub-object is detached rather than deleted, since its holders
// may still use it.
CKvDeviceInstance::~CKvDeviceInstance() {
  const PropertyAddress address = Address();
  if (m_bPowerAnswered) StopNotification(&m_notify[1], address);
  if (m_nOsCode == OS_CODE_VISTA) StopNotification(&m_notify[0], address);
  StopNotification(&m_notify[2], address);
  if (m_pCategory != nullptr) m_pCategory->ForgetInstance(m_nIndex);
  if (m_pAudio != nullptr) m_pAudio->DetachInstance();
  if (m_pHid != nullptr) m_pHid->DetachInstance();
  for (CKvInstanceObjectBase* object : m_objects) {
    if (object != nullptr) object->DetachInstance();
  }
  if (m_pConfiguration != nullptr) m_pConfiguration->DetachInstance();
  // The window is removed from the shared list kept per device address.
  if (HWND window = m_hwndClient.load(); window != nullptr) RemoveClientWindow(address, window);
  // Freed last: the list's named values above go through this path, and
  // freeing it first would have them read freed memory.
  if (m_pDevicePath != nullptr) LocalFree(m_pDevicePath);
}

// Slot 1 refreshes the cached miniport state and slot 2 the power state. Slot 3 only posts. For
// example, slot 2 posts kNotifications[1].code, KV_NOTIFY_DRIVER_EVENT2.
void CKvDeviceInstance::OnDriverEvent(int slot) {
  const PropertyAddress address = Address();
  DWORD state = 0;
  if (slot == 1 && GetMiniportState(address, &state)) m_dwMicrosoftSpeaker = state;
  if (slot == 2 && GetPowerState(address, &state)) m_dwPowerState = state;
  const HWND window = m_hwndClient.load();
  // The window is read atomically because this runs on notification threads while
  // RegisterClientWindow may set it. IsWindow skips a window that has since been destroyed.
  if (window != nullptr && IsWindow(window)) {
    PostMessageA(window, WM_KVI_NOTIFY, static_cast<WPARAM>(kNotifications[slot - 1].code), 0);
  }
}

HRESULT CKvDeviceInstance::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;  // clearing *object would write through null
  *object = nullptr;
  if (IsEqualIID(riid, IID_IUnknown)) {
    *object = static_cast<IKvDeviceInstance*>(this);
    AddRef();
    return S_OK;
  }
  if (IsEqualIID(riid, IID_IKvAudio)) {
    // Audio needs a device path: an instance without one refuses IKvAudio.
    if (m_pDevicePath == nullptr) return E_NOINTERFACE;
    if (m_pAudio == nullptr) {
      m_pAudio = new (std::nothrow) CKvAudio(this, m_guidCategory, m_pDevicePath);
      if (m_pAudio == nullptr) return E_OUTOFMEMORY;
    }
    return m_pAudio->QueryInterface(riid, object);
  }
  if (const int kind = InstanceObjectKindOf(riid); kind >= 0) {
    if (m_objects[kind] != nullptr) {
      // A later request takes the cached object as it is, without asking the
      // device again.
      IUnknown* cached = m_objects[kind]->Interface();
      cached->AddRef();
      *object = cached;
      return S_OK;
    }
    CKvInstanceObjectBase* made = nullptr;
    // The made object is cached whenever one was produced, whatever hr says. Later requests then
    // take the cached object, as noted above.
    const HRESULT hr = CreateInstanceObject(this, kind, riid, &made, object);
    if (made != nullptr) m_objects[kind] = made;
    return hr;
  }
  if (IsEqualIID(riid, IID_IKvAirlumeConfiguration)) {
    // Only instances whose property set is KV_CATEGORY_AIRLUME get a configuration. It takes
    // whatever engine SetWirelessEngine stored before its first request.
    if (!IsEqualGUID(m_guidCategory, KV_CATEGORY_AIRLUME)) return E_NOINTERFACE;
    if (m_pConfiguration == nullptr) {
      m_pConfiguration = new (std::nothrow) kvwireless::CKvAirlumeConfiguration(&m_pConfiguration, m_pWirelessEngine);
      if (m_pConfiguration == nullptr) return E_OUTOFMEMORY;
    }
    return m_pConfiguration->QueryInterface(riid, object);
  }
  if (IsEqualIID(riid, IID_IKvHID)) {
    if (m_pHid == nullptr) {
      // A HID object is made for any family. Its vendor and product IDs are zero unless the
      // instance is USB.
      m_pHid = new (std::nothrow) CKvHID(this, m_wVendorId, m_wProductId, m_guidCategory);
      if (m_pHid == nullptr) return E_OUTOFMEMORY;
    }
    return m_pHid->QueryInterface(riid, object);
  }
  return E_NOINTERFACE;
}

// The same engine pointer becomes both the configuration engine and the stream engine.
void CKvDeviceInstance::SetWirelessEngine(kvwireless::CDrovel* engine) {
  m_pWirelessEngine = engine;
  AttachStreamEngine(engine);
}

void CKvDeviceInstance::ForgetHid(CKvHID* hid) {
  if (m_pHid == hid) m_pHid = nullptr;
}

void CKvDeviceInstance::ForgetObject(int kind, CKvInstanceObjectBase* object) {
  if (kind >= 0 && kind < kInstanceObjects && m_objects[kind] == object) m_objects[kind] = nullptr;
}

void CKvDeviceInstance::SetStreamTag(const char* tag) {
  // The tag must not be null. The explicit terminator covers a tag as long as the buffer, which
  // strncpy leaves unterminated.
  std::strncpy(m_szStreamTag, tag, sizeof m_szStreamTag - 1);
  m_szStreamTag[sizeof m_szStreamTag - 1] = '\0';
}

std::string CKvDeviceInstance::StreamTag() const { return m_szStreamTag; }

ULONG CKvDeviceInstance::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }

ULONG CKvDeviceInstance::Release() {
  const LONG left = InterlockedDecrement(&m_cRef);
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

void CKvDeviceInstance::ForgetAudio(CKvAudio* audio) {
  if (m_pAudio == audio) m_pAudio = nullptr;
}

HRESULT CKvDeviceInstance::GetDriverVersion(char* out) {
  // Up to kVersionTextBytes bytes go into out, and the caller's buffer must hold them.
  return GetDriverInfoString(Address(), kVersionSelector, out, kVersionTextBytes) ? S_OK : E_FAIL;
}

HRESULT CKvDeviceInstance::GetInfoString10(char* out, int) {
  return GetDriverInfoString(Address(), kInfoSelector10, out, kVersionTextBytes) ? S_OK : E_FAIL;
}

HRESULT CKvDeviceInstance::GetChipName(char* out) { return kvsdk::GetChipName(Address(), out) ? S_OK : E_FAIL; }

HRESULT CKvDeviceInstance::GetControllerName(char* out) {
  return kvsdk::GetControllerName(Address(), out) ? S_OK : E_FAIL;
}

HRESULT CKvDeviceInstance::RegisterClientWindow(HWND window) {
  // The window is stored before anything is posted, so notification threads can reach it at once.
  // The converter notice is then posted before the window joins the shared list.
  m_hwndClient = window;
  const PropertyAddress address = Address();
  DWORD converter = 0;
  if (FindWindowA(nullptr, kConverterWindowTitle) != nullptr &&
      GetSetNamedValue(address, false, kConverterValue, &converter) && converter == 1) {
    PostMessageA(window, WM_KVI_NOTIFY, KV_NOTIFY_CONVERTER, 0);
  }
  AddClientWindow(address, window);
  return S_OK;
}

HRESULT CKvDeviceInstance::GetInstanceId(char* out) {
  // An empty id leaves out untouched, and the call still returns S_OK.
  if (out != nullptr && m_szInstanceId[0] != '\0') std::memcpy(out, m_szInstanceId, std::strlen(m_szInstanceId) + 1);
  return S_OK;
}

HRESULT CKvDeviceInstance::Get3DEngineName(char* out) {
  // OS_CODE_XP gets the longer name, and every other OS the shorter.
  if (out != nullptr) std::strcpy(out, m_nOsCode == OS_CODE_XP ? "Vexaro3D DS3D EAX2.0" : "Vexaro3D DS3D");
  return S_OK;
}

HRESULT CKvDeviceInstance::NotifyClients(int code) {
  PostToEveryListedEntry(Address(), code);
  return S_OK;
}

// Returns E_FAIL only when a present device with this exact instance id is found and its service
// name is not "USBAUDIO" in any case. For example, "usbaudio" uppercases to a match and gives
// S_OK. Failing to list devices or to read the service also gives S_OK.
HRESULT CKvDeviceInstance::IsUsbAudioDriver() {
  HDEVINFO list = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
  if (list == INVALID_HANDLE_VALUE) return S_OK;
  HRESULT result = S_OK;
  // cbSize must be set before SetupDiEnumDeviceInfo will fill the structure.
  SP_DEVINFO_DATA device{sizeof(SP_DEVINFO_DATA), {}, 0, 0};
  for (DWORD i = 0; SetupDiEnumDeviceInfo(list, i, &device); ++i) {
    char id[kInstanceIdBytes] = {};
    if (!SetupDiGetDeviceInstanceIdA(list, &device, id, sizeof id, nullptr) || std::strcmp(id, m_szInstanceId) != 0) {
      continue;
    }
    char service[256] = {};
    // One byte less than the buffer is passed, so its zeroed last byte always terminates the name.
    if (SetupDiGetDeviceRegistryPropertyA(list, &device, SPDRP_SERVICE, nullptr, reinterpret_cast<BYTE*>(service),
                                          sizeof service - 1, nullptr)) {
      std::string upper(service);
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (upper != "USBAUDIO") result = E_FAIL;
    }
    break;
  }
  SetupDiDestroyDeviceInfoList(list);
  return result;
}

HRESULT CKvDeviceInstance::GetDevicePath(DevicePathRecord* out) {
  if (m_pDevicePath == nullptr || out == nullptr) return E_FAIL;
  // Copies as many bytes as the record states in its own size field, so out must hold that many.
  std::memcpy(out, m_pDevicePath, m_pDevicePath->size);
  return S_OK;
}

HRESULT CKvDeviceInstance::GetDriverName(char* out) {
  char name[kDriverNameBytes];
  // Reading into a local buffer first means a failed read leaves out untouched.
  if (out == nullptr || !GetDriverInfoString(Address(), kFileNameSelector, name, sizeof name)) return E_FAIL;
  std::strcpy(out, name);
  return S_OK;
}

}  // namespace kvsdk
