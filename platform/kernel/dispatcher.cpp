// Dispatcher objects and waits: events, kernel mutexes, semaphores, the wait
// calls, and the thread states behind them. Every object state change and
// every wait goes through the machine's one lock, as through the kernel's
// dispatcher lock.
#include "dispatcher.h"

#include <ksim/clock.h>
#include <ksim/verifier.h>

#include <algorithm>
#include <string>

#include "object_manager.h"
#include "process_internal.h"

namespace ksim::detail {
namespace {

void DeleteThreadObject(PVOID body) { delete static_cast<_KTHREAD*>(body)->State; }

// A foreign thread's object lives until the host thread ends.
struct ForeignThread {
  PKTHREAD Thread = nullptr;
  ~ForeignThread() {
    if (Thread == nullptr) return;
    Machine& m = M();
    {
      std::lock_guard<std::mutex> lock(m.Lock);
      auto& all = m.Threads;
      all.erase(std::remove(all.begin(), all.end(), Thread->State), all.end());
    }
    ObDereferenceObject(Thread);
  }
};

thread_local ThreadState* t_state = nullptr;
thread_local ForeignThread t_foreign;

bool ValidHeader(const DISPATCHER_HEADER* h) {
  if (h == nullptr || h->WaitListHead.Flink == nullptr || h->WaitListHead.Blink == nullptr) return false;
  switch (h->Type) {
    case kNotificationEventObject:
    case kSynchronizationEventObject:
    case kMutantObject:
    case kSemaphoreObject:
    case kThreadObject:
    case kNotificationTimerObject:
    case kSynchronizationTimerObject:
      return true;
    default:
      return false;
  }
}

bool CheckObject(const void* object, const char* caller) {
  if (ValidHeader(static_cast<const DISPATCHER_HEADER*>(object))) return true;
  ReportViolation("INVALID_DISPATCHER_OBJECT",
                  std::string(caller) + " on memory that is not an initialised dispatcher object");
  return false;
}

bool CheckKind(const DISPATCHER_HEADER* h, UCHAR a, UCHAR b, const char* caller) {
  if (h != nullptr && h->WaitListHead.Flink != nullptr && (h->Type == a || h->Type == b)) return true;
  ReportViolation("INVALID_DISPATCHER_OBJECT", std::string(caller) + " on an object of the wrong kind or not initialised");
  return false;
}

void InitHeader(DISPATCHER_HEADER* h, UCHAR type, size_t size, LONG signalState) {
  h->Type = type;
  h->Absolute = 0;
  h->Size = static_cast<UCHAR>(size / sizeof(LONG));
  h->Inserted = 0;
  h->SignalState = signalState;
  InitializeListHead(&h->WaitListHead);
}

bool SignalledFor(const DISPATCHER_HEADER* h, const ThreadState* t) {
  if (h->Type == kMutantObject) {
    auto* mutant = reinterpret_cast<const KMUTANT*>(h);
    return h->SignalState > 0 || mutant->OwnerThread == t->Thread;
  }
  return h->SignalState > 0;
}

// Takes what a satisfied wait takes from the object.
void AcquireLocked(DISPATCHER_HEADER* h, ThreadState* t) {
  switch (h->Type) {
    case kSynchronizationEventObject:
    case kSynchronizationTimerObject:
      h->SignalState = 0;
      break;
    case kSemaphoreObject:
      --h->SignalState;
      break;
    case kMutantObject: {
      auto* mutant = reinterpret_cast<KMUTANT*>(h);
      if (mutant->OwnerThread == nullptr) {
        mutant->OwnerThread = t->Thread;
        ++t->OwnedMutexes;
      }
      --h->SignalState;
      break;
    }
    default:
      break;
  }
}

bool AllSignalledFor(ThreadState* t) {
  for (ULONG i = 0; i < t->BlockCount; ++i) {
    if (!SignalledFor(static_cast<DISPATCHER_HEADER*>(t->Blocks[i].Object), t)) return false;
  }
  return true;
}

// STATUS_WAIT_0 + index when the wait can be satisfied now (and takes the objects), else -1.
NTSTATUS TrySatisfyLocked(ThreadState* t, ULONG count, PVOID objects[], WAIT_TYPE type) {
  if (count == 0) return -1;
  if (type == WaitAny) {
    for (ULONG i = 0; i < count; ++i) {
      auto* h = static_cast<DISPATCHER_HEADER*>(objects[i]);
      if (SignalledFor(h, t)) {
        AcquireLocked(h, t);
        return STATUS_WAIT_0 + static_cast<NTSTATUS>(i);
      }
    }
    return -1;
  }
  for (ULONG i = 0; i < count; ++i) {
    if (!SignalledFor(static_cast<DISPATCHER_HEADER*>(objects[i]), t)) return -1;
  }
  for (ULONG i = 0; i < count; ++i) AcquireLocked(static_cast<DISPATCHER_HEADER*>(objects[i]), t);
  return STATUS_WAIT_0;
}

thread_local bool t_WaitsWithoutDriving = false;

constexpr UCHAR kWaitAnyBlock = 1;
constexpr UCHAR kWaitAllBlock = 0;

// A thread outside the machine that holds a lock and is not itself waiting
// runs outside the clock's count (a program's request served by the host,
// a test's own call into a driver): what waits for its lock waits for it,
// whatever the machine's time.
bool RunsOutsideLocked(PKTHREAD owner, const ThreadState* me) {
  if (owner == nullptr || owner == me->Thread) return false;
  const ThreadState* t = owner->State;
  return t != nullptr && !t->Machine && !(t->Waiting && !t->Satisfied);
}

}  // namespace

// Every object of a WaitAny (any of a WaitAll) is a mutex such a thread
// holds, or the wait is for a fast mutex whose holder is one (or has not
// yet written itself down, and so is running now).
bool WaitHeldOutsideTheMachineLocked(const ThreadState* t) {
  if (t->Machine || !t->Waiting || t->Satisfied) return false;
  if (t->FastMutexOwner != nullptr) {
    PKTHREAD owner = __atomic_load_n(t->FastMutexOwner, __ATOMIC_ACQUIRE);
    return owner == nullptr || RunsOutsideLocked(owner, t);
  }
  bool any = false, all = t->BlockCount > 0;
  for (ULONG i = 0; i < t->BlockCount; ++i) {
    const auto* h = static_cast<const DISPATCHER_HEADER*>(t->Blocks[i].Object);
    const bool held = h->Type == kMutantObject && h->SignalState <= 0 &&
                      RunsOutsideLocked(reinterpret_cast<const KMUTANT*>(h)->OwnerThread, t);
    any = any || held;
    all = all && held;
  }
  return t->Blocks != nullptr && t->BlockCount > 0 && t->Blocks[0].WaitType == kWaitAllBlock ? any : all;
}

namespace {

NTSTATUS WaitCore(ULONG count, PVOID objects[], WAIT_TYPE type, PLARGE_INTEGER timeout, PKWAIT_BLOCK callerBlocks,
                  const char* caller) {
  bool poll = timeout != nullptr && timeout->QuadPart == 0;
  if (!poll && KeGetCurrentIrql() > APC_LEVEL) {
    RequireIrqlAtMost(APC_LEVEL, (std::string(caller) + " with a time-out other than zero").c_str());
    poll = true;  // reported; polling keeps the test from hanging
  }
  for (ULONG i = 0; i < count; ++i) {
    if (!CheckObject(objects[i], caller)) return STATUS_INVALID_PARAMETER;
  }
  ThreadState* me = CurrentThread();
  PKWAIT_BLOCK blocks = callerBlocks != nullptr ? callerBlocks : me->OwnBlocks;

  Machine& m = M();
  std::unique_lock<std::mutex> lock(m.Lock);
  NTSTATUS now = TrySatisfyLocked(me, count, objects, type);
  if (now >= 0) return now;
  if (poll) return STATUS_TIMEOUT;
  const int64_t deadline = timeout == nullptr ? kForever : DueTimeLocked(timeout->QuadPart);
  if (deadline <= CurrentTimeLocked()) return STATUS_TIMEOUT;  // an absolute time already past

  for (ULONG i = 0; i < count; ++i) {
    KWAIT_BLOCK& b = blocks[i];
    b.Thread = me->Thread;
    b.Object = objects[i];
    b.NextWaitBlock = &blocks[(i + 1) % count];
    b.WaitKey = static_cast<USHORT>(i);
    b.WaitType = type == WaitAny ? kWaitAnyBlock : kWaitAllBlock;
    b.BlockState = 0;
    InsertTailList(&static_cast<DISPATCHER_HEADER*>(objects[i])->WaitListHead, &b.WaitListEntry);
  }
  me->Blocks = blocks;
  me->BlockCount = count;
  me->Waiting = true;
  me->Satisfied = false;
  me->WaitStatus = STATUS_TIMEOUT;
  me->Deadline = deadline;
  if (deadline != kForever) NotifyNewDueTimeLocked();
  // A thread outside the machine that holds locks now waits: whoever waits
  // for them looks again at whether to run the machine.
  if (!me->Machine) NotifyChangedLocked();

  while (!me->Satisfied) {
    if (me->Machine) {
      MarkBlockedLocked(me);
      me->Wake.wait(lock);
    } else if (m.Mode.load() == static_cast<int>(ClockMode::Stepped) && !m.Shutdown &&
               !(deadline == kForever && t_WaitsWithoutDriving)) {
      if (WaitHeldOutsideTheMachineLocked(me)) {
        // Its release ends this wait, however far the clock ran meanwhile.
        m.Changed.wait(lock);
        continue;
      }
      DriveLocked(lock, me, deadline, me);
    } else {
      me->Wake.wait(lock);
    }
  }
  return me->WaitStatus;
}

}  // namespace

Machine::Machine() : BootSystemTime(kDefaultBootSystemTime) {
  InitializeListHead(&Timers);
  InitializeListHead(&DpcQueue);
  InitializeListHead(&WorkQueue);
  KeInitializeEvent(&DpcIdle, NotificationEvent, TRUE);
  // Thread objects carry a host-side state that goes with the last reference.
  KiThreadType->Delete = &DeleteThreadObject;
  HostBase = std::chrono::steady_clock::now();
}

Machine& M() {
  static Machine* machine = new Machine;  // lives to the end of the process, with its threads
  return *machine;
}

ThreadState* CurrentThreadIfKnown() { return t_state; }

void AdoptThread(ThreadState* state) { t_state = state; }

ThreadState* CurrentThread() {
  if (t_state != nullptr) return t_state;
  Machine& m = M();
  auto* thread = static_cast<_KTHREAD*>(KiCreateObject(KiThreadType, sizeof(_ETHREAD)));
  if (thread == nullptr) std::abort();  // the host is out of memory
  InitHeader(&thread->Header, kThreadObject, sizeof(_ETHREAD), 0);
  auto* state = new ThreadState;
  state->Thread = thread;
  thread->State = state;
  {
    std::lock_guard<std::mutex> lock(m.Lock);
    state->Id = m.NextThreadId++;
    m.Threads.push_back(state);
  }
  t_foreign.Thread = thread;
  t_state = state;
  return state;
}

bool GateOpenLocked() {
  Machine& m = M();
  return !m.Shutdown && (m.Mode.load() == static_cast<int>(ClockMode::RealTime) || m.Driving);
}

void NotifyChangedLocked() {
  Machine& m = M();
  ++m.Changes;
  m.Changed.notify_all();
}

void MarkBlockedLocked(ThreadState* t) {
  if (!t->Machine || !t->Runnable) return;
  t->Runnable = false;
  Machine& m = M();
  --m.RunnableMachineThreads;
  NotifyChangedLocked();
}

void MarkRunnableLocked(ThreadState* t) {
  if (!t->Machine || t->Runnable) return;
  t->Runnable = true;
  ++M().RunnableMachineThreads;
}

void UnwaitLocked(ThreadState* t, NTSTATUS status) {
  for (ULONG i = 0; i < t->BlockCount; ++i) RemoveEntryList(&t->Blocks[i].WaitListEntry);
  t->BlockCount = 0;
  t->Blocks = nullptr;
  t->Waiting = false;
  t->Satisfied = true;
  t->WaitStatus = status;
  t->Deadline = kForever;
  // Counted runnable by the waker, under the lock, so the clock cannot move
  // on between this wake and the woken thread running.
  MarkRunnableLocked(t);
  t->Wake.notify_one();
  if (!t->Machine) NotifyChangedLocked();
}

void SignalObjectLocked(DISPATCHER_HEADER* h) {
  bool woke = true;
  while (woke && h->SignalState > 0) {
    woke = false;
    for (PLIST_ENTRY e = h->WaitListHead.Flink; e != &h->WaitListHead; e = e->Flink) {
      KWAIT_BLOCK* b = CONTAINING_RECORD(e, KWAIT_BLOCK, WaitListEntry);
      ThreadState* t = b->Thread->State;
      if (b->WaitType == kWaitAnyBlock) {
        AcquireLocked(h, t);
        UnwaitLocked(t, STATUS_WAIT_0 + b->WaitKey);
      } else if (AllSignalledFor(t)) {
        for (ULONG i = 0; i < t->BlockCount; ++i) AcquireLocked(static_cast<DISPATCHER_HEADER*>(t->Blocks[i].Object), t);
        UnwaitLocked(t, STATUS_WAIT_0);
      } else {
        continue;
      }
      woke = true;  // the list changed: start again from its head
      break;
    }
  }
}

void WaitForFastMutexOwner(PKTHREAD* owner, PKEVENT event) {
  ThreadState* me = CurrentThread();
  PKTHREAD* const saved = me->FastMutexOwner;
  me->FastMutexOwner = owner;
  KeWaitForSingleObject(event, WrExecutive, KernelMode, FALSE, nullptr);
  me->FastMutexOwner = saved;
}

void InitThreadHeader(PKTHREAD thread) { InitHeader(&thread->Header, kThreadObject, sizeof(_ETHREAD), 0); }

}  // namespace ksim::detail

