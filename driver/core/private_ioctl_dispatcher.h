// CPrivateIoctlDispatcher: serves private control code 0x22208C. It checks the
// 24-byte request header and hands the whole buffer to the sub-handler in the
// place the header names (the DIVO object, the hook-support objects).
#pragma once
#include "driver/core/adapter_extension.h"
#include "driver/core/sharing_interfaces.h"
#include "driver/core/unknown.h"

#define PRIVATE_IOCTL_DISPATCHER_TAG 'IsiO'  // "OisI"

class CPrivateIoctlDispatcher : public IPrivateRequestRegistry, public IPrivateRequestHandler, public CUnknown {
 public:
  DECLARE_STD_UNKNOWN();
  CPrivateIoctlDispatcher(PUNKNOWN OuterUnknown, AdapterExtension* Extension);
  ~CPrivateIoctlDispatcher() override;

  STDMETHODIMP_(NTSTATUS) Register(ULONG Index, IPrivateRequestHandler* Handler) override;
  STDMETHODIMP_(NTSTATUS) HandleRequest(PVOID Buffer, ULONG Length) override;
  STDMETHODIMP_(NTSTATUS) Shutdown() override;

 private:
  AdapterExtension* m_pExtension;
  IPrivateRequestHandler* m_Places[PRIVATE_REQUEST_PLACES];
  KSPIN_LOCK m_PlaceLock;  // a request takes its reference while the place cannot change
  // Run-down of each place: the requests inside its handler, and an event
  // that is set while there are none. Emptying a place waits for them, so
  // once a handler has left its place no request is inside it.
  ULONG m_Inside[PRIVATE_REQUEST_PLACES];
  KEVENT m_Idle[PRIVATE_REQUEST_PLACES];
};

// The wave miniport's factory: the dispatcher's IUnknown in *Place; it writes
// its request interface into the device's extension.
NTSTATUS CreatePrivateIoctlDispatcher(PUNKNOWN* Place, PUNKNOWN OuterUnknown, PDEVICE_OBJECT DeviceObject);
