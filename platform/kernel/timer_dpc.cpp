// Kernel timers and DPCs. Timers sit in one list ordered by due time and
// expire as the clock reaches them; DPCs run in queue order on the machine's
// one DPC context, at DISPATCH_LEVEL.
#include <ksim/clock.h>
#include <ksim/verifier.h>

#include <string>

#include "dispatcher.h"
#include "object_manager.h"

namespace ksim::detail {
namespace {

bool IsTimer(const KTIMER* timer, const char* caller) {
  if (timer != nullptr && timer->Header.WaitListHead.Flink != nullptr &&
      (timer->Header.Type == kNotificationTimerObject || timer->Header.Type == kSynchronizationTimerObject)) {
    return true;
  }
  ReportViolation("INVALID_DISPATCHER_OBJECT", std::string(caller) + " on memory that is not an initialised timer");
  return false;
}

// After equal due times, so timers set for the same instant expire in the order they were set.
void InsertTimerLocked(PKTIMER timer) {
  Machine& m = M();
  PLIST_ENTRY after = m.Timers.Blink;
  while (after != &m.Timers &&
         CONTAINING_RECORD(after, KTIMER, TimerListEntry)->DueTime.QuadPart > timer->DueTime.QuadPart) {
    after = after->Blink;
  }
  InsertHeadList(after, &timer->TimerListEntry);
  timer->Header.Inserted = TRUE;
  ++m.TimerCount;
}

void RemoveTimerLocked(PKTIMER timer) {
  RemoveEntryList(&timer->TimerListEntry);
  timer->Header.Inserted = FALSE;
  --M().TimerCount;
}

void SetDpcIdleLocked() {
  KEVENT& idle = M().DpcIdle;
  if (idle.Header.SignalState == 0) {
    idle.Header.SignalState = 1;
    SignalObjectLocked(&idle.Header);
  }
}

void RunDpcRoutine(PKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context, PVOID argument1, PVOID argument2) {
  SetCurrentIrql(DISPATCH_LEVEL);
  const int held = HeldSpinLockCount();
  routine(dpc, context, argument1, argument2);
  if (HeldSpinLockCount() > held) {
    ReportViolation("SPIN_LOCK_STILL_HELD", "a DPC routine returned holding a spin lock");
    ForceReleaseSpinLocksAbove(held);
  }
  if (KeGetCurrentIrql() != DISPATCH_LEVEL) {
    ReportViolation("IRQL_UNEXPECTED_VALUE", "a DPC routine returned at an IRQL other than DISPATCH_LEVEL");
  }
  SetCurrentIrql(PASSIVE_LEVEL);
}

// Takes the first queued DPC off the queue and runs it; Lock is let go
// while the routine runs.
void RunFirstDpcLocked(std::unique_lock<std::mutex>& lock) {
  Machine& m = M();
  PKDPC dpc = CONTAINING_RECORD(RemoveHeadList(&m.DpcQueue), KDPC, DpcListEntry);
  --m.QueuedDpcs;
  // Off the queue before it runs, so the routine may queue it again.
  dpc->DpcData = nullptr;
  m.RunningDpc = dpc;
  PKDEFERRED_ROUTINE routine = dpc->DeferredRoutine;
  PVOID context = dpc->DeferredContext;
  PVOID argument1 = dpc->SystemArgument1;
  PVOID argument2 = dpc->SystemArgument2;
  lock.unlock();
  RunDpcRoutine(dpc, routine, context, argument1, argument2);
  lock.lock();
  m.RunningDpc = nullptr;
  if (m.QueuedDpcs == 0) SetDpcIdleLocked();
}

}  // namespace

// The DPC context, which is also the stepped clock's processor. In real-time
// mode it takes DPCs off the queue as they are queued. In stepped mode it
// runs the machine for the thread that drives the clock (RunMachineLocked),
// DPCs included, so a step of time wakes no other host thread unless a
// machine thread has work.
namespace {
void DpcThreadBody() {
  Machine& m = M();
  ThreadState* self = CurrentThreadIfKnown();
  std::unique_lock<std::mutex> lock(m.Lock);
  while (!m.Shutdown) {
    if (m.Mode.load() == static_cast<int>(ClockMode::RealTime) && !IsListEmpty(&m.DpcQueue) &&
        m.RunningDpc == nullptr) {
      MarkRunnableLocked(self);
      RunFirstDpcLocked(lock);
      continue;
    }
    // Not counted runnable while it runs the machine: it is the clock.
    MarkBlockedLocked(self);
    if (m.Run.Requested) {
      m.Run.Requested = false;
      m.Run.Result = RunMachineLocked(lock, m.Run.Limit, m.Run.Waiter);
      m.Run.Done = true;
      // Woken after Lock is let go, so the driver does not wake only to wait for it.
      lock.unlock();
      m.RunEnded.notify_all();
      lock.lock();
      continue;
    }
    self->Wake.wait(lock);
  }
  if (m.DpcThread == self) m.DpcThread = nullptr;
  // A driver still waiting for its run looks at Shutdown.
  m.RunEnded.notify_all();
}
}  // namespace

ThreadState* DpcThreadLocked() {
  Machine& m = M();
  if (m.DpcThread == nullptr) {
    // The machine keeps a reference for ever, so the state outlives every wake.
    PKTHREAD thread = SpawnThreadLocked(ThreadRole::Dpc, DpcThreadBody, true);
    if (thread != nullptr) {
      m.DpcThread = thread->State;
      m.DpcThreadObjects.push_back(thread);
    }
  }
  return m.DpcThread;
}

int64_t NextTimerDueLocked() {
  Machine& m = M();
  if (IsListEmpty(&m.Timers)) return kForever;
  return static_cast<int64_t>(CONTAINING_RECORD(m.Timers.Flink, KTIMER, TimerListEntry)->DueTime.QuadPart);
}

void ExpireTimersLocked() {
  Machine& m = M();
  const int64_t now = m.Now.load();
  while (!IsListEmpty(&m.Timers)) {
    PKTIMER timer = CONTAINING_RECORD(m.Timers.Flink, KTIMER, TimerListEntry);
    const auto due = static_cast<int64_t>(timer->DueTime.QuadPart);
    if (due > now) break;
    RemoveTimerLocked(timer);
    if (timer->Period > 0) {
      // Due times stay on the period's grid; a late real-time clock skips what it missed.
      const int64_t period = static_cast<int64_t>(timer->Period) * 10'000;
      int64_t next = due + period;
      if (next <= now) next = now + period;
      timer->DueTime.QuadPart = static_cast<ULONGLONG>(next);
      InsertTimerLocked(timer);
    }
    timer->Header.SignalState = 1;
    SignalObjectLocked(&timer->Header);
    if (timer->Dpc != nullptr) {
      LARGE_INTEGER systemTime;
      systemTime.QuadPart = m.BootSystemTime.load() + now;
      InsertQueueDpcLocked(timer->Dpc, reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(systemTime.LowPart)),
                           reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(static_cast<ULONG>(systemTime.HighPart))));
    }
  }
}

