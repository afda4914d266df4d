// CDriverInstance2: the SDK walk, the held interfaces and the wrappers over
// the audio object and the device instance. Wrappers answer FALSE without a
// call whenever their interface is not held or not offered.
#include "app/device/driver_instance2.h"

#include <cstdint>

#include "app/device/sdk_tree_walk.h"
#include "app/shell/common/kv_log.h"
#include "app/shell/common/system_helpers.h"
#include "sdk/include/kv_feature_iids.h"
#include "sdk/include/kv_interfaces.h"
#include "sdk/include/kv_mixer.h"

namespace {

// The process's object: created on demand by GetInstance, deleted by Release or Replace.
CDriverInstance2* g_instance = nullptr;

// A method's answer as the application sees it.
BOOL Succeeded(HRESULT hr) { return SUCCEEDED(hr) ? TRUE : FALSE; }

}  // namespace

// The first call after Release (or ever) makes a fresh object that holds no interfaces until Open
// is called. No exit hook is registered, so the object lives until Release.
CDriverInstance2* CDriverInstance2::GetInstance() {
  if (g_instance == nullptr) g_instance = new CDriverInstance2();
  return g_instance;
}

// The destructor releases every held interface. Nulling the pointer makes the next GetInstance
// start over.
void CDriverInstance2::Release() {
  delete g_instance;
  g_instance = nullptr;
}

// The old object is deleted, which releases its interfaces, before the new one is installed.
// Passing nullptr leaves no object, and the next GetInstance creates a fresh one.
void CDriverInstance2::Replace(CDriverInstance2* instance) {
  delete g_instance;
  g_instance = instance;
}

CDriverInstance2::~CDriverInstance2() { ReleaseInterfaces(); }

IKvAudio* CDriverInstance2::OpenSdkInterfaces() {
  // Once audio is held, a repeat call returns it without walking the SDK tree again.
  if (m_pIKvAudio != nullptr) return m_pIKvAudio;
  SdkTree tree;
  WalkSdkTree(&tree);
  // The walk's pointers are stored even when it stopped short of audio. They then stay held, and
  // Open is what releases them.
  m_pIKvDevice = tree.device;
  m_pIKvDeviceCategory = tree.category;
  m_pIKvDeviceInstance = tree.instance;
  m_pIKvAudio = tree.audio;
  if (m_pIKvAudio == nullptr) return nullptr;
  // Missing interfaces leave their pointers null.
  m_pIKvAudio->QueryInterface(IID_IKvMiscellaneous, reinterpret_cast<void**>(&m_pIKvMiscellaneous));
  // Like the miscellaneous and mixer queries, this leaves the pointer null when the interface is
  // not offered; the result code is not looked at.
  m_pIKvAudio->QueryInterface(IID_IKvSPDIF, reinterpret_cast<void**>(&m_pIKvSPDIF));
  m_pIKvAudio->QueryInterface(IID_IKvMixer, reinterpret_cast<void**>(&m_pIKvMixer));
  KvLogLine("%s to get IID_KvMixer interface!\n", m_pIKvMixer != nullptr ? "Success" : "Fail");
  // The XP mixer is asked for only through the mixer interface and only before Vista, so on later
  // systems m_pIKvXPMixer stays null.
  if (m_pIKvMixer != nullptr && !IsOsVistaOrLater()) {
    m_pIKvMixer->QueryInterface(IID_IKvXPMixer, reinterpret_cast<void**>(&m_pIKvXPMixer));
  }
  return m_pIKvAudio;
}

// Unlike OpenSdkInterfaces, a failed open leaves no partial tree held, so HasAudio answers false
// afterwards.
IKvAudio* CDriverInstance2::Open() {
  IKvAudio* audio = OpenSdkInterfaces();
  if (audio == nullptr) ReleaseInterfaces();
  return audio;
}

void CDriverInstance2::ReleaseInterfaces() {
  // Release order runs from the queried interfaces (the XP mixer before the mixer it came from)
  // down through audio, instance and category to the device. These casts treat each SDK interface
  // as the IUnknown it derives from.
  IUnknown** held[] = {&m_pIKvXPMixer,
                       &m_pIKvMixer,
                       &m_pIKvMiscellaneous,
                       &m_pIKvSPDIF,
                       reinterpret_cast<IUnknown**>(&m_pIKvAudio),
                       reinterpret_cast<IUnknown**>(&m_pIKvDeviceInstance),
                       reinterpret_cast<IUnknown**>(&m_pIKvDeviceCategory),
                       reinterpret_cast<IUnknown**>(&m_pIKvDevice)};
  for (IUnknown** slot : held) {
    // Each slot is nulled, so a second call, or a call on an object never opened, releases
    // nothing.
    if (*slot != nullptr) (*slot)->Release();
    *slot = nullptr;
  }
}

// ---- Held interfaces ---------------------------------------------------------------------------