using namespace ksim::detail;

// ---- Events ------------------------------------------------------------------------

void KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state) {
  InitHeader(&event->Header, type == NotificationEvent ? kNotificationEventObject : kSynchronizationEventObject,
             sizeof(KEVENT), state ? 1 : 0);
}

LONG KeSetEvent(PRKEVENT event, KPRIORITY, BOOLEAN) {
  ksim::RequireIrqlAtMost(DISPATCH_LEVEL, "KeSetEvent");
  if (!CheckKind(&event->Header, kNotificationEventObject, kSynchronizationEventObject, "KeSetEvent")) return 0;
  ksim::detail::SignalUserEvent(event);
  std::lock_guard<std::mutex> lock(M().Lock);
  LONG previous = event->Header.SignalState;
  if (previous == 0) {
    event->Header.SignalState = 1;
    SignalObjectLocked(&event->Header);
  }
  return previous;
}

LONG KePulseEvent(PRKEVENT event, KPRIORITY, BOOLEAN) {
  ksim::RequireIrqlAtMost(DISPATCH_LEVEL, "KePulseEvent");
  if (!CheckKind(&event->Header, kNotificationEventObject, kSynchronizationEventObject, "KePulseEvent")) return 0;
  std::lock_guard<std::mutex> lock(M().Lock);
  LONG previous = event->Header.SignalState;
  if (previous == 0) {
    event->Header.SignalState = 1;
    SignalObjectLocked(&event->Header);
  }
  event->Header.SignalState = 0;
  return previous;
}

