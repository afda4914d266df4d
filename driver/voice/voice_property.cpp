// The voice processor's property objects and their creators.
#include "driver/voice/voice_property.h"

#include "driver/core/registry_settings.h"

CVoiceProperty::CVoiceProperty(PDEVICE_OBJECT deviceObject, CVoiceProcessor* processor, PCWSTR valueName, ULONG size)
    : CUnknown(nullptr),
      m_pDeviceObject(deviceObject),
      m_pProcessor(processor),
      m_ValueName(valueName),
      m_Size(size <= kMaxValueSize ? size : kMaxValueSize),
      m_Value{} {}

STDMETHODIMP_(NTSTATUS) CVoiceProperty::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (object == nullptr) return STATUS_INVALID_PARAMETER;
  if (IsEqualGUID(iid, IID_IParameterBlock)) {
    *object = static_cast<IParameterBlock*>(this);
    AddRef();
    return STATUS_SUCCESS;
  }
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

ULONG CVoiceProperty::Word(int index) const {
  ULONG word = 0;
  RtlCopyMemory(&word, m_Value + 4 * index, sizeof(word));
  return word;
}

void CVoiceProperty::Load() {
  RtlZeroMemory(m_Value, sizeof(m_Value));
  if (m_pDeviceObject != nullptr) {
    // A stored value of another size is refused by the read or only partly
    // copied; either way the rest stays 0.
    RegistryBinaryValue(m_pDeviceObject, REGISTRY_OPERATION_READ, m_Value, m_Size, m_ValueName);
  }
  Forward();
}

STDMETHODIMP_(NTSTATUS) CVoiceProperty::Set(PVOID Buffer, ULONG Size) {
  if (Size != m_Size) return STATUS_UNSUCCESSFUL;
  if (Buffer == nullptr) return STATUS_INVALID_PARAMETER;
  RtlCopyMemory(m_Value, Buffer, m_Size);
  // A failed write only loses the value across restarts.
  if (m_pDeviceObject != nullptr) {
    RegistryBinaryValue(m_pDeviceObject, REGISTRY_OPERATION_WRITE, m_Value, m_Size, m_ValueName);
  }
  Forward();
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CVoiceProperty::Get(PVOID Buffer, ULONG Size) {
  if (Size != m_Size) return STATUS_UNSUCCESSFUL;
  if (Buffer == nullptr) return STATUS_INVALID_PARAMETER;
  RtlCopyMemory(Buffer, m_Value, m_Size);
  return STATUS_SUCCESS;
}

namespace {

template <typename T>
NTSTATUS CreateVoiceProperty(IParameterBlock** place, IMiniportPrivate* miniport, PDEVICE_OBJECT deviceObject,
                             IParameterBlock* processor, ULONG id) {
  if (place == nullptr) return STATUS_INVALID_PARAMETER;
  *place = nullptr;
  if (processor == nullptr) return STATUS_INVALID_PARAMETER;
  auto* object = new (NonPagedPool, kVoicePoolTag) T(deviceObject, static_cast<CVoiceProcessor*>(processor));
  if (object == nullptr) return STATUS_NOT_SUPPORTED;
  object->Load();
  NTSTATUS status = object->NonDelegatingQueryInterface(IID_IParameterBlock, reinterpret_cast<PVOID*>(place));
  if (!NT_SUCCESS(status)) {
    delete object;
    *place = nullptr;
    return status;
  }
  if (miniport != nullptr) miniport->RegisterPropertyHandler(id, *place, 1);
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS CreateMicArrayProp(IParameterBlock** place, IMiniportPrivate* miniport, PDEVICE_OBJECT deviceObject,
                            IParameterBlock* processor) {
  return CreateVoiceProperty<CMicArrayProp>(place, miniport, deviceObject, processor, KSPROPERTY_DEVCTRL_MIC_ARRAY);
}

NTSTATUS CreateNoiseReductionProp(IParameterBlock** place, IMiniportPrivate* miniport, PDEVICE_OBJECT deviceObject,
                                  IParameterBlock* processor) {
  return CreateVoiceProperty<CNoiseReductionProp>(place, miniport, deviceObject, processor,
                                                  KSPROPERTY_DEVCTRL_NOISE_REDUCTION);
}

NTSTATUS CreateAecProp(IParameterBlock** place, IMiniportPrivate* miniport, PDEVICE_OBJECT deviceObject,
                       IParameterBlock* processor) {
  return CreateVoiceProperty<CAecProp>(place, miniport, deviceObject, processor, KSPROPERTY_DEVCTRL_AEC);
}
