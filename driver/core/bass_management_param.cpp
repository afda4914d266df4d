// CBassManagementParam. Selectors name speakers L, R, C, LFE (never
// accepted), Ls, Rs, Lb, Rb; 8 names the whole group. An engine refusal is
// reported and leaves the held value, the registry and the engine as they were.
#include "driver/core/bass_management_param.h"

#include "driver/core/private_property_set.h"

namespace {

constexpr ULONG kQueryBit = 0x80000000;
constexpr ULONG kGroupSelector = 8;
constexpr LONG kNoSpeaker = -1;
// The engine's speaker index of a selector: its planes are L, R, Ls, Rs, C, LFE, Lb, Rb.
constexpr LONG kEngineSpeaker[8] = {0, 1, 4, kNoSpeaker, 2, 3, 6, 7};

FLOAT AsFloat(ULONG bits) {
  FLOAT f;
  RtlCopyMemory(&f, &bits, sizeof(f));
  return f;
}

}  // namespace

CBassManagementParam::CBassManagementParam(PDEVICE_OBJECT RegistryDevice, IEngineBassManagement* Engine)
    : CParameterBlock(RegistryDevice),
      m_pEngine(Engine),
      m_Mode(1),
      m_Crossover(100),
      m_BassGain(0),
      m_SpeakerSize(0),
      m_Compensation(0),
      m_CenterDelay(5),
      m_SurroundDelay(15),
      m_BackDelay(15),
      m_Pending{} {}

CBassManagementParam::~CBassManagementParam() {
  if (m_pEngine != nullptr) m_pEngine->Release();
}

void CBassManagementParam::Load() {
  if (m_pEngine == nullptr) return;
  ReadValue(u"BassManagement", &m_Mode, sizeof(ULONG));
  m_pEngine->SetEnable(m_Mode, 0);
  ReadValue(u"BassCornerFrequency", &m_Crossover, sizeof(ULONG));
  m_pEngine->SetCrossover(static_cast<LONG>(m_Crossover));
  ReadValue(u"SMBassGain", &m_BassGain, sizeof(ULONG));
  m_pEngine->SetBassGain(AsFloat(m_BassGain));
  ReadValue(u"SpeakerSize", &m_SpeakerSize, sizeof(ULONG));
  for (ULONG selector = 0; selector < 8; ++selector) {
    if (kEngineSpeaker[selector] == kNoSpeaker) continue;
    m_pEngine->SetSpeakerSize(static_cast<ULONG>(kEngineSpeaker[selector]), (m_SpeakerSize >> selector) & 1);
  }
  ReadValue(u"SpeakerCompensation", &m_Compensation, sizeof(ULONG));
  m_pEngine->SetCompensation(static_cast<LONG>(m_Compensation));
  ReadValue(u"CenterDelay", &m_CenterDelay, sizeof(ULONG));
  ReadValue(u"LsRsDelay", &m_SurroundDelay, sizeof(ULONG));
  ReadValue(u"LbRbDelay", &m_BackDelay, sizeof(ULONG));
  m_pEngine->SetDelays(static_cast<LONG>(m_CenterDelay), static_cast<LONG>(m_SurroundDelay),
                       static_cast<LONG>(m_BackDelay));
}

NTSTATUS CBassManagementParam::SetSizesAndMode(const BassManagementRequest& r) {
  const ULONG selector = static_cast<ULONG>(r.Selector);
  if (selector < 8 && kEngineSpeaker[selector] != kNoSpeaker) {
    if (FAILED(m_pEngine->SetSpeakerSize(static_cast<ULONG>(kEngineSpeaker[selector]), r.Value != 0 ? 1 : 0))) {
      return STATUS_UNSUCCESSFUL;
    }
    if (r.Value != 0) {
      m_SpeakerSize |= 1u << selector;
    } else {
      m_SpeakerSize &= ~(1u << selector);
    }
    WriteValue(u"SpeakerSize", &m_SpeakerSize, sizeof(ULONG));
    return STATUS_SUCCESS;
  }
  if (selector != kGroupSelector) return STATUS_INVALID_PARAMETER;
  // Mode and crossover each stick only when the engine took them; the
  // request reports a refusal of either.
  NTSTATUS status = STATUS_SUCCESS;
  if (SUCCEEDED(m_pEngine->SetEnable(r.Value, 0))) {
    m_Mode = r.Value;
    WriteValue(u"BassManagement", &m_Mode, sizeof(ULONG));
  } else {
    status = STATUS_UNSUCCESSFUL;
  }
  if (SUCCEEDED(m_pEngine->SetCrossover(static_cast<LONG>(r.Value2)))) {
    m_Crossover = r.Value2;
    WriteValue(u"BassCornerFrequency", &m_Crossover, sizeof(ULONG));
  } else {
    status = STATUS_UNSUCCESSFUL;
  }
  return status;
}

