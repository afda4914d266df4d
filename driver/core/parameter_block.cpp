// CParameterBlock: the registry access and the publication every
// registry-backed parameter object shares.
#include "driver/core/parameter_block.h"

#include "driver/core/registry_settings.h"

STDMETHODIMP_(NTSTATUS) CParameterBlock::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (object == nullptr) return STATUS_INVALID_PARAMETER;
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IParameterBlock)) {
    *object = static_cast<IParameterBlock*>(this);
    NonDelegatingAddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

NTSTATUS CParameterBlock::ReadValue(PCWSTR Name, PVOID Data, ULONG Size) {
  return RegistryBinaryValue(m_pRegistryDevice, REGISTRY_OPERATION_READ, Data, Size, Name);
}

NTSTATUS CParameterBlock::WriteValue(PCWSTR Name, const void* Data, ULONG Size) {
  return RegistryBinaryValue(m_pRegistryDevice, REGISTRY_OPERATION_WRITE, const_cast<PVOID>(Data), Size, Name);
}

NTSTATUS CParameterBlock::Publish(IParameterBlock** Place, IMiniportPrivate* Miniport, ULONG Id) {
  IParameterBlock* self = nullptr;
  NTSTATUS status = NonDelegatingQueryInterface(IID_IParameterBlock, reinterpret_cast<PVOID*>(&self));
  if (!NT_SUCCESS(status)) return status;
  status = Miniport->RegisterPropertyHandler(Id, self, 1);
  if (!NT_SUCCESS(status)) {
    self->Release();
    return status;
  }
  *Place = self;
  return STATUS_SUCCESS;
}
