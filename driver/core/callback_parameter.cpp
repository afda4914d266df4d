// CCallbackParameter and its creation function.
#include "driver/core/callback_parameter.h"

CCallbackParameter::CCallbackParameter(PVOID Context, PPARAMETER_CALLBACK Callback)
    : CUnknown(nullptr), m_pContext(Context), m_pfnCallback(Callback) {}

STDMETHODIMP_(NTSTATUS) CCallbackParameter::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (object == nullptr) return STATUS_INVALID_PARAMETER;
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IParameterBlock)) {
    *object = static_cast<IParameterBlock*>(this);
    NonDelegatingAddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

STDMETHODIMP_(NTSTATUS) CCallbackParameter::Set(PVOID Buffer, ULONG Size) {
  if (m_pfnCallback == nullptr) return STATUS_UNSUCCESSFUL;
  return m_pfnCallback(PARAMETER_VERB_SET, Buffer, Size, m_pContext);
}

STDMETHODIMP_(NTSTATUS) CCallbackParameter::Get(PVOID Buffer, ULONG Size) {
  if (m_pfnCallback == nullptr) return STATUS_UNSUCCESSFUL;
  return m_pfnCallback(PARAMETER_VERB_GET, Buffer, Size, m_pContext);
}

STDMETHODIMP_(NTSTATUS) CCallbackParameter::SetValues(PLONG, PLONG, ULONG) { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CCallbackParameter::Process(PVOID, ULONG) { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CCallbackParameter::Reset() { return STATUS_NOT_IMPLEMENTED; }

IParameterBlock* NewCallbackParameter(PVOID Context, PPARAMETER_CALLBACK Callback) {
  auto* object = new (NonPagedPool, CALLBACK_PARAMETER_TAG) CCallbackParameter(Context, Callback);
  if (object == nullptr) return nullptr;
  IParameterBlock* parameter = nullptr;
  if (!NT_SUCCESS(object->NonDelegatingQueryInterface(IID_IParameterBlock, reinterpret_cast<PVOID*>(&parameter)))) {
    delete object;
    return nullptr;
  }
  return parameter;
}
