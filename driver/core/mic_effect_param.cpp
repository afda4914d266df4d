// CMicEffectParam. Property record {selector (bit 31 a query), value}:
// 0 effect switch, 1 mode, 2 echo switch, 3 echo gain, 4 magic-voice mode,
// 5 magic-voice switch; switches take the low byte and are stored as 1 byte.
#include "driver/core/mic_effect_param.h"

#include "driver/core/private_property_set.h"
#include "driver/core/registry_settings.h"
#include "driver/usb/families/usb_control_kinds.h"

namespace {

constexpr ULONG kQueryBit = 0x80000000;
constexpr ULONG kKeyRecordSelect = 22;
constexpr LONG kMicrophoneInput = 4;
constexpr LONGLONG kRegistrationDelay = -20 * 10000LL;  // 20 ms, relative
const WAVEFORMATEX kLoopFormat = {WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};

// The echo environment "MicEchoEnv0".."MicEchoEnv11", each over its default.
const PCWSTR kEnvironmentNames[12] = {u"MicEchoEnv0", u"MicEchoEnv1", u"MicEchoEnv2",  u"MicEchoEnv3",
                                      u"MicEchoEnv4", u"MicEchoEnv5", u"MicEchoEnv6",  u"MicEchoEnv7",
                                      u"MicEchoEnv8", u"MicEchoEnv9", u"MicEchoEnv10", u"MicEchoEnv11"};

}  // namespace

CMicEffectParam::CMicEffectParam(PDEVICE_OBJECT RegistryDevice, IMagicVoice* Component, PCAPTUREMONITOR Loopback,
                                 PUNKNOWN DevicePath)
    : CParameterBlock(RegistryDevice),
      m_pVoiceChanger(Component),
      m_pLoopback(Loopback),
      m_pDevicePath(DevicePath),
      m_MicEchoGain(0),
      m_MicEffectMode(0),
      m_MagicVoiceMode(0),
      m_bEnableMicEffect(0),
      m_bEnableMicEcho(0),
      m_bEnableMagicVoice(0),
      m_bMagicVoiceSupport(0),
      m_bActive(0),
      m_RecordSel(0),
      m_Pending{},
      m_bLoopRunning(FALSE),
      m_pWorkItem(nullptr),
      m_pRegisteringMiniport(nullptr) {
  if (m_pLoopback != nullptr) m_pLoopback->AddRef();
  if (m_pDevicePath != nullptr) m_pDevicePath->AddRef();
}

CMicEffectParam::~CMicEffectParam() {
  StopLoop();
  if (m_pLoopback != nullptr) m_pLoopback->Release();
  if (m_pDevicePath != nullptr) m_pDevicePath->Release();
  if (m_pVoiceChanger != nullptr) m_pVoiceChanger->Release();
}

void CMicEffectParam::Load() {
  ULONG support = 0;
  ReadValue(u"MagicVoiceSupport", &support, sizeof(support));
  m_bMagicVoiceSupport = support != 0 ? 1 : 0;
  ReadValue(u"MicEffectMode", &m_MicEffectMode, sizeof(ULONG));
  if (!m_bMagicVoiceSupport) m_MicEffectMode = 0;
  m_pVoiceChanger->SetPresetMode(m_MicEffectMode);
  ReadValue(u"MagicVoiceMode", &m_MagicVoiceMode, sizeof(ULONG));
  m_pVoiceChanger->SetPreset(m_MagicVoiceMode);
  ReadValue(u"MicEchoGain", &m_MicEchoGain, sizeof(ULONG));
  m_pVoiceChanger->SetEchoLevel(static_cast<LONG>(m_MicEchoGain));
  I3dl2ListenerRecord environment = {-1000, -300, 0.0f, 2.0f, 0.59f, -1219, 0.007f, 441, 0.011f, 20.0f, 100.0f, 5000.0f};
  static_assert(sizeof(environment) == sizeof(kEnvironmentNames) / sizeof(kEnvironmentNames[0]) * 4, "12 fields");
  for (ULONG i = 0; i < 12; ++i) ReadValue(kEnvironmentNames[i], reinterpret_cast<PUCHAR>(&environment) + i * 4, 4);
  m_pVoiceChanger->SetEchoEnvironment(&environment);
  UCHAR value = 0;
  ReadValue(u"EnableMagicVoice", &value, 1);
  m_bEnableMagicVoice = value != 0;
  value = 0;
  ReadValue(u"EnableMicEcho", &value, 1);
  m_bEnableMicEcho = value != 0;
  value = 0;
  ReadValue(u"EnableMicEffect", &value, 1);
  m_bEnableMicEffect = value != 0;
  m_bActive = m_bEnableMicEffect && (m_MicEffectMode == 1 ? m_bEnableMagicVoice : m_bEnableMicEcho);
  m_pVoiceChanger->Enable(m_bActive);
}