LONG KeResetEvent(PRKEVENT event) {
  ksim::RequireIrqlAtMost(DISPATCH_LEVEL, "KeResetEvent");
  if (!CheckKind(&event->Header, kNotificationEventObject, kSynchronizationEventObject, "KeResetEvent")) return 0;
  ksim::detail::ResetUserEvent(event);
  std::lock_guard<std::mutex> lock(M().Lock);
  LONG previous = event->Header.SignalState;
  event->Header.SignalState = 0;
  return previous;
}

void KeClearEvent(PRKEVENT event) { KeResetEvent(event); }

LONG KeReadStateEvent(PRKEVENT event) {
  std::lock_guard<std::mutex> lock(M().Lock);
  return event->Header.SignalState;
}

// ---- Mutexes -----------------------------------------------------------------------

void KeInitializeMutex(PRKMUTEX mutex, ULONG) {
  InitHeader(&mutex->Header, kMutantObject, sizeof(KMUTEX), 1);
  InitializeListHead(&mutex->MutantListEntry);
  mutex->OwnerThread = nullptr;
  mutex->Abandoned = FALSE;
  mutex->ApcDisable = 1;
}

LONG KeReleaseMutex(PRKMUTEX mutex, BOOLEAN) {
  ksim::RequireIrqlAtMost(DISPATCH_LEVEL, "KeReleaseMutex");
  if (!CheckKind(&mutex->Header, kMutantObject, kMutantObject, "KeReleaseMutex")) return 0;
  ThreadState* me = CurrentThread();
  std::unique_lock<std::mutex> lock(M().Lock);
  LONG previous = mutex->Header.SignalState;
  if (mutex->OwnerThread != me->Thread) {
    lock.unlock();
    ksim::ReportViolation("MUTANT_NOT_OWNED", mutex->OwnerThread == nullptr
                                                  ? "KeReleaseMutex of a mutex that is not held"
                                                  : "KeReleaseMutex by a thread that does not own the mutex");
    return previous;
  }
  if (++mutex->Header.SignalState == 1) {
    mutex->OwnerThread = nullptr;
    --me->OwnedMutexes;
    SignalObjectLocked(&mutex->Header);
  }
  return previous;
}

