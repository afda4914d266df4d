// Service groups: a request on the group services every member, now or after
// a delay on the clock.
#include <pcsim/portcls.h>

#include <vector>

#include "portcls_internal.h"

namespace pcsim::detail {
namespace {

class CServiceGroup : public IServiceGroup, public CPcObject {
 public:
  CServiceGroup() {
    KeInitializeSpinLock(&m_Lock);
    KeInitializeTimer(&m_Timer);
    KeInitializeDpc(&m_Dpc, DelayedServiceDpc, this);
  }

  ~CServiceGroup() override {
    if (m_DelayedServiceUsed) {
      KeCancelTimer(&m_Timer);
      KeFlushQueuedDpcs();
    }
    for (PSERVICESINK member : m_Members) member->Release();
  }

  STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID iid, PVOID* object) override {
    if (object == nullptr) return STATUS_INVALID_PARAMETER;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IServiceSink) ||
        IsEqualGUID(iid, IID_IServiceGroup)) {
      *object = static_cast<IServiceGroup*>(this);
      AddRef();
      return STATUS_SUCCESS;
    }
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  PCSIM_IMPLEMENT_REFCOUNT

  // Members are serviced under the group's lock, so a member being removed
  // waits until a service in progress is over.
  STDMETHODIMP_(void) RequestService() override {
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    for (PSERVICESINK member : m_Members) member->RequestService();
    KeReleaseSpinLock(&m_Lock, irql);
  }

  STDMETHODIMP_(NTSTATUS) AddMember(PSERVICESINK ServiceSink) override {
    if (ServiceSink == nullptr) return STATUS_INVALID_PARAMETER;
    ServiceSink->AddRef();
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    m_Members.push_back(ServiceSink);
    KeReleaseSpinLock(&m_Lock, irql);
    return STATUS_SUCCESS;
  }

  STDMETHODIMP_(void) RemoveMember(PSERVICESINK ServiceSink) override {
    bool found = false;
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    for (auto it = m_Members.begin(); it != m_Members.end(); ++it) {
      if (*it == ServiceSink) {
        m_Members.erase(it);
        found = true;
        break;
      }
    }
    KeReleaseSpinLock(&m_Lock, irql);
    if (found) ServiceSink->Release();
  }

  STDMETHODIMP_(void) SupportDelayedService() override {}

  // Negative delays are relative, in 100 ns, as a kernel timer's due time.
  STDMETHODIMP_(void) RequestDelayedService(ULONGLONG ullDelay) override {
    LARGE_INTEGER due;
    due.QuadPart = static_cast<LONGLONG>(ullDelay);
    m_DelayedServiceUsed = true;
    KeSetTimer(&m_Timer, due, &m_Dpc);
  }

  STDMETHODIMP_(void) CancelDelayedService() override { KeCancelTimer(&m_Timer); }

 private:
  static void DelayedServiceDpc(PKDPC, PVOID context, PVOID, PVOID) {
    static_cast<CServiceGroup*>(context)->RequestService();
  }

  KSPIN_LOCK m_Lock;
  std::vector<PSERVICESINK> m_Members;
  KTIMER m_Timer;
  KDPC m_Dpc;
  bool m_DelayedServiceUsed = false;
};

}  // namespace
}  // namespace pcsim::detail

NTSTATUS PcNewServiceGroup(PSERVICEGROUP* OutServiceGroup, PUNKNOWN) {
  if (OutServiceGroup == nullptr) return STATUS_INVALID_PARAMETER;
  *OutServiceGroup = nullptr;
  NTSTATUS status = pcsim::detail::InjectedFault("PcNewServiceGroup");
  if (!NT_SUCCESS(status)) return status;
  *OutServiceGroup = new pcsim::detail::CServiceGroup;
  return STATUS_SUCCESS;
}
