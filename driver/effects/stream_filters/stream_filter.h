// CStreamFilter: the object base of the stream filters that the driver core's
// stream hosts place in their PCM streams (sample-rate converter, volume with
// peak meter, DC blocker): the IParameterBlock interface first, then the
// driver's CUnknown base. Operations a filter lacks answer STATUS_NOT_IMPLEMENTED.
#pragma once
#include <stdunk.h>

#include "driver/core/parameter_block.h"
#include "driver/core/unknown.h"

class CStreamFilter : public IParameterBlock, public CUnknown {
 public:
  DECLARE_STD_UNKNOWN();

  STDMETHODIMP_(NTSTATUS) Set(PVOID Buffer, ULONG Size) override;
  STDMETHODIMP_(NTSTATUS) SetValues(PLONG Channel1, PLONG Channel2, ULONG Flags) override;
  STDMETHODIMP_(NTSTATUS) Get(PVOID Buffer, ULONG Size) override;
  STDMETHODIMP_(NTSTATUS) Process(PVOID Buffer, ULONG Frames) override;
  STDMETHODIMP_(NTSTATUS) Reset() override;

 protected:
  explicit CStreamFilter(PUNKNOWN OuterUnknown) : CUnknown(OuterUnknown) {}

  // The tail of every Create: hands out the filter's IParameterBlock with one
  // reference, or destroys the filter and returns the failure.
  static NTSTATUS QueryNewFilter(CStreamFilter* Filter, IParameterBlock** Out);
};
