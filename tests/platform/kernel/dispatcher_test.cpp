// Events, kernel mutexes, semaphores, fast mutexes and the wait calls.
#include <atomic>
#include <cstring>

#include "tests/support/machine_fixture.h"

namespace ktest {
namespace {

class DispatcherTest : public MachineTest {};

LARGE_INTEGER Zero() {
  LARGE_INTEGER t;
  t.QuadPart = 0;
  return t;
}

// ---- Events ------------------------------------------------------------------------

struct Waiters {
  PKEVENT Event;
  std::atomic<int> Woke{0};
};

void WaitOnEvent(PVOID p) {
  auto* w = static_cast<Waiters*>(p);
  EXPECT_EQ(KeWaitForSingleObject(w->Event, Executive, KernelMode, FALSE, nullptr), STATUS_WAIT_0);
  ++w->Woke;
}

TEST_F(DispatcherTest, NotificationEventReleasesEveryWaiterAndStaysSignalled) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  Waiters w{&event};
  HANDLE a = StartThread(WaitOnEvent, &w);
  HANDLE b = StartThread(WaitOnEvent, &w);
  ksim::RunUntilIdle();
  EXPECT_EQ(w.Woke, 0);

  EXPECT_EQ(KeSetEvent(&event, EVENT_INCREMENT, FALSE), 0);
  ksim::RunUntilIdle();
  EXPECT_EQ(w.Woke, 2);
  EXPECT_EQ(KeReadStateEvent(&event), 1);
  EXPECT_EQ(KeSetEvent(&event, 0, FALSE), 1) << "returns the previous state";
  LARGE_INTEGER zero = Zero();
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero), STATUS_WAIT_0);
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero), STATUS_WAIT_0)
      << "a satisfied wait leaves a notification event set";

  EXPECT_EQ(KeResetEvent(&event), 1);
  EXPECT_EQ(KeReadStateEvent(&event), 0);
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
  KeSetEvent(&event, 0, FALSE);
  KeClearEvent(&event);
  EXPECT_EQ(KeReadStateEvent(&event), 0);
  Join(a);
  Join(b);
}

TEST_F(DispatcherTest, SynchronizationEventReleasesOneWaiterPerSet) {
  KEVENT event;
  KeInitializeEvent(&event, SynchronizationEvent, FALSE);
  Waiters w{&event};
  HANDLE a = StartThread(WaitOnEvent, &w);
  HANDLE b = StartThread(WaitOnEvent, &w);
  ksim::RunUntilIdle();

  KeSetEvent(&event, 0, FALSE);
  ksim::RunUntilIdle();
  EXPECT_EQ(w.Woke, 1);
  EXPECT_EQ(KeReadStateEvent(&event), 0) << "the waiter took the signal";
  KeSetEvent(&event, 0, FALSE);
  ksim::RunUntilIdle();
  EXPECT_EQ(w.Woke, 2);
  EXPECT_EQ(KeReadStateEvent(&event), 0);
  Join(a);
  Join(b);
}

TEST_F(DispatcherTest, SynchronizationEventSetsBeforeAWaitCoalesceIntoOneWake) {
  KEVENT event;
  KeInitializeEvent(&event, SynchronizationEvent, FALSE);
  EXPECT_EQ(KeSetEvent(&event, 0, FALSE), 0);
  EXPECT_EQ(KeSetEvent(&event, 0, FALSE), 1);
  EXPECT_EQ(KeSetEvent(&event, 0, FALSE), 1);
  LARGE_INTEGER zero = Zero();
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero), STATUS_WAIT_0);
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
}

TEST_F(DispatcherTest, PulseReleasesCurrentWaitersAndLeavesTheEventReset) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  Waiters w{&event};
  HANDLE a = StartThread(WaitOnEvent, &w);
  ksim::RunUntilIdle();
  EXPECT_EQ(KePulseEvent(&event, 0, FALSE), 0);
  EXPECT_EQ(KeReadStateEvent(&event), 0);
  Join(a);
  EXPECT_EQ(w.Woke, 1);
}

