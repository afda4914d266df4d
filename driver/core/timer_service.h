// CTimerService: the 2 ms periodic timer that drives the render side. One
// kernel timer with a DPC calls up to six registered clients; the render
// processing host registers itself while its pin runs.
#pragma once
#include <wdm.h>

#include "driver/core/unknown.h"

DEFINE_GUID(IID_ITimerClient, 0x95461F6F, 0xC2EB, 0x49AB, 0xA5, 0x4A, 0xED, 0x15, 0xB4, 0x6A, 0x66, 0x83);

#define TIMER_SERVICE_PERIOD_MS 2
#define TIMER_SERVICE_MAX_CLIENTS 6
// 2 ms in the 100 ns units of ExSetTimerResolution.
#define TIMER_SERVICE_RESOLUTION 20000
// The tag the render host passes; the service stores it and does not use it.
#define TIMER_CLIENT_TAG_NONE ((ULONG_PTR)-1)

// Called at DISPATCH_LEVEL from the timer's DPC as Callback(Context, 0, 0).
typedef void (*PTIMER_CLIENT_CALLBACK)(PVOID Context, PVOID Argument1, PVOID Argument2);

// What a client registers: three 64-bit words, copied by the service.
struct TimerClientRecord {
  ULONG_PTR Tag;
  PVOID Context;
  PTIMER_CLIENT_CALLBACK Callback;
};
static_assert(sizeof(TimerClientRecord) == 24, "a timer client record is three 64-bit words");

struct ITimerClient : public IUnknown {
  // Takes the first free slot (0 to 5) and starts the timer for the first
  // client. A full table: STATUS_INVALID_PARAMETER.
  STDMETHOD_(NTSTATUS, AddClient)(const TimerClientRecord* Record, PULONG Index) PURE;
  // Frees the slot and stops the timer after the last client. Returns only
  // when no callback of the service is running, so the client may go away.
  STDMETHOD_(NTSTATUS, RemoveClient)(ULONG Index) PURE;
};
typedef ITimerClient* PTIMERCLIENT;

class CTimerService : public ITimerClient, public CUnknown {
 public:
  explicit CTimerService(PUNKNOWN outerUnknown);
  ~CTimerService() override;

  DECLARE_STD_UNKNOWN();

  STDMETHODIMP_(NTSTATUS) AddClient(const TimerClientRecord* Record, PULONG Index) override;
  STDMETHODIMP_(NTSTATUS) RemoveClient(ULONG Index) override;

 private:
  static void TimerDpc(PKDPC Dpc, PVOID Context, PVOID Argument1, PVOID Argument2);

  struct ClientSlot {
    ULONG_PTR Tag;
    PVOID Context;
    // Written last when a slot is taken and cleared first when it is freed:
    // the DPC reads it without a lock.
    PTIMER_CLIENT_CALLBACK volatile Callback;
  };

  ULONG m_PeriodMs;
  KTIMER m_Timer;
  KDPC m_Dpc;
  // Serialises AddClient and RemoveClient with each other; the DPC does not
  // take it. Without it two hosts starting at once could take the same free
  // slot: one client would be lost and the timer would never stop.
  KMUTEX m_ClientLock;
  LONG volatile m_ActiveClients;
  ClientSlot m_Clients[TIMER_SERVICE_MAX_CLIENTS];
};

// Creates the service and hands out its IUnknown with one reference.
NTSTATUS CreateTimerService(PUNKNOWN* Place, PUNKNOWN OuterUnknown);
