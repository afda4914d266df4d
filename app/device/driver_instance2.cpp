// CDriverInstance2: the SDK walk, the held interfaces and the wrappers over
// the audio object and the device instance. Wrappers answer FALSE without a
// call whenever their interface is not held or not offered.
#include "app/device/driver_instance2.h"

#include "app/device/sdk_tree_walk.h"
#include "app/shell/kv_log.h"

namespace {

CDriverInstance2* g_instance = nullptr;

// DIVO device creation expects this size word, whatever the SDK stored.
constexpr DWORD kDivoDevicePathSize = 516;

// A method's answer as the application sees it.
BOOL Succeeded(HRESULT hr) { return SUCCEEDED(hr) ? TRUE : FALSE; }

}  // namespace

CDriverInstance2* CDriverInstance2::GetInstance() {
  if (g_instance == nullptr) g_instance = new CDriverInstance2();
  return g_instance;
}

void CDriverInstance2::Release() {
  delete g_instance;
  g_instance = nullptr;
}

void CDriverInstance2::Replace(CDriverInstance2* instance) {
  delete g_instance;
  g_instance = instance;
}

CDriverInstance2::~CDriverInstance2() { ReleaseInterfaces(); }

IKvAudio* CDriverInstance2::OpenSdkInterfaces() {
  if (m_pIKvAudio != nullptr) return m_pIKvAudio;
  SdkTree tree;
  WalkSdkTree(&tree);
  m_pIKvDevice = tree.device;
  m_pIKvDeviceCategory = tree.category;
  m_pIKvDeviceInstance = tree.instance;
  m_pIKvAudio = tree.audio;
  return m_pIKvAudio;
}

IKvAudio* CDriverInstance2::Open() {
  IKvAudio* audio = OpenSdkInterfaces();
  if (audio == nullptr) ReleaseInterfaces();
  return audio;
}

void CDriverInstance2::ReleaseInterfaces() {
  IUnknown** held[] = {&m_pIKvXPMixer,
                       &m_pIKvMixer,
                       &m_pIKvMiscellaneous,
                       &m_pIKvSPDIF,
                       reinterpret_cast<IUnknown**>(&m_pIKvAudio),
                       reinterpret_cast<IUnknown**>(&m_pIKvDeviceInstance),
                       reinterpret_cast<IUnknown**>(&m_pIKvDeviceCategory),
                       reinterpret_cast<IUnknown**>(&m_pIKvDevice)};
  for (IUnknown** slot : held) {
    if (*slot != nullptr) (*slot)->Release();
    *slot = nullptr;
  }
}

// ---- Held interfaces ---------------------------------------------------------------------------

BOOL CDriverInstance2::KVSUP_W_SetSampleRate(int code) {
  return m_pIKvAudio != nullptr ? Succeeded(m_pIKvAudio->SetSampleRate(code)) : FALSE;
}
BOOL CDriverInstance2::KVSUP_W_GetSampleRate(int* code) {
  return m_pIKvAudio != nullptr ? Succeeded(m_pIKvAudio->GetSampleRate(code)) : FALSE;
}
BOOL CDriverInstance2::KVSUP_W_GetSupportedSampleRates(int* mask) {
  return m_pIKvAudio != nullptr ? Succeeded(m_pIKvAudio->GetSupportedSampleRates(mask)) : FALSE;
}
BOOL CDriverInstance2::KVSUP_W_GetDirectXVersion(char* text) {
  return m_pIKvDevice != nullptr ? Succeeded(m_pIKvDevice->GetDirectXVersion(text)) : FALSE;
}
BOOL CDriverInstance2::KVSUP_W_GetInfoString1(char* text) {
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
  record->size = kDivoDevicePathSize;
  return TRUE;
}
BOOL CDriverInstance2::GetDriverName(char* text) {
  if (m_pIKvDeviceInstance == nullptr) return FALSE;
  const BOOL ok = Succeeded(m_pIKvDeviceInstance->GetDriverName(text));
  KvLogLine("GetDriverName (%s), return(%d) \n", text, ok);
  return ok;
}