TEST_F(DispatcherTest, WaitOnMemoryThatIsNoEventIsReported) {
  KEVENT event;
  std::memset(&event, 0xA5, sizeof(event));  // fresh pool, never initialised
  LARGE_INTEGER zero = Zero();
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero), STATUS_INVALID_PARAMETER);
  ExpectViolation("INVALID_DISPATCHER_OBJECT");
}

// ---- Waits at raised IRQL ------------------------------------------------------------

TEST_F(DispatcherTest, BlockingWaitAtDispatchLevelIsReportedAndDoesNotBlock) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  LARGE_INTEGER oneMs = Relative(milliseconds(1));
  {
    ScopedIrql dispatch(DISPATCH_LEVEL);
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr), STATUS_TIMEOUT);
  }
  ExpectViolation("IRQL_NOT_LESS_OR_EQUAL");
  {
    ScopedIrql dispatch(DISPATCH_LEVEL);
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &oneMs), STATUS_TIMEOUT);
  }
  ExpectViolation("IRQL_NOT_LESS_OR_EQUAL");
  {
    ScopedIrql dispatch(DISPATCH_LEVEL);
    KeDelayExecutionThread(KernelMode, FALSE, &oneMs);
  }
  ExpectViolation("IRQL_NOT_LESS_OR_EQUAL");
  EXPECT_EQ(Elapsed(), ksim::Interval(0)) << "nothing waited";
  {
    // A blocking wait at APC level is fine.
    ScopedIrql apc(APC_LEVEL);
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &oneMs), STATUS_TIMEOUT);
  }
  EXPECT_EQ(Elapsed(), milliseconds(1));
}

// ---- Kernel mutexes -------------------------------------------------------------------

struct MutexProbe {
  PKMUTEX Mutex;
  NTSTATUS Status = -1;
  LONG ReleaseResult = 99;
};

// From another thread: try to take the mutex without waiting, and give it back.
void TryTakeMutex(PVOID p) {
  auto* probe = static_cast<MutexProbe*>(p);
  LARGE_INTEGER zero = Zero();
  probe->Status = KeWaitForSingleObject(probe->Mutex, Executive, KernelMode, FALSE, &zero);
  if (probe->Status == STATUS_WAIT_0) KeReleaseMutex(probe->Mutex, FALSE);
}

void ReleaseMutexNotOwned(PVOID p) {
  auto* probe = static_cast<MutexProbe*>(p);
  probe->ReleaseResult = KeReleaseMutex(probe->Mutex, FALSE);
}

NTSTATUS TryFromOtherThread(PKMUTEX mutex) {
  MutexProbe probe{mutex};
  MachineTest::Join(MachineTest::StartThread(TryTakeMutex, &probe));
  return probe.Status;
}

TEST_F(DispatcherTest, MutexIsRecursiveForItsOwnerAndFreeAfterAsManyReleases) {
  KMUTEX mutex;
  KeInitializeMutex(&mutex, 0);
  EXPECT_EQ(KeReadStateMutex(&mutex), 1);
  EXPECT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr), STATUS_WAIT_0);
  EXPECT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr), STATUS_WAIT_0)
      << "the owner takes it again without blocking";
  EXPECT_EQ(KeReadStateMutex(&mutex), -1);
  EXPECT_EQ(TryFromOtherThread(&mutex), STATUS_TIMEOUT);

  EXPECT_EQ(KeReleaseMutex(&mutex, FALSE), -1);
  EXPECT_EQ(TryFromOtherThread(&mutex), STATUS_TIMEOUT) << "still held once";
  EXPECT_EQ(KeReleaseMutex(&mutex, FALSE), 0);
  EXPECT_EQ(KeReadStateMutex(&mutex), 1);
  EXPECT_EQ(TryFromOtherThread(&mutex), STATUS_WAIT_0);
  EXPECT_EQ(KeReadStateMutex(&mutex), 1);
}

