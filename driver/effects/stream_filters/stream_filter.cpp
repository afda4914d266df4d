// CStreamFilter: identity, reference counting and the not-implemented
// defaults shared by the stream filters.
#include "driver/effects/stream_filters/stream_filter.h"

STDMETHODIMP_(NTSTATUS) CStreamFilter::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (object == nullptr) return STATUS_INVALID_PARAMETER;
  // A filter's IUnknown is its IParameterBlock: hosts keep one pointer for both.
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IParameterBlock)) {
    *object = static_cast<IParameterBlock*>(this);
    AddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

STDMETHODIMP_(NTSTATUS) CStreamFilter::Set(PVOID, ULONG) { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CStreamFilter::SetValues(PLONG, PLONG, ULONG) { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CStreamFilter::Get(PVOID, ULONG) { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CStreamFilter::Process(PVOID, ULONG) { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CStreamFilter::Reset() { return STATUS_NOT_IMPLEMENTED; }

NTSTATUS CStreamFilter::QueryNewFilter(CStreamFilter* Filter, IParameterBlock** Out) {
  if (Out == nullptr) {
    delete Filter;
    return STATUS_INVALID_PARAMETER;
  }
  *Out = nullptr;
  NTSTATUS status = Filter->NonDelegatingQueryInterface(IID_IParameterBlock, reinterpret_cast<PVOID*>(Out));
  if (!NT_SUCCESS(status)) delete Filter;
  return status;
}