void CMicEffectParam::SwitchDevicePath(BOOLEAN On) {
  PMUTEREQUEST path = nullptr;
  if (m_pDevicePath != nullptr &&
      NT_SUCCESS(m_pDevicePath->QueryInterface(IID_IMuteRequest, reinterpret_cast<PVOID*>(&path))) && path != nullptr) {
    path->RequestMute(On);
    path->Release();
  }
}

void CMicEffectParam::StartLoop() {
  if (m_pLoopback == nullptr || !m_bActive || m_RecordSel != kMicrophoneInput || m_bLoopRunning) return;
  WAVEFORMATEX format = kLoopFormat;
  m_pLoopback->Start(&format);
  m_bLoopRunning = TRUE;
  if (m_MicEffectMode <= 1) SwitchDevicePath(m_MicEffectMode == 1);
}

void CMicEffectParam::StopLoop() {
  if (!m_bLoopRunning) return;
  m_pLoopback->Stop();
  m_bLoopRunning = FALSE;
  if (m_MicEffectMode == 1) SwitchDevicePath(FALSE);
}

NTSTATUS CMicEffectParam::Recompute() {
  m_bActive = m_bEnableMicEffect && (m_MicEffectMode == 1 ? m_bEnableMagicVoice : m_bEnableMicEcho);
  const NTSTATUS status = SUCCEEDED(m_pVoiceChanger->Enable(m_bActive)) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
  if (m_pLoopback != nullptr) {
    StopLoop();
    StartLoop();
  }
  return status;
}

STDMETHODIMP_(NTSTATUS) CMicEffectParam::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (object != nullptr && IsEqualGUID(iid, IID_IMicEffectSwitches)) {
    *object = static_cast<IMicEffectSwitches*>(&m_Switches);
    NonDelegatingAddRef();
    return STATUS_SUCCESS;
  }
  return CParameterBlock::NonDelegatingQueryInterface(iid, object);
}

STDMETHODIMP_(void) CMicEffectParam::CSwitches::ReadSwitches(ULONG Switches[4]) {
  Switches[0] = m_Owner->m_bEnableMicEffect;
  Switches[1] = m_Owner->m_MicEffectMode;
  Switches[2] = m_Owner->m_bEnableMicEcho;
  Switches[3] = m_Owner->m_bMagicVoiceSupport ? m_Owner->m_bEnableMagicVoice : 0;
}

