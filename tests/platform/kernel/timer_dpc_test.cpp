// DPCs and kernel timers on the stepped clock.
#include <ksim/clock.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/machine_fixture.h"

namespace ktest {
namespace {

class TimerDpcTest : public MachineTest {};

struct DpcLog {
  int Id = 0;
  std::vector<int>* Order = nullptr;
  std::atomic<int> Runs{0};
  std::vector<ULONGLONG> Times;
  PVOID Argument1 = nullptr;
  PVOID Argument2 = nullptr;
  KIRQL Irql = 0xFF;
  bool OnMachineThread = false;
  std::thread::id Thread;
};

void RecordDpc(PKDPC, PVOID context, PVOID argument1, PVOID argument2) {
  auto* log = static_cast<DpcLog*>(context);
  ++log->Runs;
  log->Times.push_back(KeQueryInterruptTime());
  log->Argument1 = argument1;
  log->Argument2 = argument2;
  log->Irql = KeGetCurrentIrql();
  log->OnMachineThread = ksim::IsMachineThread();
  log->Thread = std::this_thread::get_id();
  if (log->Order != nullptr) log->Order->push_back(log->Id);
}

TEST_F(TimerDpcTest, DpcQueuedTwiceReturnsFalseAndRunsOnceAtDispatchLevel) {
  DpcLog log;
  KDPC dpc;
  KeInitializeDpc(&dpc, RecordDpc, &log);
  EXPECT_TRUE(KeInsertQueueDpc(&dpc, reinterpret_cast<PVOID>(1), nullptr));
  EXPECT_FALSE(KeInsertQueueDpc(&dpc, reinterpret_cast<PVOID>(2), nullptr));
  EXPECT_EQ(log.Runs, 0) << "in stepped mode a DPC waits for the machine to run";

  ksim::RunUntilIdle();
  EXPECT_EQ(log.Runs, 1);
  EXPECT_EQ(log.Argument1, reinterpret_cast<PVOID>(1)) << "the refused insert keeps the first arguments";
  EXPECT_EQ(log.Irql, DISPATCH_LEVEL);
  EXPECT_TRUE(log.OnMachineThread);
  EXPECT_NE(log.Thread, std::this_thread::get_id());
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);

