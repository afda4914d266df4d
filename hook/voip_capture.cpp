// The voice-chat capture state, its notices, the per-device list and the
// capture and full-duplex wrappers.
#include "hook/voip_capture.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "hook/divo_discovery.h"
#include "hook/hook_log.h"
#include "hook/hook_requests.h"
#include "hook/hook_settings.h"
#include "hook/my_direct_sound.h"

namespace {

// Sent as both link ids of a capture notice, in place of a DirectSound object's id pair.
constexpr ULONG kAnyLink = 0xFFFFFFFF;

// Guarded by the wrapper lock (recursive; discovery takes it too).
IDivoDevice* g_VoipCaptureDevice = nullptr;
// References to g_VoipCaptureDevice taken through VoipTakeHolder. When this falls to 0,
// VoipDropHolder clears the pointer.
LONG g_VoipDeviceHolders = 0;
// Capture objects counted as recording. A notice goes out when this goes from 0 to 1 and again
// when it returns to 0.
LONG g_VoipCaptureUsers = 0;

// Holds the wrapper lock for a scope. The lock is recursive, so these functions may nest it;
// VoipCaptureStopped calls SendVoipCaptureNotice while holding it.
class StateLock {
 public:
  StateLock() { EnterWrapperLock(); }
  ~StateLock() { LeaveWrapperLock(); }
};

// Passes every call to the real capture object, so that its final Release can give back the holder
// and stop the capture. QueryInterface forwards too, so whatever interface a caller gets is the
// real object's, counted there and not on the wrapper.
class myDirectSoundCapture final : public IDirectSoundCapture {
 public:
  explicit myDirectSoundCapture(IDirectSoundCapture* real) : m_Real(real) {}
  // This object took a holder of the capture device (and counts as a user).
  void MarkHolder() { m_Holder = true; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    return m_Real != nullptr ? m_Real->QueryInterface(iid, out) : E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_RefCount)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG count = InterlockedDecrement(&m_RefCount);
    if (count > 0) return static_cast<ULONG>(count);
    // A negative count means one Release too many. The increment restores the count, and nothing
    // is freed twice.
    if (count < 0) {
      InterlockedIncrement(&m_RefCount);  // one Release too many: already gone
      return 0;
    }
    if (m_Real != nullptr) m_Real->Release();
    m_Real = nullptr;
    HookLog("[DSC] *** myDirectSoundCapture destructor called...\n");
    // Only a holder gives one back: another object's reference to the
    // device is not this one's to release.
    if (HookSettings.VoIPApp && m_Holder) {
      // Stopping and dropping happen under one lock hold. Both are skipped when
      // ResetVoipCaptureState has already forgotten the device.
      StateLock lock;
      if (g_VoipCaptureDevice != nullptr) {
        VoipCaptureStopped();
        VoipDropHolder();
      }
    }
    delete this;
    return 0;
  }
  HRESULT STDMETHODCALLTYPE CreateCaptureBuffer(LPCDSCBUFFERDESC desc, IDirectSoundCaptureBuffer** buffer,
                                                LPUNKNOWN outer) override {
    return m_Real != nullptr ? m_Real->CreateCaptureBuffer(desc, buffer, outer) : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE GetCaps(LPDSCCAPS caps) override {
    return m_Real != nullptr ? m_Real->GetCaps(caps) : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE Initialize(LPCGUID device) override {
    return m_Real != nullptr ? m_Real->Initialize(device) : E_FAIL;
  }

 private:
  ~myDirectSoundCapture() = default;
  IDirectSoundCapture* m_Real;
  LONG m_RefCount = 1;
  bool m_Holder = false;
};

// The wrapper replaces *object and takes over the caller's reference. If allocation fails, *object
// stays the real object and null is returned.
myDirectSoundCapture* WrapCapture(IDirectSoundCapture** object) {
  HookLog("[DSC] HookDirectSoundCapture...\n");
  if (object == nullptr || *object == nullptr) return nullptr;
  auto* wrapper = new (std::nothrow) myDirectSoundCapture(*object);
  if (wrapper != nullptr) *object = wrapper;
  return wrapper;
}

// Wraps and, when a device can be held, counts the object as a recorder.
void WrapAndHold(IDirectSoundCapture** object, VoipDeviceFinder find, const GUID* device) {
  // The holder is taken even when wrapping failed. An unwrapped object's holder is dropped at
  // once, because no Release of ours would return it, and it is not counted as a user.
  myDirectSoundCapture* wrapper = WrapCapture(object);
  EnterWrapperLock();
  if (VoipTakeHolder(find, device)) {
    if (wrapper != nullptr) {
      wrapper->MarkHolder();
    } else {
      VoipDropHolder();  // unwrapped, nothing would give it back
    }
    if (wrapper != nullptr) VoipCaptureStarted();
  }
  LeaveWrapperLock();
}

class myDirectSoundFullDuplex final : public IDirectSoundFullDuplex {
 public:
  myDirectSoundFullDuplex(IDirectSoundFullDuplex* real, VoipDeviceFinder find, const GUID* captureDevice)
      : m_Real(real), m_Find(find), m_HasGuid(captureDevice != nullptr) {
    if (captureDevice != nullptr) m_CaptureGuid = *captureDevice;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    const HRESULT hr = m_Real != nullptr ? m_Real->QueryInterface(iid, out) : E_NOINTERFACE;
    char name[64];
    HookLog("[DSC] IDirectSoundFullDuplex::QueryInterface(%s, 0x%X)...(0x%X)\n", GuidName(&iid, name, sizeof(name)),
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(*out)), static_cast<unsigned>(hr));
    // Only a successful query for the capture interface, in a voice-chat process, is wrapped and
    // held. Any other interface goes back as the real object returned it.
    if (SUCCEEDED(hr) && *out != nullptr && HookSettings.VoIPApp && iid == IID_IDirectSoundCapture) {
      WrapAndHold(reinterpret_cast<IDirectSoundCapture**>(out), m_Find, m_HasGuid ? &m_CaptureGuid : nullptr);
    }
    return hr;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_RefCount)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG count = InterlockedDecrement(&m_RefCount);
    if (count > 0) return static_cast<ULONG>(count);
    if (count < 0) {
      InterlockedIncrement(&m_RefCount);
      return 0;
    }
    if (m_Real != nullptr) m_Real->Release();
    m_Real = nullptr;
    HookLog("[DSC] *** myDirectSoundFullDuplex destructor called...\n");
    delete this;
    return 0;
  }
  HRESULT STDMETHODCALLTYPE Initialize(LPCGUID captureDevice, LPCGUID renderDevice, LPCDSCBUFFERDESC captureDesc,
                                       LPCDSBUFFERDESC renderDesc, HWND window, DWORD level,
                                       IDirectSoundCaptureBuffer8** captureBuffer,
                                       IDirectSoundBuffer8** renderBuffer) override {
    if (m_Real == nullptr) return E_FAIL;
    return m_Real->Initialize(captureDevice, renderDevice, captureDesc, renderDesc, window, level, captureBuffer,
                              renderBuffer);
  }