// The S/PDIF and miscellaneous interfaces and every feature interface below
// are bound with the SDK's feature-interface declarations; until then the
// device does not offer them to this program and each wrapper answers FALSE.
BOOL CDriverInstance2::KVSUP_W_SetSpdifStatus(int) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_GetSpdifStatus(int*) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_IsSpdifModeSupported(int) { return FALSE; }
BOOL CDriverInstance2::GetDriverRegistryKey(const char*, int*) { return FALSE; }

// ---- Feature interfaces ------------------------------------------------------------------------

BOOL CDriverInstance2::KVSUP_W_SetSpkData(int) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_GetSpkData(int*) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_GetSpkLoudness(int, int*) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_SetSpeakerType(int) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_SetVSpeakerEnable(int) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_GetVSpeakerEnable(int*) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_SetVSpeakerPosition(int, float, float, float) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_GetVSpeakerPosition(int, float*, float*, float*) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_SetVSpeakerListenerPosition(float, float, float) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_GetVSpeakerListenerPosition(float*, float*, float*) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_GetVSpeakerLevel(int, int*) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_SetEnvironmentEnable(int) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_GetEnvironmentEnable(int*) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_SetEnvironmentMode(int) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_GetEnvironmentMode(int*) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_SetEnvironmentSize(int) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_GetEnvironmentSize(int*) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_SetEQEnable(int) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_GetEQEnable(int*) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_SetEQMode(int) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_GetEQMode(int*) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_SetEQBands(const int*) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_GetEQBands(int*) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_SetKaraokeEnable(int) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_GetKaraokeEnable(int*) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_SetKaraokeMicEffectState(int) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_GetKaraokeMicEffectState(int*) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_SetKaraokeMicEffectType(int) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_GetKaraokeMicEffectType(int*) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_SetKaraokeMicEffectLevel(int) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_GetKaraokeMicEffectLevel(int*) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_SetKaraokeMagicVoice(int) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_GetKaraokeMagicVoice(int*) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_SetDolbyHeadphoneEnable(int) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_GetDolbyHeadphoneEnable(int*) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_SetDolbyHeadphoneRoomType(int) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_GetDolbyHeadphoneRoomType(int*) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_SetDolbyVirtualSpeakerEnable(int) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_GetDolbyVirtualSpeakerEnable(int*) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_SetDolbyVirtualSpeakerMode(int) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_GetDolbyVirtualSpeakerMode(int*) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_SetKernLibHeadphoneEnable(int) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_GetKernLibHeadphoneEnable(int*) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_SetKernLibHeadphoneMode(int) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_GetKernLibHeadphoneMode(int*) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_SetKernLibVSpeakerEnable(int) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_GetKernLibVSpeakerEnable(int*) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_SetKernLibVSpeakerMode(int) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_GetKernLibVSpeakerMode(int*) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_SetNeoPCEnable(int) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_GetNeoPCEnable(int*) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_SetNeoPCMode(int) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_GetNeoPCMode(int*) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_SetNeoPCCenterGain(float) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_GetNeoPCCenterGain(float*) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_SetNeoPCParam(int) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_GetNeoPCParam(int*) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_SetPrologic2XState(int) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_GetPrologic2XState(int*) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_SetPrologic2XMode(int) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_GetPrologic2XMode(int*) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_SetPrologic2XData(int, int, int) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_GetPrologic2XData(int*, int*, int*) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_GetFlexBassEnable(int*) { return FALSE; }
BOOL CDriverInstance2::KVSUP_W_GetVoiceExEnable(int*) { return FALSE; }
BOOL CDriverInstance2::SetHifiModeEnable(int) { return FALSE; }
BOOL CDriverInstance2::KV_JackCtrl_GetJackChange(void*, int) { return FALSE; }
