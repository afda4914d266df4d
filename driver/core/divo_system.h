// CDivoSystem: the DIVO object at sub-handler place 0 of the private request
// dispatcher. It answers the device-level requests: identify, the time check
// that shows the request comes from the system's own client, and the count
// of the miniports' open streams.
#pragma once
#include "driver/core/sharing_interfaces.h"
#include "driver/core/unknown.h"

#define DIVO_SYSTEM_TAG 'OviD'  // "DivO"

class CDivoSystem : public IPrivateRequestHandler, public CUnknown {
 public:
  DECLARE_STD_UNKNOWN();
  CDivoSystem(PUNKNOWN OuterUnknown, PDEVICE_OBJECT DeviceObject, const GUID& Identity);
  ~CDivoSystem() override;

  NTSTATUS Init(PPRIVATEREQUESTREGISTRY Dispatcher);

  STDMETHODIMP_(NTSTATUS) HandleRequest(PVOID Buffer, ULONG Length) override;
  STDMETHODIMP_(NTSTATUS) Shutdown() override { return STATUS_SUCCESS; }

 private:
  NTSTATUS DivoIdentify(PUCHAR Body);
  NTSTATUS DivoFreshnessCheck(const UCHAR* Body);
  NTSTATUS DivoActivityCount(PUCHAR Body);

  PDEVICE_OBJECT m_pDeviceObject;
  PPRIVATEREQUESTREGISTRY m_pDispatcher;  // referenced
  GUID m_Identity;
  ULONGLONG m_TimeKey;
  bool m_Registered;
};

// The wave miniport's factory; "DivoSys" 0 leaves the place empty.
NTSTATUS CreateDivoSystem(PUNKNOWN* Place, PUNKNOWN OuterUnknown, PDEVICE_OBJECT DeviceObject, PUNKNOWN Dispatcher,
                          const GUID* Identity);