 private:
  ~myDirectSoundFullDuplex() = default;
  IDirectSoundFullDuplex* m_Real;
  VoipDeviceFinder m_Find;
  bool m_HasGuid;
  GUID m_CaptureGuid{};
  LONG m_RefCount = 1;
};

// The hardware-id part of a device path ("VEN_…&DEV_…&SUBSYS_…" or
// "VID_…&PID_…"), empty when there is none. The path is upper-cased first:
// DirectSound and Core Audio report it in lower case, the list is kept in
// upper case.
bool HardwareIdOf(const char* path, char* id, size_t size) {
  char upper[DIVO_PATH_CHARS];
  size_t n = 0;
  for (; path[n] != '\0' && n + 1 < sizeof(upper); ++n) {
    upper[n] = static_cast<char>(std::toupper(static_cast<unsigned char>(path[n])));
  }
  upper[n] = '\0';
  const char* at = std::strstr(upper, "VEN_");
  // 33 characters cover "VEN_xxxx&DEV_xxxx&SUBSYS_xxxxxxxx" and 17 cover "VID_xxxx&PID_xxxx".
  // snprintf also stops at the string's end or the id buffer's size.
  size_t length = 33;
  if (at == nullptr) {
    at = std::strstr(upper, "VID_");
    length = 17;
  }
  if (at == nullptr) return false;
  std::snprintf(id, size, "%.*s", static_cast<int>(length), at);
  return true;
}

// A list entry names the program by its full path; a bare file name never matches.
bool EntryNamesModule(const char* data) {
  const char* slash = std::strrchr(data, '\\');
  if (slash == nullptr) return false;
  char name[256];
  // The name after the last backslash is cut at its first dot and compared case-insensitively with
  // the module name; "C:\Apps\Talk.v2.exe" gives "Talk".
  std::snprintf(name, sizeof(name), "%s", slash + 1);
  char* dot = std::strchr(name, '.');
  if (dot != nullptr) *dot = '\0';
  return strcasecmp(name, HookSettings.ModuleName) == 0;
}

}  // namespace