STDMETHODIMP_(NTSTATUS) CMicEffectParam::Set(PVOID Buffer, ULONG Size) {
  if (Buffer == nullptr || Size < sizeof(m_Pending)) return STATUS_UNSUCCESSFUL;
  ULONG record[2];
  RtlCopyMemory(record, Buffer, sizeof(record));
  if (record[0] & kQueryBit) {
    RtlCopyMemory(m_Pending, record, sizeof(m_Pending));
    return STATUS_SUCCESS;
  }
  const UCHAR flag = (record[1] & 0xFF) != 0 ? 1 : 0;
  switch (record[0]) {
    case 0:
      m_bEnableMicEffect = flag;
      WriteValue(u"EnableMicEffect", &flag, 1);
      return Recompute();
    case 1:
      // Magic voice needs the device's support: every SET of the mode also
      // adds or drops a request on the device's counted mute of node 13, and
      // a device without the effect would be left muted by repeated SETs.
      if (record[1] == 1 && !m_bMagicVoiceSupport) return STATUS_INVALID_PARAMETER;
      m_MicEffectMode = record[1];
      WriteValue(u"MicEffectMode", &m_MicEffectMode, sizeof(ULONG));
      if (m_MicEffectMode == 1) {
        m_pVoiceChanger->SetPresetMode(1);
        m_pVoiceChanger->SetPreset(m_MagicVoiceMode);
      } else {
        m_pVoiceChanger->SetPresetMode(0);
        m_pVoiceChanger->SetEchoLevel(static_cast<LONG>(m_MicEchoGain));
      }
      SwitchDevicePath(m_MicEffectMode == 1);
      return STATUS_SUCCESS;
    case 2:
      m_bEnableMicEcho = flag;
      WriteValue(u"EnableMicEcho", &flag, 1);
      return Recompute();
    case 3:
      m_MicEchoGain = record[1];
      WriteValue(u"MicEchoGain", &m_MicEchoGain, sizeof(ULONG));
      if (m_MicEffectMode == 0) m_pVoiceChanger->SetEchoLevel(static_cast<LONG>(m_MicEchoGain));
      return STATUS_SUCCESS;
    case 4:
      m_MagicVoiceMode = record[1];
      WriteValue(u"MagicVoiceMode", &m_MagicVoiceMode, sizeof(ULONG));
      if (m_MicEffectMode == 1) m_pVoiceChanger->SetPreset(m_MagicVoiceMode);
      return STATUS_SUCCESS;
    case 5:
      m_bEnableMagicVoice = flag;
      WriteValue(u"EnableMagicVoice", &flag, 1);
      return Recompute();
    default:
      return STATUS_INVALID_PARAMETER;
  }
}

