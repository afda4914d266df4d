// The non-delegating unknown of aggregatable kernel objects, and the macro
// that gives an object's interfaces the IUnknown methods that forward to its
// outer unknown. The reference-counting base itself belongs to the driver.
#pragma once
#include <wdm.h>
#include <unknwn.h>

// The object's own unknown: reaches the object itself even when it is
// aggregated and its interfaces forward to an outer object.
struct INonDelegatingUnknown {
  virtual NTSTATUS STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, PVOID* object) = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;

 protected:
  ~INonDelegatingUnknown() = default;
};
typedef INonDelegatingUnknown* PNONDELEGATINGUNKNOWN;

// In a class derived from the driver's base (which supplies GetOuterUnknown):
// declares the non-delegating QueryInterface and forwards every interface's
// IUnknown methods to the outer unknown.
#define DECLARE_STD_UNKNOWN()                                                                   \
  STDMETHODIMP_(NTSTATUS) NonDelegatingQueryInterface(REFIID iid, PVOID* object) override;     \
  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID iid, PVOID* object) override {                 \
    return GetOuterUnknown()->QueryInterface(iid, object);                                     \
  }                                                                                             \
  STDMETHODIMP_(ULONG) AddRef() override { return GetOuterUnknown()->AddRef(); }                \
  STDMETHODIMP_(ULONG) Release() override { return GetOuterUnknown()->Release(); }