// One focus-notice request carries value and two link ids; a null id pair sends zeros. A null
// connection is rejected with E_INVALIDARG before anything is sent.
HRESULT NotifyCadrelle(IDivoConnection* connection, const ULONG* idPair, ULONG value) {
  if (connection == nullptr) {
    HookLog("[FOC] NotifyCadrelle() called with pDivo == NULL!\n");
    return E_INVALIDARG;
  }
  hookreq::NoticeRequest notice{hookreq::kFocusNotice, hookreq::kSet, 16, hookreq::kNoticeSelector, value,
                                {idPair != nullptr ? idPair[0] : 0, idPair != nullptr ? idPair[1] : 0}};
  const HRESULT hr = connection->SendRequest(&notice, sizeof(notice));
  HookLog("[FOC] NotifyCadrelle(%d) using Divo returned 0x%X\n", static_cast<int>(value), static_cast<unsigned>(hr));
  return hr;
}

// A connection is taken from the held capture device for this one notice and released after it.
// With no device held this returns E_POINTER. It returns E_FAIL when acquisition succeeds but
// yields no connection.
HRESULT SendVoipCaptureNotice(ULONG value) {
  StateLock lock;
  if (g_VoipCaptureDevice == nullptr) return E_POINTER;
  IDivoConnection* connection = nullptr;
  HRESULT hr = g_VoipCaptureDevice->AcquireConnection(&connection, hookreq::kHookConnection);
  if (FAILED(hr) || connection == nullptr) return FAILED(hr) ? hr : E_FAIL;
  const ULONG ids[2] = {kAnyLink, kAnyLink};
  hr = NotifyCadrelle(connection, ids, value);
  connection->Release();
  return hr;
}

// The key is built from the hardware id in DivoParams.Path. The search wants any REG_SZ value
// whose name contains "VOIPList" and whose text names this module. It is false when the path has
// no id or the key cannot be opened or made.
bool CheckExtraVoIPList() {
  char id[64];
  if (!HardwareIdOf(DivoParams.Path, id, sizeof(id))) return false;
  char keyName[128];
  std::snprintf(keyName, sizeof(keyName), "Software\\DurerUZ\\VoiceEX\\%s", id);
  HookLog("[HKD] CheckExtraVoIPList() [%s]\n", keyName);
  // Opened for reading, made when missing (the application fills it in).
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, keyName, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WOW64_64KEY,
                      nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  bool found = false;
  // The loop stops at the last value or at the first match; values that fail to read are skipped.
  for (DWORD index = 0; !found; ++index) {
    char name[256];
    char data[257] = {};
    DWORD nameLength = sizeof(name);
    DWORD dataLength = sizeof(data) - 1;
    DWORD type = 0;
    const LONG status = RegEnumValueA(key, index, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data),
                                      &dataLength);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) continue;  // a name or text longer than 256 bytes is not ours
    if (type != REG_SZ || std::strstr(name, "VOIPList") == nullptr) continue;
    // Registry text need not end in a terminator; data keeps one spare byte, so the index is at
    // most 256.
    data[dataLength < sizeof(data) ? dataLength : sizeof(data) - 1] = '\0';
    found = EntryNamesModule(data);
  }
  RegCloseKey(key);
  return found;
}

// Only the first holder finds the device, through find(false, device). Later holders add a
// reference to the same device, whatever GUID they pass.
bool VoipTakeHolder(VoipDeviceFinder find, const GUID* device) {
  StateLock lock;
  if (g_VoipCaptureDevice != nullptr) {
    g_VoipCaptureDevice->AddRef();
  } else if (find != nullptr) {
    g_VoipCaptureDevice = find(false, device);
  }
  if (g_VoipCaptureDevice == nullptr) return false;
  ++g_VoipDeviceHolders;
  return true;
}

// Same counting, but the first holder finds the device by endpoint id.
bool VoipTakeHolder(IDivoDevice* (*find)(const WCHAR* endpointId), const WCHAR* endpointId) {
  StateLock lock;
  if (g_VoipCaptureDevice != nullptr) {
    g_VoipCaptureDevice->AddRef();
  } else if (find != nullptr) {
    g_VoipCaptureDevice = find(endpointId);
  }
  if (g_VoipCaptureDevice == nullptr) return false;
  ++g_VoipDeviceHolders;
  return true;
}