TEST_F(DispatcherTest, MutexReleaseByANonOwnerIsReportedAndChangesNothing) {
  KMUTEX mutex;
  KeInitializeMutex(&mutex, 0);
  MutexProbe probe{&mutex};
  Join(StartThread(ReleaseMutexNotOwned, &probe));
  ExpectViolation("MUTANT_NOT_OWNED");  // not held at all

  KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr);
  Join(StartThread(ReleaseMutexNotOwned, &probe));
  ExpectViolation("MUTANT_NOT_OWNED");
  EXPECT_EQ(KeReadStateMutex(&mutex), 0) << "still held by this thread";
  EXPECT_EQ(KeReleaseMutex(&mutex, FALSE), 0);
}

struct Holder {
  PKMUTEX Mutex;
  KEVENT Held;
  KEVENT Release;
};

void HoldMutexUntilTold(PVOID p) {
  auto* h = static_cast<Holder*>(p);
  KeWaitForSingleObject(h->Mutex, Executive, KernelMode, FALSE, nullptr);
  KeSetEvent(&h->Held, 0, FALSE);
  KeWaitForSingleObject(&h->Release, Executive, KernelMode, FALSE, nullptr);
  KeReleaseMutex(h->Mutex, FALSE);
}

TEST_F(DispatcherTest, ZeroTimeoutMutexTryIsAllowedAtDispatchLevel) {
  KMUTEX mutex;
  KeInitializeMutex(&mutex, 0);
  Holder holder{};
  holder.Mutex = &mutex;
  KeInitializeEvent(&holder.Held, NotificationEvent, FALSE);
  KeInitializeEvent(&holder.Release, NotificationEvent, FALSE);
  HANDLE thread = StartThread(HoldMutexUntilTold, &holder);
  KeWaitForSingleObject(&holder.Held, Executive, KernelMode, FALSE, nullptr);

  LARGE_INTEGER zero = Zero();
  {
    ScopedIrql dispatch(DISPATCH_LEVEL);
    EXPECT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
  }
  KeSetEvent(&holder.Release, 0, FALSE);
  Join(thread);
  {
    ScopedIrql dispatch(DISPATCH_LEVEL);
    EXPECT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, &zero), STATUS_WAIT_0);
    EXPECT_EQ(KeReleaseMutex(&mutex, FALSE), 0);
  }
  EXPECT_TRUE(Violations().empty());
}

struct Contender {
  PKMUTEX Mutex;
  std::atomic<bool> Got{false};
};

void WaitForMutex(PVOID p) {
  auto* c = static_cast<Contender*>(p);
  KeWaitForSingleObject(c->Mutex, Executive, KernelMode, FALSE, nullptr);
  c->Got = true;
  KeReleaseMutex(c->Mutex, FALSE);
}

TEST_F(DispatcherTest, MutexWaiterGetsItWhenTheOwnerReleases) {
  KMUTEX mutex;
  KeInitializeMutex(&mutex, 0);
  KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr);
  Contender contender{&mutex};
  HANDLE thread = StartThread(WaitForMutex, &contender);
  ksim::Advance(seconds(1));
  EXPECT_FALSE(contender.Got) << "blocked while the mutex is held";
  KeReleaseMutex(&mutex, FALSE);
  Join(thread);
  EXPECT_TRUE(contender.Got);
  EXPECT_EQ(KeReadStateMutex(&mutex), 1);
}

// ---- Several objects ----------------------------------------------------------------------

TEST_F(DispatcherTest, WaitAnyReturnsTheLowestSignalledIndex) {
  KEVENT events[3];
  for (KEVENT& e : events) KeInitializeEvent(&e, SynchronizationEvent, FALSE);
  PVOID objects[3] = {&events[0], &events[1], &events[2]};
  LARGE_INTEGER zero = Zero();
  EXPECT_EQ(KeWaitForMultipleObjects(3, objects, WaitAny, Executive, KernelMode, FALSE, &zero, nullptr),
            STATUS_TIMEOUT);
  KeSetEvent(&events[2], 0, FALSE);
  EXPECT_EQ(KeWaitForMultipleObjects(3, objects, WaitAny, Executive, KernelMode, FALSE, &zero, nullptr),
            STATUS_WAIT_0 + 2);
  KeSetEvent(&events[2], 0, FALSE);
  KeSetEvent(&events[1], 0, FALSE);
  EXPECT_EQ(KeWaitForMultipleObjects(3, objects, WaitAny, Executive, KernelMode, FALSE, &zero, nullptr),
            STATUS_WAIT_0 + 1);
  EXPECT_EQ(KeReadStateEvent(&events[2]), 1) << "WaitAny takes only the object that satisfied it";
  KeClearEvent(&events[2]);
}

