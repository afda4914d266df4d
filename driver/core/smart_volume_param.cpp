// CSmartVolumeParam: one word; a SET of the value already held is refused.
#include "driver/core/smart_volume_param.h"

#include "driver/core/private_property_set.h"

CSmartVolumeParam::CSmartVolumeParam(PDEVICE_OBJECT RegistryDevice, IEngineOutputLevel* Engine)
    : CParameterBlock(RegistryDevice), m_pEngine(Engine), m_Mode(0) {}

CSmartVolumeParam::~CSmartVolumeParam() {
  if (m_pEngine != nullptr) m_pEngine->Release();
}

void CSmartVolumeParam::Load() {
  if (m_pEngine == nullptr) return;
  ReadValue(u"SmartVolumeParams", &m_Mode, sizeof(m_Mode));
  m_pEngine->SetSmartMode(m_Mode);
}

STDMETHODIMP_(NTSTATUS) CSmartVolumeParam::Set(PVOID Buffer, ULONG Size) {
  if (Buffer == nullptr || Size < sizeof(LONG) || m_pEngine == nullptr) return STATUS_UNSUCCESSFUL;
  LONG mode = 0;
  RtlCopyMemory(&mode, Buffer, sizeof(mode));
  if (mode == m_Mode) return STATUS_UNSUCCESSFUL;
  if (FAILED(m_pEngine->SetSmartMode(mode))) return STATUS_UNSUCCESSFUL;
  m_Mode = mode;
  WriteValue(u"SmartVolumeParams", &m_Mode, sizeof(m_Mode));
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CSmartVolumeParam::Get(PVOID Buffer, ULONG Size) {
  if (Buffer == nullptr || Size < sizeof(LONG)) return STATUS_UNSUCCESSFUL;
  RtlCopyMemory(Buffer, &m_Mode, sizeof(m_Mode));
  return STATUS_SUCCESS;
}

NTSTATUS CreateSmartVolumeParam(IParameterBlock** Place, PMINIPORTPRIVATE Miniport, PDEVICE_OBJECT Device) {
  if (Place == nullptr || Miniport == nullptr) return STATUS_INVALID_PARAMETER;
  *Place = nullptr;
  IEffectsEngine* engine = nullptr;
  IEngineOutputLevel* level = nullptr;
  if (NT_SUCCESS(Miniport->GetEffectsEngine(&engine)) && engine != nullptr &&
      FAILED(engine->QueryInterface(IID_IEngineOutputLevel, reinterpret_cast<void**>(&level)))) {
    level = nullptr;
  }
  auto* object = new (NonPagedPool, SMART_VOLUME_PARAM_TAG) CSmartVolumeParam(Device, level);
  if (object == nullptr) {
    if (level != nullptr) level->Release();
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  object->Load();
  return object->Publish(Place, Miniport, KSPROPERTY_DEVCTRL_SMART_VOLUME);
}