bool InsertQueueDpcLocked(PKDPC dpc, PVOID argument1, PVOID argument2) {
  Machine& m = M();
  if (dpc->DpcData != nullptr) return false;
  dpc->SystemArgument1 = argument1;
  dpc->SystemArgument2 = argument2;
  dpc->DpcData = &m.DpcQueue;
  if (dpc->Importance == HighImportance) {
    InsertHeadList(&m.DpcQueue, &dpc->DpcListEntry);
  } else {
    InsertTailList(&m.DpcQueue, &dpc->DpcListEntry);
  }
  ++m.QueuedDpcs;
  m.DpcIdle.Header.SignalState = 0;
  KickDpcLocked();
  NotifyChangedLocked();
  return true;
}

void KickDpcLocked() {
  Machine& m = M();
  // In stepped mode the DPC context runs queued DPCs while it runs the machine.
  if (m.Mode.load() != static_cast<int>(ClockMode::RealTime) || !GateOpenLocked() || IsListEmpty(&m.DpcQueue)) return;
  if (m.DpcThread == nullptr) {
    DpcThreadLocked();  // counted runnable from its start
    return;
  }
  if (!m.DpcThread->Runnable) {
    MarkRunnableLocked(m.DpcThread);
    m.DpcThread->Wake.notify_one();
  }
}