  EXPECT_TRUE(KeInsertQueueDpc(&dpc, nullptr, nullptr)) << "a DPC that ran can be queued again";
  ksim::RunUntilIdle();
  EXPECT_EQ(log.Runs, 2);
}

TEST_F(TimerDpcTest, RemovedDpcDoesNotRun) {
  DpcLog log;
  KDPC dpc;
  KeInitializeDpc(&dpc, RecordDpc, &log);
  EXPECT_FALSE(KeRemoveQueueDpc(&dpc));
  KeInsertQueueDpc(&dpc, nullptr, nullptr);
  EXPECT_TRUE(KeRemoveQueueDpc(&dpc));
  ksim::RunUntilIdle();
  EXPECT_EQ(log.Runs, 0);
  EXPECT_FALSE(KeRemoveQueueDpc(&dpc));
}

TEST_F(TimerDpcTest, DpcsRunInQueueOrderWithHighImportanceFirst) {
  std::vector<int> order;
  DpcLog logs[4];
  KDPC dpcs[4];
  for (int i = 0; i < 4; ++i) {
    logs[i].Id = i;
    logs[i].Order = &order;
    KeInitializeDpc(&dpcs[i], RecordDpc, &logs[i]);
  }
  KeSetImportanceDpc(&dpcs[3], HighImportance);
  KeSetTargetProcessorDpc(&dpcs[3], 0);
  for (KDPC& d : dpcs) KeInsertQueueDpc(&d, nullptr, nullptr);
  EXPECT_EQ(ksim::QueuedDpcCount(), 4u);
  ksim::RunUntilIdle();
  EXPECT_EQ(order, (std::vector<int>{3, 0, 1, 2}));
}

struct Requeue {
  KDPC Dpc;
  int Runs = 0;
};

void RequeueThreeTimes(PKDPC dpc, PVOID context, PVOID, PVOID) {
  auto* r = static_cast<Requeue*>(context);
  if (++r->Runs < 3) {
    EXPECT_TRUE(KeInsertQueueDpc(dpc, nullptr, nullptr));
  }
}

TEST_F(TimerDpcTest, DpcMayQueueItselfAgain) {
  Requeue r;
  KeInitializeDpc(&r.Dpc, RequeueThreeTimes, &r);
  KeInsertQueueDpc(&r.Dpc, nullptr, nullptr);
  ksim::RunUntilIdle();
  EXPECT_EQ(r.Runs, 3);
}

TEST_F(TimerDpcTest, FlushFromTheTestThreadRunsQueuedDpcs) {
  DpcLog log;
  KDPC dpc;
  KeInitializeDpc(&dpc, RecordDpc, &log);
  KeInsertQueueDpc(&dpc, nullptr, nullptr);
  KeFlushQueuedDpcs();
  EXPECT_EQ(log.Runs, 1);
  EXPECT_EQ(Elapsed(), ksim::Interval(0));
}

struct QueueFromThread {
  KDPC* Dpc;
  KEVENT Queued;
};

void QueueDpcThenFlush(PVOID p) {
  auto* q = static_cast<QueueFromThread*>(p);
  KeInsertQueueDpc(q->Dpc, nullptr, nullptr);
  KeSetEvent(&q->Queued, 0, FALSE);
  KeFlushQueuedDpcs();
}

TEST_F(TimerDpcTest, DpcQueuedBySystemThreadRunsWhenTheMachineRuns) {
  DpcLog log;
  KDPC dpc;
  KeInitializeDpc(&dpc, RecordDpc, &log);
  QueueFromThread q{};
  q.Dpc = &dpc;
  KeInitializeEvent(&q.Queued, NotificationEvent, FALSE);
  HANDLE thread = StartThread(QueueDpcThenFlush, &q);
  Join(thread);  // the thread's flush returns only after the DPC ran
  EXPECT_EQ(log.Runs, 1);
}

// ---- Timers -----------------------------------------------------------------------------

TEST_F(TimerDpcTest, PeriodicTimerFiresExactlyOncePerPeriodUntilCancelled) {
  const ULONGLONG start = KeQueryInterruptTime();
  DpcLog log;
  KDPC dpc;
  KeInitializeDpc(&dpc, RecordDpc, &log);
  KTIMER timer;
  KeInitializeTimerEx(&timer, NotificationTimer);
  EXPECT_FALSE(KeSetTimerEx(&timer, Relative(milliseconds(2)), 2, &dpc));

  ksim::Advance(milliseconds(100));
  ASSERT_EQ(log.Runs, 50);
  for (size_t k = 0; k < log.Times.size(); ++k) ASSERT_EQ(log.Times[k], start + (k + 1) * 20'000) << k;
  EXPECT_TRUE(KeReadStateTimer(&timer));
  // The DPC gets the system time of the expiry.
  const ULONGLONG expiry = (static_cast<ULONGLONG>(reinterpret_cast<ULONG_PTR>(log.Argument2)) << 32) |
                           reinterpret_cast<ULONG_PTR>(log.Argument1);
  EXPECT_EQ(expiry, static_cast<ULONGLONG>(ksim::BootSystemTime()) + start + 50 * 20'000);

  // Ten seconds of a 2 ms timer, stepped in one call.
  ksim::Advance(seconds(10));
  EXPECT_EQ(log.Runs, 5050);

  ksim::Advance(microseconds(1500));
  EXPECT_TRUE(KeCancelTimer(&timer));
  ksim::Advance(milliseconds(100));
  EXPECT_EQ(log.Runs, 5050);
  EXPECT_FALSE(KeCancelTimer(&timer));
}

struct TimerWaiter {
  PKTIMER Timer;
  std::atomic<ULONGLONG> WokeAt{0};
};

void WaitOnTimer(PVOID p) {
  auto* w = static_cast<TimerWaiter*>(p);
  EXPECT_EQ(KeWaitForSingleObject(w->Timer, Executive, KernelMode, FALSE, nullptr), STATUS_WAIT_0);
  w->WokeAt = KeQueryInterruptTime();
}

TEST_F(TimerDpcTest, OneShotTimerSignalsAtItsDueTimeAndSettingAgainMovesIt) {
  const ULONGLONG start = KeQueryInterruptTime();
  KTIMER timer;
  KeInitializeTimer(&timer);
  TimerWaiter w{&timer};
  HANDLE thread = StartThread(WaitOnTimer, &w);
  EXPECT_FALSE(KeSetTimer(&timer, Relative(milliseconds(5)), nullptr));
  ksim::Advance(milliseconds(4));
  EXPECT_TRUE(KeSetTimer(&timer, Relative(milliseconds(5)), nullptr)) << "it was still set";
  ksim::Advance(milliseconds(4));
  EXPECT_FALSE(KeReadStateTimer(&timer));
  EXPECT_EQ(w.WokeAt, 0u);
  ksim::Advance(milliseconds(1));
  EXPECT_TRUE(KeReadStateTimer(&timer));
  EXPECT_EQ(w.WokeAt, start + 90'000);
  EXPECT_EQ(ksim::SetTimerCount(), 0u) << "a one-shot timer is no longer set once expired";
  Join(thread);

  KeSetTimer(&timer, Relative(milliseconds(1)), nullptr);
  EXPECT_FALSE(KeReadStateTimer(&timer)) << "setting a timer resets its state";
  EXPECT_TRUE(KeCancelTimer(&timer));
}

TEST_F(TimerDpcTest, AbsoluteDueTimeAndSynchronizationTimer) {
  KTIMER timer;
  KeInitializeTimerEx(&timer, SynchronizationTimer);
  LARGE_INTEGER due;
  due.QuadPart = ksim::BootSystemTime() + static_cast<LONGLONG>(KeQueryInterruptTime()) + 30'000;
  KeSetTimer(&timer, due, nullptr);
  EXPECT_EQ(ksim::NextDueTime(), ksim::Interval(due.QuadPart - ksim::BootSystemTime()));
  LARGE_INTEGER same = Relative(milliseconds(3));
  EXPECT_EQ(KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, &same), STATUS_WAIT_0)
      << "a timer due with the wait's own time-out satisfies the wait";
  EXPECT_EQ(Elapsed(), milliseconds(3));
  EXPECT_FALSE(KeReadStateTimer(&timer)) << "a synchronization timer resets when it releases a waiter";

  LARGE_INTEGER past;
  past.QuadPart = ksim::BootSystemTime();
  KeSetTimer(&timer, past, nullptr);
  ksim::RunUntilIdle();
  EXPECT_TRUE(KeReadStateTimer(&timer)) << "a due time already past expires at once";
}

struct TimedObject {
  KTIMER Timer;
  KDPC Dpc;
};

TEST_F(TimerDpcTest, FreeingPoolWithASetTimerOrQueuedDpcIsReported) {
  DpcLog log;
  for (bool queueDpc : {false, true}) {
    SCOPED_TRACE(queueDpc ? "queued DPC" : "set timer");
    auto* object = static_cast<TimedObject*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(TimedObject), 'tseT'));
    KeInitializeTimer(&object->Timer);
    KeInitializeDpc(&object->Dpc, RecordDpc, &log);
    if (queueDpc) {
      KeInsertQueueDpc(&object->Dpc, nullptr, nullptr);
    } else {
      KeSetTimerEx(&object->Timer, Relative(milliseconds(1)), 1, &object->Dpc);
    }
    ExFreePool(object);
    ExpectViolation("TIMER_OR_DPC_INVALID");
    EXPECT_EQ(ksim::SetTimerCount(), 0u);
    EXPECT_EQ(ksim::QueuedDpcCount(), 0u);
  }
  ksim::Advance(milliseconds(5));
  EXPECT_EQ(log.Runs, 0) << "nothing runs from freed memory";
}

}  // namespace
}  // namespace ktest
