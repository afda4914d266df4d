// CCallbackParameter: a parameter object around a plain function and a
// context, so code that is no parameter object (the USB device model) can
// serve private property ids through the miniport's handler list. Created
// with NewCallbackParameter (declared with the callback type in
// driver/usb/usb_interfaces.h).
#pragma once
#include "driver/core/unknown.h"
#include "driver/usb/usb_interfaces.h"

#define CALLBACK_PARAMETER_TAG 'OPOT'  // "TOPO"

class CCallbackParameter : public IParameterBlock, public CUnknown {
 public:
  DECLARE_STD_UNKNOWN();
  CCallbackParameter(PVOID Context, PPARAMETER_CALLBACK Callback);

  // Set calls the callback with verb 2, Get with verb 1; without a callback both fail.
  STDMETHODIMP_(NTSTATUS) Set(PVOID Buffer, ULONG Size) override;
  STDMETHODIMP_(NTSTATUS) SetValues(PLONG Channel1, PLONG Channel2, ULONG Flags) override;
  STDMETHODIMP_(NTSTATUS) Get(PVOID Buffer, ULONG Size) override;
  STDMETHODIMP_(NTSTATUS) Process(PVOID Buffer, ULONG Size) override;
  STDMETHODIMP_(NTSTATUS) Reset() override;

 private:
  PVOID m_pContext;
  PPARAMETER_CALLBACK m_pfnCallback;
};