bool RunQueuedDpcLocked(std::unique_lock<std::mutex>& lock) {
  Machine& m = M();
  if (m.Shutdown || IsListEmpty(&m.DpcQueue) || m.RunningDpc != nullptr) return false;
  RunFirstDpcLocked(lock);
  return true;
}

void CheckFreedPool(const void* block, size_t bytes) {
  const auto begin = reinterpret_cast<uintptr_t>(block);
  auto inside = [&](const void* p) { return reinterpret_cast<uintptr_t>(p) - begin < bytes; };
  Machine& m = M();
  std::string found;
  {
    std::lock_guard<std::mutex> lock(m.Lock);
    for (PLIST_ENTRY e = m.Timers.Flink, next; e != &m.Timers; e = next) {
      next = e->Flink;
      PKTIMER timer = CONTAINING_RECORD(e, KTIMER, TimerListEntry);
      if (!inside(timer)) continue;
      RemoveTimerLocked(timer);
      found = "a timer that is still set";
    }
    for (PLIST_ENTRY e = m.DpcQueue.Flink, next; e != &m.DpcQueue; e = next) {
      next = e->Flink;
      PKDPC dpc = CONTAINING_RECORD(e, KDPC, DpcListEntry);
      if (!inside(dpc)) continue;
      RemoveEntryList(e);
      dpc->DpcData = nullptr;
      --m.QueuedDpcs;
      found = "a DPC that is still queued";
    }
    if (m.QueuedDpcs == 0 && m.RunningDpc == nullptr) SetDpcIdleLocked();
    for (PLIST_ENTRY e = m.WorkQueue.Flink, next; e != &m.WorkQueue; e = next) {
      next = e->Flink;
      if (!inside(e)) continue;
      RemoveEntryList(e);
      --m.QueuedWorkItems;
      found = "a work item that is still queued";
    }
  }
  // Taken off their lists above, so the machine does not run freed memory.
  if (!found.empty()) ReportViolation("TIMER_OR_DPC_INVALID", "pool freed with " + found + " in it");
}

}  // namespace ksim::detail

using namespace ksim::detail;

// ---- Timers --------------------------------------------------------------------------

void KeInitializeTimer(PKTIMER timer) { KeInitializeTimerEx(timer, NotificationTimer); }

void KeInitializeTimerEx(PKTIMER timer, TIMER_TYPE type) {
  DISPATCHER_HEADER& h = timer->Header;
  h.Type = type == NotificationTimer ? kNotificationTimerObject : kSynchronizationTimerObject;
  h.Absolute = 0;
  h.Size = sizeof(KTIMER) / sizeof(LONG);
  h.Inserted = FALSE;
  h.SignalState = 0;
  InitializeListHead(&h.WaitListHead);
  timer->DueTime.QuadPart = 0;
  InitializeListHead(&timer->TimerListEntry);
  timer->Dpc = nullptr;
  timer->Processor = 0;
  timer->Period = 0;
}

BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc) { return KeSetTimerEx(timer, dueTime, 0, dpc); }