STDMETHODIMP_(NTSTATUS) CMicEffectParam::Get(PVOID Buffer, ULONG Size) {
  if (Buffer == nullptr || Size < sizeof(m_Pending)) return STATUS_UNSUCCESSFUL;
  ULONG pending[2];
  RtlCopyMemory(pending, m_Pending, sizeof(pending));
  if (pending[0] & kQueryBit) {
    pending[0] &= ~kQueryBit;
    RtlCopyMemory(m_Pending, pending, sizeof(pending));
    RtlCopyMemory(Buffer, pending, sizeof(pending));
  }
  ULONG record[2];
  RtlCopyMemory(record, Buffer, sizeof(record));
  switch (record[0]) {
    case 0: record[1] = (record[1] & ~0xFFu) | m_bEnableMicEffect; break;
    case 2: record[1] = (record[1] & ~0xFFu) | m_bEnableMicEcho; break;
    case 1: record[1] = m_MicEffectMode; break;
    case 3: record[1] = m_MicEchoGain; break;
    case 4:
      if (!m_bMagicVoiceSupport) return STATUS_UNSUCCESSFUL;
      record[1] = m_MagicVoiceMode;
      break;
    case 5:
      if (!m_bMagicVoiceSupport) return STATUS_UNSUCCESSFUL;
      record[1] = (record[1] & ~0xFFu) | m_bEnableMagicVoice;
      break;
    default:
      return STATUS_INVALID_PARAMETER;
  }
  RtlCopyMemory(Buffer, record, sizeof(record));
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CMicEffectParam::SetValues(PLONG Left, PLONG, ULONG Key) {
  if (Key == 4 || Key == 26) return STATUS_SUCCESS;
  if (Key != kKeyRecordSelect || Left == nullptr) return STATUS_UNSUCCESSFUL;
  m_RecordSel = *Left;
  if (m_RecordSel == kMicrophoneInput) {
    StartLoop();
  } else {
    StopLoop();
  }
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CMicEffectParam::Process(PVOID Buffer, ULONG Size) {
  if (Buffer == nullptr) return STATUS_INVALID_PARAMETER;
  // The block is 16-bit stereo; the component counts frames.
  const ULONG mix = (m_pLoopback == nullptr || m_MicEffectMode != 0) ? 1 : 0;
  return SUCCEEDED(m_pVoiceChanger->ProcessInterleaved16(static_cast<SHORT*>(Buffer), Size / 4, mix))
             ? STATUS_SUCCESS
             : STATUS_UNSUCCESSFUL;
}

NTSTATUS CMicEffectParam::QueueSelectorRegistration(IMiniportPrivate* Miniport) {
  m_pWorkItem = IoAllocateWorkItem(m_pRegistryDevice);
  if (m_pWorkItem == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  // Both stay alive until the item ran; it is this object's own, not a driver-wide one.
  NonDelegatingAddRef();
  Miniport->AddRef();
  m_pRegisteringMiniport = Miniport;
  IoQueueWorkItem(m_pWorkItem, RegistrationWork, DelayedWorkQueue, this);
  return STATUS_SUCCESS;
}

void CMicEffectParam::RegistrationWork(PDEVICE_OBJECT, PVOID Context) {
  auto* self = static_cast<CMicEffectParam*>(Context);
  LARGE_INTEGER delay;
  delay.QuadPart = kRegistrationDelay;
  KeDelayExecutionThread(KernelMode, FALSE, &delay);
  IMiniportPrivate* miniport = self->m_pRegisteringMiniport;
  miniport->RegisterPropertyHandler(kKeyRecordSelect, static_cast<IParameterBlock*>(self), 0);
  self->m_pRegisteringMiniport = nullptr;
  PIO_WORKITEM item = self->m_pWorkItem;
  self->m_pWorkItem = nullptr;
  IoFreeWorkItem(item);
  miniport->Release();
  self->NonDelegatingRelease();
}

NTSTATUS CreateMicEffectParam(IParameterBlock** Place, PMINIPORTPRIVATE Miniport, PDEVICE_OBJECT Device,
                              PCAPTUREMONITOR Loopback, PUNKNOWN DevicePath) {
  if (Place == nullptr || Miniport == nullptr) return STATUS_INVALID_PARAMETER;
  *Place = nullptr;
  ULONG karaoke = 0;
  RegistryBinaryValue(Device, REGISTRY_OPERATION_READ, &karaoke, sizeof(karaoke), u"KaraokeSupport");
  if (karaoke == 0) return STATUS_NOT_SUPPORTED;
  IEffectsEngine* engine = nullptr;
  IMagicVoice* component = nullptr;
  if (!NT_SUCCESS(Miniport->GetEffectsEngine(&engine)) || engine == nullptr) return STATUS_UNSUCCESSFUL;
  HRESULT hr = engine->CreateMagicVoice(&component);
  if (FAILED(hr) || component == nullptr) return FAILED(hr) ? static_cast<NTSTATUS>(hr) : STATUS_UNSUCCESSFUL;
  auto* object = new (NonPagedPool, MIC_EFFECT_PARAM_TAG) CMicEffectParam(Device, component, Loopback, DevicePath);
  if (object == nullptr) {
    component->Release();
    return STATUS_NOT_SUPPORTED;
  }
  object->Load();
  NTSTATUS status = object->Publish(Place, Miniport, KSPROPERTY_DEVCTRL_MIC_EFFECTS);
  if (!NT_SUCCESS(status)) return status;
  if (Loopback != nullptr) {
    status = object->QueueSelectorRegistration(Miniport);
    if (!NT_SUCCESS(status)) {
      (*Place)->Release();
      *Place = nullptr;
    }
  }
  return status;
}