NTSTATUS CBassManagementParam::SetDelays(const BassManagementRequest& r) {
  const ULONG selector = static_cast<ULONG>(r.Selector);
  if (selector == kGroupSelector) {
    if (FAILED(m_pEngine->SetCompensation(static_cast<LONG>(r.Value)))) return STATUS_UNSUCCESSFUL;
    m_Compensation = r.Value;
    WriteValue(u"SpeakerCompensation", &m_Compensation, sizeof(ULONG));
    return STATUS_SUCCESS;
  }
  ULONG centre = m_CenterDelay, surround = m_SurroundDelay, back = m_BackDelay;
  if (selector == 2) {
    centre = r.Value;
  } else if (selector == 4 || selector == 5) {
    surround = r.Value;
  } else if (selector == 6 || selector == 7) {
    back = r.Value;
  } else {
    return STATUS_INVALID_PARAMETER;
  }
  // The held delays change only with the engine.
  if (FAILED(m_pEngine->SetDelays(static_cast<LONG>(centre), static_cast<LONG>(surround), static_cast<LONG>(back)))) {
    return STATUS_UNSUCCESSFUL;
  }
  m_CenterDelay = centre;
  m_SurroundDelay = surround;
  m_BackDelay = back;
  WriteValue(u"CenterDelay", &m_CenterDelay, sizeof(ULONG));
  WriteValue(u"LsRsDelay", &m_SurroundDelay, sizeof(ULONG));
  WriteValue(u"LbRbDelay", &m_BackDelay, sizeof(ULONG));
  return STATUS_SUCCESS;
}

NTSTATUS CBassManagementParam::SetBassGain(const BassManagementRequest& r) {
  if (FAILED(m_pEngine->SetBassGain(AsFloat(r.Value)))) return STATUS_UNSUCCESSFUL;
  m_BassGain = r.Value;
  WriteValue(u"SMBassGain", &m_BassGain, sizeof(ULONG));
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CBassManagementParam::Set(PVOID Buffer, ULONG Size) {
  if (Buffer == nullptr || Size < sizeof(BassManagementRequest)) return STATUS_UNSUCCESSFUL;
  BassManagementRequest r;
  RtlCopyMemory(&r, Buffer, sizeof(r));
  if (static_cast<ULONG>(r.Selector) & kQueryBit) {
    m_Pending = r;
    return STATUS_SUCCESS;
  }
  if (m_pEngine == nullptr) return STATUS_UNSUCCESSFUL;
  switch (r.Kind) {
    case 0: return SetSizesAndMode(r);
    case 1: return SetDelays(r);
    case 2: return SetBassGain(r);
    default: return STATUS_INVALID_PARAMETER;
  }
}

STDMETHODIMP_(NTSTATUS) CBassManagementParam::Get(PVOID Buffer, ULONG Size) {
  if (Buffer == nullptr || Size < sizeof(BassManagementRequest)) return STATUS_UNSUCCESSFUL;
  if (!(static_cast<ULONG>(m_Pending.Selector) & kQueryBit)) return STATUS_UNSUCCESSFUL;
  m_Pending.Selector = static_cast<LONG>(static_cast<ULONG>(m_Pending.Selector) & ~kQueryBit);
  BassManagementRequest& r = m_Pending;
  const ULONG selector = static_cast<ULONG>(r.Selector);
  switch (r.Kind) {
    case 0:
      if (selector < 8 && kEngineSpeaker[selector] != kNoSpeaker) {
        r.Value = (m_SpeakerSize >> selector) & 1;
      } else if (selector == kGroupSelector) {
        r.Value = m_Mode;
        r.Value2 = m_Crossover;
      } else {
        return STATUS_INVALID_PARAMETER;
      }
      break;
    case 1:
      if (selector == 2) {
        r.Value = m_CenterDelay;
      } else if (selector == 4 || selector == 5) {
        r.Value = m_SurroundDelay;
      } else if (selector == 6 || selector == 7) {
        r.Value = m_BackDelay;
      } else if (selector == kGroupSelector) {
        r.Value = m_Compensation;
      } else {
        return STATUS_INVALID_PARAMETER;
      }
      break;
    case 2:
      r.Value = m_BassGain;
      break;
    default:
      return STATUS_UNSUCCESSFUL;
  }
  RtlCopyMemory(Buffer, &r, sizeof(r));
  return STATUS_SUCCESS;
}

NTSTATUS CreateBassManagementParam(IParameterBlock** Place, PMINIPORTPRIVATE Miniport, PDEVICE_OBJECT Device) {
  if (Place == nullptr || Miniport == nullptr) return STATUS_INVALID_PARAMETER;
  *Place = nullptr;
  IEffectsEngine* engine = nullptr;
  IEngineBassManagement* bass = nullptr;
  if (NT_SUCCESS(Miniport->GetEffectsEngine(&engine)) && engine != nullptr &&
      FAILED(engine->QueryInterface(IID_IEngineBassManagement, reinterpret_cast<void**>(&bass)))) {
    bass = nullptr;
  }
  auto* object = new (NonPagedPool, BASS_MANAGEMENT_PARAM_TAG) CBassManagementParam(Device, bass);
  if (object == nullptr) {
    if (bass != nullptr) bass->Release();
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  object->Load();
  return object->Publish(Place, Miniport, KSPROPERTY_DEVCTRL_BASS_SPEAKER);
}