// Each call gives back one reference. The shared pointer is cleared before the last holder's
// Release, so no one sees a released device.
void VoipDropHolder() {
  StateLock lock;
  if (g_VoipCaptureDevice == nullptr) return;
  if (g_VoipDeviceHolders > 0) --g_VoipDeviceHolders;
  IDivoDevice* device = g_VoipCaptureDevice;
  if (g_VoipDeviceHolders == 0) g_VoipCaptureDevice = nullptr;
  device->Release();
}

void VoipCaptureStarted() {
  StateLock lock;
  // The capture-started notice goes out only for the first user.
  if (++g_VoipCaptureUsers == 1) SendVoipCaptureNotice(hookreq::kNoticeCaptureStarted);
}

void VoipCaptureStopped() {
  StateLock lock;
  if (g_VoipCaptureUsers > 0) --g_VoipCaptureUsers;
  // The stopped notice also goes out if the count was already 0.
  if (g_VoipCaptureUsers == 0) SendVoipCaptureNotice(hookreq::kNoticeStopped);
}

LONG VoipCaptureUsers() {
  StateLock lock;
  return g_VoipCaptureUsers;
}
LONG VoipDeviceHolders() {
  StateLock lock;
  return g_VoipDeviceHolders;
}
bool VoipHasCaptureDevice() {
  StateLock lock;
  return g_VoipCaptureDevice != nullptr;
}

void ResetVoipCaptureState() {
  StateLock lock;
  // Holders still alive keep their references; the state forgets them.
  g_VoipCaptureDevice = nullptr;
  g_VoipDeviceHolders = 0;
  g_VoipCaptureUsers = 0;
}

// This wraps without holding: the wrapper is never marked a holder, so its Release gives nothing
// back.
void HookDirectSoundCapture(IDirectSoundCapture** object) { WrapCapture(object); }

void HookDirectSoundFullDuplex(IDirectSoundFullDuplex** object, VoipDeviceFinder find, const GUID* captureDevice) {
  HookLog("[DSC] HookDirectSoundFullDuplex...\n");
  if (object == nullptr || *object == nullptr) return;
  auto* wrapper = new (std::nothrow) myDirectSoundFullDuplex(*object, find, captureDevice);
  if (wrapper != nullptr) *object = wrapper;
}

namespace {

// Whether the process is (now) a voice-chat program: a discovery on the
// capture device reads the device's list while it is not.
bool BecomesVoipProcess(VoipDeviceFinder find, const GUID* device) {
  // The found device is wanted only for the discovery it runs; its reference is released at once.
  // The flag is read again after the discovery.
  if (!HookSettings.VoIPApp && find != nullptr) {
    IDivoDevice* divo = find(false, device);
    if (divo != nullptr) divo->Release();
  }
  return HookSettings.VoIPApp;
}

}  // namespace

HRESULT VoipCaptureCreated(HRESULT hr, const GUID* device, IDirectSoundCapture** object, bool version8,
                           VoipDeviceFinder find) {
  char name[64];
  HookLog("[HKD] DirectSoundCaptureCreate%s() called!!! (0x%X) guidDevice=[%s]\n", version8 ? "8" : "",
          static_cast<unsigned>(hr), GuidName(device, name, sizeof(name)));
  // A failed create passes hr through unchanged. Any success code becomes S_OK, and outside a
  // voice-chat process the game keeps the real object unwrapped.
  if (FAILED(hr)) return hr;
  if (object == nullptr || *object == nullptr) return hr;
  if (!BecomesVoipProcess(find, device)) return S_OK;
  // The capture object counts as a user from its creation on.
  WrapAndHold(object, find, device);
  return S_OK;
}

HRESULT VoipFullDuplexCreated(HRESULT hr, const GUID* captureDevice, IDirectSoundFullDuplex** object,
                              VoipDeviceFinder find) {
  HookLog("[DSC] DirectSoundFullDuplexCreate() called...\n");
  if (FAILED(hr)) return hr;
  if (object == nullptr || *object == nullptr) return hr;
  // A full-duplex object is wrapped without holding; the capture device is held only when its
  // capture interface is queried.
  if (BecomesVoipProcess(find, captureDevice)) HookDirectSoundFullDuplex(object, find, captureDevice);
  return S_OK;
}