struct StopAndData {
  KEVENT Stop;
  KEVENT Data;
  std::atomic<int> DataWakes{0};
  std::atomic<NTSTATUS> Ended{-1};
};

// The loop of a dump writer: wait for data or for the stop request.
void DataLoop(PVOID p) {
  auto* s = static_cast<StopAndData*>(p);
  PVOID objects[2] = {&s->Stop, &s->Data};
  for (;;) {
    NTSTATUS status = KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr);
    if (status != STATUS_WAIT_1) {
      s->Ended = status;
      return;
    }
    ++s->DataWakes;
  }
}

TEST_F(DispatcherTest, WaitAnyLoopSeesDataUntilTheStopEventWins) {
  StopAndData s;
  KeInitializeEvent(&s.Stop, NotificationEvent, FALSE);
  KeInitializeEvent(&s.Data, SynchronizationEvent, FALSE);
  HANDLE thread = StartThread(DataLoop, &s);
  for (int i = 0; i < 3; ++i) {
    KeSetEvent(&s.Data, 0, FALSE);
    ksim::RunUntilIdle();
  }
  EXPECT_EQ(s.DataWakes, 3);
  // Data wakes the blocked thread at once; by its next wait the stop event is
  // set too, and the lower index wins.
  KeSetEvent(&s.Data, 0, FALSE);
  KeSetEvent(&s.Stop, 0, FALSE);
  Join(thread);
  EXPECT_EQ(s.Ended, STATUS_WAIT_0);
  EXPECT_EQ(s.DataWakes, 4);
  EXPECT_EQ(KeReadStateEvent(&s.Stop), 1) << "the stop event stays signalled";
}

struct AllWaiter {
  PVOID Objects[2];
  std::atomic<NTSTATUS> Status{-1};
};

void WaitForAll(PVOID p) {
  auto* w = static_cast<AllWaiter*>(p);
  w->Status = KeWaitForMultipleObjects(2, w->Objects, WaitAll, Executive, KernelMode, FALSE, nullptr, nullptr);
}

TEST_F(DispatcherTest, WaitAllTakesNothingUntilEveryObjectIsSignalled) {
  KEVENT a, b;
  KeInitializeEvent(&a, SynchronizationEvent, FALSE);
  KeInitializeEvent(&b, NotificationEvent, FALSE);
  AllWaiter w{{&a, &b}};
  HANDLE thread = StartThread(WaitForAll, &w);
  KeSetEvent(&a, 0, FALSE);
  ksim::RunUntilIdle();
  EXPECT_EQ(w.Status, -1);
  EXPECT_EQ(KeReadStateEvent(&a), 1) << "a partly satisfied WaitAll must not consume the event";

  KeSetEvent(&b, 0, FALSE);
  Join(thread);
  EXPECT_EQ(w.Status, STATUS_WAIT_0);
  EXPECT_EQ(KeReadStateEvent(&a), 0) << "taken when the whole wait was satisfied";
  EXPECT_EQ(KeReadStateEvent(&b), 1);
}

TEST_F(DispatcherTest, MoreThanThreeObjectsNeedAWaitBlockArray) {
  KEVENT events[4];
  PVOID objects[4];
  for (int i = 0; i < 4; ++i) {
    KeInitializeEvent(&events[i], NotificationEvent, TRUE);
    objects[i] = &events[i];
  }
  EXPECT_EQ(KeWaitForMultipleObjects(4, objects, WaitAll, Executive, KernelMode, FALSE, nullptr, nullptr),
            STATUS_INVALID_PARAMETER);
  ExpectViolation("MAXIMUM_WAIT_OBJECTS_EXCEEDED");
  KWAIT_BLOCK blocks[4];
  EXPECT_EQ(KeWaitForMultipleObjects(4, objects, WaitAll, Executive, KernelMode, FALSE, nullptr, blocks),
            STATUS_WAIT_0);
}