LONG KeReadStateMutex(PRKMUTEX mutex) {
  std::lock_guard<std::mutex> lock(M().Lock);
  return mutex->Header.SignalState;
}

// ---- Semaphores ----------------------------------------------------------------------

void KeInitializeSemaphore(PRKSEMAPHORE semaphore, LONG count, LONG limit) {
  InitHeader(&semaphore->Header, kSemaphoreObject, sizeof(KSEMAPHORE), count);
  semaphore->Limit = limit;
}

LONG KeReleaseSemaphore(PRKSEMAPHORE semaphore, KPRIORITY, LONG adjustment, BOOLEAN) {
  ksim::RequireIrqlAtMost(DISPATCH_LEVEL, "KeReleaseSemaphore");
  if (!CheckKind(&semaphore->Header, kSemaphoreObject, kSemaphoreObject, "KeReleaseSemaphore")) return 0;
  std::unique_lock<std::mutex> lock(M().Lock);
  LONG previous = semaphore->Header.SignalState;
  if (adjustment <= 0 || previous > semaphore->Limit - adjustment) {
    lock.unlock();
    ksim::ReportViolation("SEMAPHORE_LIMIT_EXCEEDED", "KeReleaseSemaphore beyond the semaphore's limit");
    return previous;
  }
  semaphore->Header.SignalState = previous + adjustment;
  SignalObjectLocked(&semaphore->Header);
  return previous;
}