BOOLEAN KeSetTimerEx(PKTIMER timer, LARGE_INTEGER dueTime, LONG period, PKDPC dpc) {
  ksim::RequireIrqlAtMost(DISPATCH_LEVEL, "KeSetTimerEx");
  if (!IsTimer(timer, "KeSetTimerEx")) return FALSE;
  if (period < 0) {
    ksim::ReportViolation("INVALID_PARAMETER", "KeSetTimerEx with a negative period");
    period = 0;
  }
  std::lock_guard<std::mutex> lock(M().Lock);
  const BOOLEAN wasSet = timer->Header.Inserted;
  if (wasSet) RemoveTimerLocked(timer);
  timer->Header.SignalState = 0;
  timer->Header.Absolute = dueTime.QuadPart >= 0 ? 1 : 0;
  timer->DueTime.QuadPart = static_cast<ULONGLONG>(DueTimeLocked(dueTime.QuadPart));
  timer->Period = period;
  timer->Dpc = dpc;
  InsertTimerLocked(timer);
  NotifyNewDueTimeLocked();
  return wasSet;
}

BOOLEAN KeCancelTimer(PKTIMER timer) {
  ksim::RequireIrqlAtMost(DISPATCH_LEVEL, "KeCancelTimer");
  if (!IsTimer(timer, "KeCancelTimer")) return FALSE;
  std::lock_guard<std::mutex> lock(M().Lock);
  const BOOLEAN wasSet = timer->Header.Inserted;
  if (wasSet) RemoveTimerLocked(timer);
  return wasSet;
}

BOOLEAN KeReadStateTimer(PKTIMER timer) {
  std::lock_guard<std::mutex> lock(M().Lock);
  return timer->Header.SignalState > 0 ? TRUE : FALSE;
}

// ---- DPCs ----------------------------------------------------------------------------

void KeInitializeDpc(PRKDPC dpc, PKDEFERRED_ROUTINE deferredRoutine, PVOID deferredContext) {
  dpc->Type = kDpcObject;
  dpc->Importance = MediumImportance;
  dpc->Number = 0;
  dpc->DpcListEntry.Flink = dpc->DpcListEntry.Blink = nullptr;
  dpc->DeferredRoutine = deferredRoutine;
  dpc->DeferredContext = deferredContext;
  dpc->SystemArgument1 = nullptr;
  dpc->SystemArgument2 = nullptr;
  dpc->DpcData = nullptr;
}

BOOLEAN KeInsertQueueDpc(PRKDPC dpc, PVOID systemArgument1, PVOID systemArgument2) {
  if (dpc == nullptr || dpc->Type != kDpcObject || dpc->DeferredRoutine == nullptr) {
    ksim::ReportViolation("INVALID_DPC", "KeInsertQueueDpc on a DPC that was not initialised");
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(M().Lock);
  return InsertQueueDpcLocked(dpc, systemArgument1, systemArgument2) ? TRUE : FALSE;
}

BOOLEAN KeRemoveQueueDpc(PRKDPC dpc) {
  Machine& m = M();
  std::lock_guard<std::mutex> lock(m.Lock);
  if (dpc->DpcData == nullptr) return FALSE;
  RemoveEntryList(&dpc->DpcListEntry);
  dpc->DpcData = nullptr;
  --m.QueuedDpcs;
  if (m.QueuedDpcs == 0 && m.RunningDpc == nullptr) SetDpcIdleLocked();
  return TRUE;
}

void KeSetImportanceDpc(PRKDPC dpc, KDPC_IMPORTANCE importance) { dpc->Importance = static_cast<UCHAR>(importance); }

void KeSetTargetProcessorDpc(PRKDPC dpc, CCHAR number) { dpc->Number = static_cast<USHORT>(number); }

void KeFlushQueuedDpcs() {
  ksim::RequireIrqlExactly(PASSIVE_LEVEL, "KeFlushQueuedDpcs");
  if (KeGetCurrentIrql() != PASSIVE_LEVEL) return;
  KeWaitForSingleObject(&M().DpcIdle, Executive, KernelMode, FALSE, nullptr);
}