// ---- Semaphores ------------------------------------------------------------------------------

TEST_F(DispatcherTest, SemaphoreCountsReleasesAndRefusesToPassItsLimit) {
  KSEMAPHORE semaphore;
  KeInitializeSemaphore(&semaphore, 0, 2);
  LARGE_INTEGER zero = Zero();
  EXPECT_EQ(KeWaitForSingleObject(&semaphore, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
  EXPECT_EQ(KeReleaseSemaphore(&semaphore, 0, 2, FALSE), 0);
  EXPECT_EQ(KeReleaseSemaphore(&semaphore, 0, 1, FALSE), 2);
  ExpectViolation("SEMAPHORE_LIMIT_EXCEEDED");
  EXPECT_EQ(KeWaitForSingleObject(&semaphore, Executive, KernelMode, FALSE, &zero), STATUS_WAIT_0);
  EXPECT_EQ(KeWaitForSingleObject(&semaphore, Executive, KernelMode, FALSE, &zero), STATUS_WAIT_0);
  EXPECT_EQ(KeWaitForSingleObject(&semaphore, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
  EXPECT_EQ(KeReadStateSemaphore(&semaphore), 0);
}

// ---- Fast mutexes ----------------------------------------------------------------------------

struct FastHolder {
  PFAST_MUTEX Mutex;
  KEVENT Held;
  KEVENT Release;
  std::atomic<bool> Got{false};
  KIRQL IrqlInside = 0;
};

void HoldFastUntilTold(PVOID p) {
  auto* h = static_cast<FastHolder*>(p);
  ExAcquireFastMutex(h->Mutex);
  h->IrqlInside = KeGetCurrentIrql();
  KeSetEvent(&h->Held, 0, FALSE);
  KeWaitForSingleObject(&h->Release, Executive, KernelMode, FALSE, nullptr);
  ExReleaseFastMutex(h->Mutex);
}

void AcquireFastAndRelease(PVOID p) {
  auto* h = static_cast<FastHolder*>(p);
  ExAcquireFastMutex(h->Mutex);
  h->Got = true;
  ExReleaseFastMutex(h->Mutex);
}

TEST_F(DispatcherTest, FastMutexRaisesToApcAndExcludesOtherThreads) {
  FAST_MUTEX mutex;
  ExInitializeFastMutex(&mutex);
  FastHolder h{};
  h.Mutex = &mutex;
  KeInitializeEvent(&h.Held, NotificationEvent, FALSE);
  KeInitializeEvent(&h.Release, NotificationEvent, FALSE);
  HANDLE holder = StartThread(HoldFastUntilTold, &h);
  KeWaitForSingleObject(&h.Held, Executive, KernelMode, FALSE, nullptr);
  EXPECT_EQ(h.IrqlInside, APC_LEVEL);

  EXPECT_FALSE(ExTryToAcquireFastMutex(&mutex));
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL) << "a failed try leaves the IRQL alone";
  HANDLE contender = StartThread(AcquireFastAndRelease, &h);
  ksim::Advance(milliseconds(10));
  EXPECT_FALSE(h.Got);

  KeSetEvent(&h.Release, 0, FALSE);
  Join(holder);
  Join(contender);
  EXPECT_TRUE(h.Got);
  ASSERT_TRUE(ExTryToAcquireFastMutex(&mutex));
  EXPECT_EQ(KeGetCurrentIrql(), APC_LEVEL);
  ExReleaseFastMutex(&mutex);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST_F(DispatcherTest, FastMutexRecursionAndForeignReleaseAreReported) {
  FAST_MUTEX mutex;
  ExInitializeFastMutex(&mutex);
  ExAcquireFastMutex(&mutex);
  ExAcquireFastMutex(&mutex);
  ExpectViolation("FAST_MUTEX_ALREADY_OWNED");
  EXPECT_EQ(KeGetCurrentIrql(), APC_LEVEL);
  ExReleaseFastMutex(&mutex);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  ExReleaseFastMutex(&mutex);
  ExpectViolation("FAST_MUTEX_NOT_OWNED");
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

}  // namespace
}  // namespace ktest