LONG KeReadStateSemaphore(PRKSEMAPHORE semaphore) {
  std::lock_guard<std::mutex> lock(M().Lock);
  return semaphore->Header.SignalState;
}

// ---- Waits ---------------------------------------------------------------------------

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER timeout) {
  PVOID objects[1] = {object};
  return WaitCore(1, objects, WaitAny, timeout, nullptr, "KeWaitForSingleObject");
}

NTSTATUS KeWaitForMultipleObjects(ULONG count, PVOID object[], WAIT_TYPE waitType, KWAIT_REASON, KPROCESSOR_MODE,
                                  BOOLEAN, PLARGE_INTEGER timeout, PKWAIT_BLOCK waitBlockArray) {
  if (count == 0 || object == nullptr) return STATUS_INVALID_PARAMETER;
  if (count > MAXIMUM_WAIT_OBJECTS || (count > THREAD_WAIT_OBJECTS && waitBlockArray == nullptr)) {
    ksim::ReportViolation("MAXIMUM_WAIT_OBJECTS_EXCEEDED",
                          "KeWaitForMultipleObjects on " + std::to_string(count) +
                              " objects without a wait block array large enough");
    return STATUS_INVALID_PARAMETER;
  }
  return WaitCore(count, object, waitType, timeout, waitBlockArray, "KeWaitForMultipleObjects");
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER interval) {
  ksim::RequireIrqlAtMost(APC_LEVEL, "KeDelayExecutionThread");
  if (interval == nullptr) return STATUS_INVALID_PARAMETER;
  if (interval->QuadPart == 0 || KeGetCurrentIrql() > APC_LEVEL) return STATUS_SUCCESS;
  NTSTATUS status = WaitCore(0, nullptr, WaitAny, interval, nullptr, "KeDelayExecutionThread");
  return status == STATUS_TIMEOUT ? STATUS_SUCCESS : status;
}

namespace ksim {

ScopedWaitWithoutDriving::ScopedWaitWithoutDriving() : m_Saved(detail::t_WaitsWithoutDriving) {
  detail::t_WaitsWithoutDriving = true;
}
ScopedWaitWithoutDriving::~ScopedWaitWithoutDriving() { detail::t_WaitsWithoutDriving = m_Saved; }

}  // namespace ksim
