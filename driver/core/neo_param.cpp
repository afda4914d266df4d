// CNeoParam: record {enable, mode, gain, preset}, defaults {0, 1, 0.5, 7}.
#include "driver/core/neo_param.h"

#include "driver/core/private_property_set.h"

CNeoParam::CNeoParam(PDEVICE_OBJECT RegistryDevice, IEngineFilterBankUpmixer* Engine)
    : CParameterBlock(RegistryDevice), m_pEngine(Engine), m_Record{0, 1, 0.5f, 7} {}

CNeoParam::~CNeoParam() {
  if (m_pEngine != nullptr) m_pEngine->Release();
}

void CNeoParam::Load() {
  if (m_pEngine == nullptr) return;
  ReadValue(u"NeoParam", &m_Record, sizeof(m_Record));
  m_pEngine->SetParams(&m_Record);
}

STDMETHODIMP_(NTSTATUS) CNeoParam::Set(PVOID Buffer, ULONG Size) {
  if (Buffer == nullptr || Size < sizeof(m_Record) || m_pEngine == nullptr) return STATUS_UNSUCCESSFUL;
  FilterBankUpmixerRecord record;
  RtlCopyMemory(&record, Buffer, sizeof(record));
  if (FAILED(m_pEngine->SetParams(&record))) return STATUS_UNSUCCESSFUL;
  m_Record = record;
  WriteValue(u"NeoParam", &m_Record, sizeof(m_Record));
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CNeoParam::Get(PVOID Buffer, ULONG Size) {
  if (Buffer == nullptr || Size < sizeof(m_Record)) return STATUS_UNSUCCESSFUL;
  RtlCopyMemory(Buffer, &m_Record, sizeof(m_Record));
  return STATUS_SUCCESS;
}

NTSTATUS CreateNeoParam(IParameterBlock** Place, PMINIPORTPRIVATE Miniport, PDEVICE_OBJECT Device) {
  if (Place == nullptr || Miniport == nullptr) return STATUS_INVALID_PARAMETER;
  *Place = nullptr;
  IEffectsEngine* engine = nullptr;
  IEngineFilterBankUpmixer* upmixer = nullptr;
  if (NT_SUCCESS(Miniport->GetEffectsEngine(&engine)) && engine != nullptr &&
      FAILED(engine->QueryInterface(IID_IEngineFilterBankUpmixer, reinterpret_cast<void**>(&upmixer)))) {
    upmixer = nullptr;
  }
  auto* object = new (NonPagedPool, NEO_PARAM_TAG) CNeoParam(Device, upmixer);
  if (object == nullptr) {
    if (upmixer != nullptr) upmixer->Release();
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  object->Load();
  return object->Publish(Place, Miniport, KSPROPERTY_DEVCTRL_NEO_PARAMS);
}