BOOL CDriverInstance2::KVSUP_W_SetSampleRate(int code) {
  // Without the audio interface these getters and setters return FALSE without touching any out
  // parameter.
  return m_pIKvAudio != nullptr ? Succeeded(m_pIKvAudio->SetSampleRate(code)) : FALSE;
}
BOOL CDriverInstance2::KVSUP_W_GetSampleRate(int* code) {
  return m_pIKvAudio != nullptr ? Succeeded(m_pIKvAudio->GetSampleRate(code)) : FALSE;
}
BOOL CDriverInstance2::KVSUP_W_GetSupportedSampleRates(int* mask) {
  return m_pIKvAudio != nullptr ? Succeeded(m_pIKvAudio->GetSupportedSampleRates(mask)) : FALSE;
}
BOOL CDriverInstance2::KVSUP_W_GetDirectXVersion(char* text) {
  // The DirectX version comes from the device object at the root of the tree, not from the
  // instance.
  return m_pIKvDevice != nullptr ? Succeeded(m_pIKvDevice->GetDirectXVersion(text)) : FALSE;
}
BOOL CDriverInstance2::KVSUP_W_GetInfoString1(char* text) {
  // "InfoString1" answers the instance's driver version.
  return m_pIKvDeviceInstance != nullptr ? Succeeded(m_pIKvDeviceInstance->GetDriverVersion(text)) : FALSE;
}
BOOL CDriverInstance2::KVSUP_W_GetChipName(char* text) {
  return m_pIKvDeviceInstance != nullptr ? Succeeded(m_pIKvDeviceInstance->GetChipName(text)) : FALSE;
}
BOOL CDriverInstance2::KVSUP_W_GetControllerName(char* text) {
  return m_pIKvDeviceInstance != nullptr ? Succeeded(m_pIKvDeviceInstance->GetControllerName(text)) : FALSE;
}
BOOL CDriverInstance2::KVSUP_W_GetInstanceId(char* text) {
  return m_pIKvDeviceInstance != nullptr ? Succeeded(m_pIKvDeviceInstance->GetInstanceId(text)) : FALSE;
}
BOOL CDriverInstance2::KVSUP_W_Get3DAudioEngineName(char* text) {
  return m_pIKvDeviceInstance != nullptr ? Succeeded(m_pIKvDeviceInstance->Get3DEngineName(text)) : FALSE;
}
BOOL CDriverInstance2::KVSUP_W_GetDevicePath(DevicePathRecord* record) {
  if (m_pIKvDeviceInstance == nullptr) return FALSE;
  if (!Succeeded(m_pIKvDeviceInstance->GetDevicePath(record))) return FALSE;
  // On success the size word is overwritten with 516. On failure the record is left as the SDK
  // left it.
  record->size = kDivoDevicePathSize;  // whatever the SDK stored
  return TRUE;
}
BOOL CDriverInstance2::GetDriverName(char* text) {
  if (m_pIKvDeviceInstance == nullptr) return FALSE;
  const BOOL ok = Succeeded(m_pIKvDeviceInstance->GetDriverName(text));
  // Logs the name buffer and the result on every call that reaches the SDK, including failed ones.
  KvLogLine("GetDriverName (%s), return(%d) \n", text, ok);
  return ok;
}

// Jack control is asked of the device instance, not of the audio object.
namespace {
// Truncates a pointer to an int for log lines only; on 64-bit builds the high bits are dropped
// from the printed value.
int PointerWord(const void* p) { return static_cast<int>(reinterpret_cast<intptr_t>(p)); }
}  // namespace

BOOL CDriverInstance2::KV_JackCtrl_RegisterJackEvent(int enable) {
  KvLogLine("[Jack] m_pIKvDeviceInstance(%d) \n", PointerWord(m_pIKvDeviceInstance));
  IKvJackCtrl* jack = nullptr;
  // The jack interface is asked for on each call and released straight after. The result is FALSE
  // when there is no instance, the interface is not offered, or the call fails.
  if (m_pIKvDeviceInstance != nullptr) {
    m_pIKvDeviceInstance->QueryInterface(IID_IKvJackCtrl, reinterpret_cast<void**>(&jack));
  }
  KvLogLine("[Jack] pIKvJack(%d) \n", PointerWord(jack));
  BOOL ok = FALSE;
  if (jack != nullptr) {
    ok = Succeeded(jack->RegisterJackEvent(enable));
    jack->Release();
  }
  KvLogLine("KV_JackCtrl_RegisterJackEvent, bEnable(%d), return (%d) \n", enable, ok);
  return ok;
}

BOOL CDriverInstance2::KV_JackCtrl_GetJackChange(void* buffer, int size) {
  IKvJackCtrl* jack = nullptr;
  if (m_pIKvDeviceInstance != nullptr) {
    m_pIKvDeviceInstance->QueryInterface(IID_IKvJackCtrl, reinterpret_cast<void**>(&jack));
  }
  BOOL ok = FALSE;
  // The buffer and size pass straight to the SDK; this code neither checks nor fills them.
  if (jack != nullptr) {
    ok = Succeeded(jack->GetJackChange(buffer, size));
    jack->Release();
  }
  KvLogLine("KV_JackCtrl_GetJackChange(%d), dwSize(%d), return (%d) \n", PointerWord(buffer), size, ok);
  return ok;
}
