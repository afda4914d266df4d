// CTimerService: one periodic 2 ms kernel timer whose DPC calls the
// registered clients in slot order.
#include "driver/core/timer_service.h"

namespace {
constexpr ULONG kTimerServiceTag = 'EMIT';  // "TIME"

PTIMER_CLIENT_CALLBACK ReadCallback(PTIMER_CLIENT_CALLBACK volatile* slot) {
  return reinterpret_cast<PTIMER_CLIENT_CALLBACK>(
      InterlockedCompareExchangePointer(reinterpret_cast<PVOID volatile*>(slot), nullptr, nullptr));
}

void WriteCallback(PTIMER_CLIENT_CALLBACK volatile* slot, PTIMER_CLIENT_CALLBACK callback) {
  InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(slot), reinterpret_cast<PVOID>(callback));
}
}  // namespace

CTimerService::CTimerService(PUNKNOWN outerUnknown)
    : CUnknown(outerUnknown), m_PeriodMs(TIMER_SERVICE_PERIOD_MS), m_ActiveClients(0) {
  RtlZeroMemory(m_Clients, sizeof(m_Clients));
  KeInitializeDpc(&m_Dpc, TimerDpc, this);
  KeInitializeTimerEx(&m_Timer, NotificationTimer);
  KeInitializeMutex(&m_ClientLock, 0);
  ExSetTimerResolution(TIMER_SERVICE_RESOLUTION, TRUE);
}

CTimerService::~CTimerService() {
  // A client that never removed itself leaves the timer running; either way
  // no DPC may still be in the service once its memory goes.
  KeCancelTimer(&m_Timer);
  KeFlushQueuedDpcs();
  ExSetTimerResolution(0, FALSE);
}

STDMETHODIMP_(NTSTATUS) CTimerService::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (object == nullptr) return STATUS_INVALID_PARAMETER;
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_ITimerClient)) {
    *object = static_cast<ITimerClient*>(this);
    AddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

STDMETHODIMP_(NTSTATUS) CTimerService::AddClient(const TimerClientRecord* Record, PULONG Index) {
  PAGED_CODE();
  if (Record == nullptr || Index == nullptr || Record->Callback == nullptr) return STATUS_INVALID_PARAMETER;
  KeWaitForSingleObject(&m_ClientLock, Executive, KernelMode, FALSE, nullptr);
  NTSTATUS status = STATUS_INVALID_PARAMETER;
  for (ULONG i = 0; i < TIMER_SERVICE_MAX_CLIENTS; ++i) {
    ClientSlot& slot = m_Clients[i];
    if (ReadCallback(&slot.Callback) != nullptr) continue;
    slot.Tag = Record->Tag;
    slot.Context = Record->Context;
    WriteCallback(&slot.Callback, Record->Callback);
    if (InterlockedIncrement(&m_ActiveClients) == 1) {
      LARGE_INTEGER due;
      due.QuadPart = -static_cast<LONGLONG>(m_PeriodMs) * 10000;
      KeSetTimerEx(&m_Timer, due, static_cast<LONG>(m_PeriodMs), &m_Dpc);
    }
    *Index = i;
    status = STATUS_SUCCESS;
    break;
  }
  KeReleaseMutex(&m_ClientLock, FALSE);
  return status;
}

STDMETHODIMP_(NTSTATUS) CTimerService::RemoveClient(ULONG Index) {
  PAGED_CODE();
  if (Index >= TIMER_SERVICE_MAX_CLIENTS) return STATUS_INVALID_PARAMETER;
  KeWaitForSingleObject(&m_ClientLock, Executive, KernelMode, FALSE, nullptr);
  ClientSlot& slot = m_Clients[Index];
  NTSTATUS status = STATUS_INVALID_PARAMETER;
  if (ReadCallback(&slot.Callback) != nullptr) {
    WriteCallback(&slot.Callback, nullptr);
    if (InterlockedDecrement(&m_ActiveClients) == 0) KeCancelTimer(&m_Timer);
    status = STATUS_SUCCESS;
  }
  KeReleaseMutex(&m_ClientLock, FALSE);
  // The DPC may have read the callback just before it was cleared: wait
  // until it is done, so the caller can free what its context points to.
  if (NT_SUCCESS(status)) KeFlushQueuedDpcs();
  return status;
}

void CTimerService::TimerDpc(PKDPC, PVOID Context, PVOID, PVOID) {
  auto* service = static_cast<CTimerService*>(Context);
  for (ClientSlot& slot : service->m_Clients) {
    PTIMER_CLIENT_CALLBACK callback = ReadCallback(&slot.Callback);
    if (callback != nullptr) callback(slot.Context, nullptr, nullptr);
  }
}

NTSTATUS CreateTimerService(PUNKNOWN* Place, PUNKNOWN OuterUnknown) {
  PAGED_CODE();
  if (Place == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  auto* service = new (NonPagedPool, kTimerServiceTag) CTimerService(OuterUnknown);
  if (service == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  NTSTATUS status = service->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<PVOID*>(Place));
  if (!NT_SUCCESS(status)) delete service;
  return status;
}
