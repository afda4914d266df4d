// The virtual clock: time queries, wait time-outs in virtual time, stepping,
// and the real-time mode.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/support/machine_fixture.h"

namespace ktest {
namespace {

class ClockTest : public MachineTest {};

TEST_F(ClockTest, InterruptSystemAndPerformanceTimeMoveTogetherWithTheSteppedClock) {
  const ULONGLONG interrupt0 = KeQueryInterruptTime();
  LARGE_INTEGER system0, frequency;
  KeQuerySystemTime(&system0);
  const LARGE_INTEGER counter0 = KeQueryPerformanceCounter(&frequency);
  EXPECT_EQ(frequency.QuadPart, 10'000'000);
  EXPECT_EQ(system0.QuadPart - static_cast<LONGLONG>(interrupt0), ksim::BootSystemTime());

  ksim::Advance(milliseconds(10));
  LARGE_INTEGER system1;
  KeQuerySystemTime(&system1);
  EXPECT_EQ(KeQueryInterruptTime() - interrupt0, 100'000u);
  EXPECT_EQ(system1.QuadPart - system0.QuadPart, 100'000);
  EXPECT_EQ(KeQueryPerformanceCounter(nullptr).QuadPart - counter0.QuadPart, 100'000);
  EXPECT_EQ(Elapsed(), milliseconds(10));

  ksim::Advance(ksim::Interval(1));
  EXPECT_EQ(KeQueryInterruptTime() - interrupt0, 100'001u);
  ksim::RunUntilIdle();
  EXPECT_EQ(KeQueryInterruptTime() - interrupt0, 100'001u) << "time moves only when stepped";
}

TEST_F(ClockTest, BootTimeAndCounterFrequencyAreSettable) {
  const int64_t boot = ksim::BootSystemTime();
  ksim::SetBootSystemTime(boot + 123456789);
  LARGE_INTEGER system;
  KeQuerySystemTime(&system);
  EXPECT_EQ(system.QuadPart - static_cast<LONGLONG>(KeQueryInterruptTime()), boot + 123456789);
  ksim::SetBootSystemTime(boot);

  ksim::SetPerformanceFrequency(3'579'545);
  LARGE_INTEGER frequency;
  const LARGE_INTEGER counter0 = KeQueryPerformanceCounter(&frequency);
  EXPECT_EQ(frequency.QuadPart, 3'579'545);
  ksim::Advance(seconds(2));
  EXPECT_NEAR(static_cast<double>(KeQueryPerformanceCounter(nullptr).QuadPart - counter0.QuadPart), 2 * 3'579'545.0, 1.0);
  ksim::SetPerformanceFrequency(0);  // back to the default
  KeQueryPerformanceCounter(&frequency);
  EXPECT_EQ(frequency.QuadPart, 10'000'000);
}

TEST_F(ClockTest, TickCountAndTimerResolution) {
  EXPECT_EQ(KeQueryTimeIncrement(), 156250u);
  LARGE_INTEGER ticks0, ticks1;
  KeQueryTickCount(&ticks0);
  ksim::Advance(ksim::Interval(4 * 156250));
  KeQueryTickCount(&ticks1);
  EXPECT_EQ(ticks1.QuadPart - ticks0.QuadPart, 4);

  EXPECT_EQ(ExSetTimerResolution(20000, TRUE), 20000u);
  EXPECT_EQ(ExSetTimerResolution(100, TRUE), 5000u) << "0.5 ms is the finest";
  EXPECT_EQ(ExSetTimerResolution(0, FALSE), 5000u) << "one requester still wants it";
  EXPECT_EQ(ksim::TimerResolutionRequests(), 1u);
  EXPECT_EQ(ExSetTimerResolution(0, FALSE), 156250u) << "the last cancel restores the tick";
  EXPECT_EQ(ExSetTimerResolution(0, FALSE), 156250u) << "a cancel without a request changes nothing";
  EXPECT_EQ(ksim::TimerResolutionRequests(), 0u);
  EXPECT_EQ(ksim::TimerResolution(), 156250u);
}

struct TimedWait {
  KEVENT Event;
  LONGLONG Timeout = 0;
  std::atomic<NTSTATUS> Status{-1};
  std::atomic<ULONGLONG> WokeAt{0};
};

void WaitWithTimeout(PVOID p) {
  auto* w = static_cast<TimedWait*>(p);
  LARGE_INTEGER timeout;
  timeout.QuadPart = w->Timeout;
  const NTSTATUS status = KeWaitForSingleObject(&w->Event, Executive, KernelMode, FALSE, &timeout);
  w->WokeAt = KeQueryInterruptTime();
  w->Status = status;
}

TEST_F(ClockTest, WaitTimesOutAfterExactlyItsVirtualTime) {
  struct Case {
    const char* name;
    bool absolute;
  };
  for (const Case& c : {Case{"relative", false}, Case{"absolute", true}}) {
    SCOPED_TRACE(c.name);
    const ULONGLONG start = KeQueryInterruptTime();
    TimedWait w;
    KeInitializeEvent(&w.Event, NotificationEvent, FALSE);
    w.Timeout = c.absolute ? ksim::BootSystemTime() + static_cast<LONGLONG>(start) + 50'000 : -50'000;
    HANDLE thread = StartThread(WaitWithTimeout, &w);
    ksim::Advance(ksim::Interval(50'000 - 1));
    EXPECT_EQ(w.Status, -1) << "one tick before the time-out";
    ksim::Advance(ksim::Interval(1));
    EXPECT_EQ(w.Status, STATUS_TIMEOUT);
    EXPECT_EQ(w.WokeAt, start + 50'000);
    Join(thread);
  }
}

TEST_F(ClockTest, EventSetBeforeTheTimeoutEndsTheWaitThen) {
  const ULONGLONG start = KeQueryInterruptTime();
  TimedWait w;
  KeInitializeEvent(&w.Event, NotificationEvent, FALSE);
  w.Timeout = -1'000'000;  // 100 ms
  HANDLE thread = StartThread(WaitWithTimeout, &w);
  ksim::Advance(milliseconds(30));
  KeSetEvent(&w.Event, 0, FALSE);
  ksim::RunUntilIdle();
  EXPECT_EQ(w.Status, STATUS_WAIT_0);
  EXPECT_EQ(w.WokeAt, start + 300'000);
  Join(thread);
  ksim::Advance(milliseconds(100));
  EXPECT_FALSE(ksim::NextDueTime().has_value()) << "the satisfied wait left no time-out behind";
}

TEST_F(ClockTest, AWaitOnTheTestsOwnThreadMovesTimeExactlyAsFarAsItWaits) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  LARGE_INTEGER sevenMs = Relative(milliseconds(7));
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &sevenMs), STATUS_TIMEOUT);
  EXPECT_EQ(Elapsed(), milliseconds(7));

  LARGE_INTEGER twoMs = Relative(milliseconds(2));
  EXPECT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &twoMs), STATUS_SUCCESS);
  EXPECT_EQ(Elapsed(), milliseconds(9));

  LARGE_INTEGER past;
  past.QuadPart = ksim::BootSystemTime() + 1;
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &past), STATUS_TIMEOUT);
  EXPECT_EQ(Elapsed(), milliseconds(9)) << "an absolute time already past does not wait";
}

struct DelayedSetter {
  PKEVENT Event;
};

void SetAfterThreeMs(PVOID p) {
  LARGE_INTEGER threeMs = MachineTest::Relative(milliseconds(3));
  KeDelayExecutionThread(KernelMode, FALSE, &threeMs);
  KeSetEvent(static_cast<DelayedSetter*>(p)->Event, 0, FALSE);
}

TEST_F(ClockTest, AWaitOnTheTestsOwnThreadRunsTheMachineUntilItIsSatisfied) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  DelayedSetter setter{&event};
  HANDLE thread = StartThread(SetAfterThreeMs, &setter);
  LARGE_INTEGER tenMs = Relative(milliseconds(10));
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &tenMs), STATUS_WAIT_0);
  EXPECT_EQ(Elapsed(), milliseconds(3));
  Join(thread);
  EXPECT_EQ(Elapsed(), milliseconds(3));
}

struct Sleeper {
  std::atomic<bool> Stop{false};
  std::vector<ULONGLONG> WakeTimes;
};

void SleepOneMsAtATime(PVOID p) {
  auto* s = static_cast<Sleeper*>(p);
  LARGE_INTEGER oneMs = MachineTest::Relative(milliseconds(1));
  while (!s->Stop) {
    KeDelayExecutionThread(KernelMode, FALSE, &oneMs);
    s->WakeTimes.push_back(KeQueryInterruptTime());
  }
}

TEST_F(ClockTest, ThreadSleepingOneMillisecondWakesOncePerVirtualMillisecond) {
  const ULONGLONG start = KeQueryInterruptTime();
  Sleeper s;
  HANDLE thread = StartThread(SleepOneMsAtATime, &s);
  ksim::Advance(milliseconds(100));
  ASSERT_EQ(s.WakeTimes.size(), 100u);
  for (size_t k = 0; k < s.WakeTimes.size(); ++k) {
    ASSERT_EQ(s.WakeTimes[k], start + (k + 1) * 10'000) << "wake " << k;
  }
  // Small steps give the same wakes as one large step.
  for (int i = 0; i < 50; ++i) ksim::Advance(microseconds(200));
  EXPECT_EQ(s.WakeTimes.size(), 110u);
  ksim::Advance(seconds(1));
  EXPECT_EQ(s.WakeTimes.size(), 1110u);

  s.Stop = true;
  ksim::Advance(milliseconds(1));
  Join(thread);
  EXPECT_EQ(s.WakeTimes.size(), 1111u);
}

struct Staggered {
  int Index;
  std::atomic<ULONGLONG> WokeAt{0};
};

void SleepIndexMs(PVOID p) {
  auto* s = static_cast<Staggered*>(p);
  LARGE_INTEGER delay = MachineTest::Relative(milliseconds(s->Index + 1));
  KeDelayExecutionThread(KernelMode, FALSE, &delay);
  s->WokeAt = KeQueryInterruptTime();
}

TEST_F(ClockTest, TheClockWaitsForThreadsThatAreStartingOrJustWoken) {
  // Threads counted from creation: Advance right after starting them must not
  // move time before each has begun its own sleep.
  const ULONGLONG start = KeQueryInterruptTime();
  Staggered sleepers[8];
  HANDLE threads[8];
  for (int i = 0; i < 8; ++i) {
    sleepers[i].Index = i;
    threads[i] = StartThread(SleepIndexMs, &sleepers[i]);
  }
  ksim::Advance(milliseconds(8));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(sleepers[i].WokeAt, start + (i + 1) * 10'000u) << "thread " << i;
  for (HANDLE h : threads) Join(h);
}

void AdvanceFromMachineThread(PVOID) { ksim::Advance(milliseconds(1)); }

TEST_F(ClockTest, AdvanceFromAMachineThreadIsRefused) {
  Join(StartThread(AdvanceFromMachineThread, nullptr));
  ExpectViolation("CLOCK_DRIVEN_FROM_MACHINE");
  EXPECT_EQ(Elapsed(), ksim::Interval(0));
}

struct RealTimeProbe {
  KEVENT Fifth;
  std::atomic<int> Runs{0};
};

void CountToFive(PKDPC, PVOID context, PVOID, PVOID) {
  auto* probe = static_cast<RealTimeProbe*>(context);
  if (++probe->Runs == 5) KeSetEvent(&probe->Fifth, 0, FALSE);
}

TEST_F(ClockTest, RealTimeModeRunsTimersAndDpcsWithoutStepping) {
  ksim::SetClockMode(ksim::ClockMode::RealTime, 50.0);
  EXPECT_EQ(ksim::GetClockMode(), ksim::ClockMode::RealTime);
  const ULONGLONG start = KeQueryInterruptTime();
  LARGE_INTEGER hundredMs = Relative(milliseconds(100));
  EXPECT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &hundredMs), STATUS_SUCCESS);
  EXPECT_GE(KeQueryInterruptTime() - start, 1'000'000u);

  RealTimeProbe probe;
  KeInitializeEvent(&probe.Fifth, NotificationEvent, FALSE);
  KDPC dpc;
  KeInitializeDpc(&dpc, CountToFive, &probe);
  KTIMER timer;
  KeInitializeTimerEx(&timer, NotificationTimer);
  KeSetTimerEx(&timer, Relative(milliseconds(2)), 2, &dpc);
  EXPECT_EQ(KeWaitForSingleObject(&probe.Fifth, Executive, KernelMode, FALSE, nullptr), STATUS_WAIT_0);
  KeCancelTimer(&timer);
  KeFlushQueuedDpcs();

  // A DPC queued from this thread runs without anyone stepping the clock.
  const int runs = probe.Runs;
  KeInsertQueueDpc(&dpc, nullptr, nullptr);
  KeFlushQueuedDpcs();
  EXPECT_EQ(probe.Runs, runs + 1);

  ksim::SetClockMode(ksim::ClockMode::Stepped);
  const ULONGLONG frozen = KeQueryInterruptTime();
  ksim::RunUntilIdle();
  EXPECT_EQ(KeQueryInterruptTime(), frozen);
}

// Paced, the real-time clock takes no event while a machine thread still
// runs (the host keeping it off a processor looks the same), and time read
// meanwhile stands at that event; once the thread blocks the clock goes on.
// The clock's patience is set beyond the test, so nothing here depends on
// how fast the host runs it.
TEST_F(ClockTest, PacedRealTimeTakesNoEventWhileAMachineThreadRuns) {
  std::atomic<bool> running{false}, stop{false};
  PETHREAD busy = ksim::StartMachineThread([&] {
    running = true;
    running.notify_all();
    while (!stop.load()) {
    }
  });
  ASSERT_NE(busy, nullptr);
  running.wait(false);
  KTIMER timer;
  KeInitializeTimer(&timer);
  LARGE_INTEGER fiveMs = Relative(milliseconds(5));
  KeSetTimer(&timer, fiveMs, nullptr);
  const ULONGLONG due = KeQueryInterruptTime() + 50'000;
  ksim::SetPacedPatience(std::chrono::hours(1));
  ksim::SetClockMode(ksim::ClockMode::RealTime, 1.0, true);
  // The clock reaches the timer's time and holds it back for the thread.
  const bool held = ksim::WaitForPacedHold(std::chrono::seconds(60));
  const ULONGLONG during = KeQueryInterruptTime();
  const bool takenDuring = KeReadStateTimer(&timer);
  stop = true;
  EXPECT_EQ(KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, nullptr), STATUS_WAIT_0);
  KeWaitForSingleObject(busy, Executive, KernelMode, FALSE, nullptr);
  ObDereferenceObject(busy);
  ksim::SetClockMode(ksim::ClockMode::Stepped);
  ksim::SetPacedPatience(std::chrono::milliseconds(250));
  ASSERT_TRUE(held) << "the paced clock never held the timer back";
  EXPECT_FALSE(takenDuring) << "no event taken while the machine thread ran";
  EXPECT_LE(during, due) << "time read stands at the event not yet taken";
}

}  // namespace
}  // namespace ktest

namespace ktest {
namespace {

struct PassiveWaiter {
  KEVENT* Event;
  std::atomic<PETHREAD> Thread{nullptr};
  NTSTATUS Status = STATUS_PENDING;
};

// A thread outside the machine waiting for another program leaves the clock
// to the one stepping it; without that it would run the machine to the timer.
TEST_F(ClockTest, AnInfiniteWaitMarkedWithoutDrivingLeavesTheClockToTheStepper) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  KTIMER timer;
  KeInitializeTimer(&timer);
  LARGE_INTEGER fiveMs = Relative(milliseconds(5));
  KeSetTimer(&timer, fiveMs, nullptr);
  PassiveWaiter waiter{&event};
  std::thread outside([&waiter] {
    waiter.Thread = PsGetCurrentThread();
    waiter.Thread.notify_all();
    ksim::ScopedWaitWithoutDriving passive;
    waiter.Status = KeWaitForSingleObject(waiter.Event, Executive, UserMode, FALSE, nullptr);
  });
  waiter.Thread.wait(nullptr);
  ASSERT_TRUE(ksim::WaitUntilThreadWaits(waiter.Thread, std::chrono::seconds(60)));
  ksim::Advance(milliseconds(2));
  EXPECT_EQ(Elapsed(), milliseconds(2));
  KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
  outside.join();
  EXPECT_EQ(waiter.Status, STATUS_WAIT_0);
  EXPECT_EQ(Elapsed(), milliseconds(2)) << "the wait moved no time";
  EXPECT_FALSE(KeReadStateTimer(&timer));
  KeCancelTimer(&timer);
}

// Two threads outside the machine (two programs' requests served at once)
// meet on a driver's lock: the one that waits leaves the clock to the
// stepper while the holder runs, however long the host keeps the holder off
// its processor. Both a kernel mutex and a fast mutex.
TEST_F(ClockTest, AWaitForALockHeldOutsideTheMachineLeavesTheClockToTheStepper) {
  for (const bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "fast mutex" : "kernel mutex");
    const ksim::Interval start = ksim::Now();
    KMUTEX mutex;
    KeInitializeMutex(&mutex, 0);
    FAST_MUTEX fastMutex;
    ExInitializeFastMutex(&fastMutex);
    KTIMER timer;
    KeInitializeTimer(&timer);
    LARGE_INTEGER fiveMs = Relative(milliseconds(5));
    KeSetTimer(&timer, fiveMs, nullptr);
    std::atomic<bool> held{false}, letGo{false};
    std::thread holder([&] {
      if (fast) {
        ExAcquireFastMutex(&fastMutex);
      } else {
        KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr);
      }
      held = true;
      held.notify_all();
      letGo.wait(false);  // runs on, outside the machine and its waits
      if (fast) {
        ExReleaseFastMutex(&fastMutex);
      } else {
        KeReleaseMutex(&mutex, FALSE);
      }
    });
    held.wait(false);
    std::atomic<PETHREAD> waiterThread{nullptr};
    std::thread waiter([&] {
      waiterThread = PsGetCurrentThread();
      waiterThread.notify_all();
      if (fast) {
        ExAcquireFastMutex(&fastMutex);
        ExReleaseFastMutex(&fastMutex);
      } else {
        KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr);
        KeReleaseMutex(&mutex, FALSE);
      }
    });
    waiterThread.wait(nullptr);
    ASSERT_TRUE(ksim::WaitUntilThreadWaits(waiterThread, std::chrono::seconds(60)));
    ksim::Advance(milliseconds(2));
    letGo = true;
    letGo.notify_all();
    holder.join();
    waiter.join();
    EXPECT_EQ(ksim::Now() - start, ksim::Interval(milliseconds(2))) << "only the stepper moved time";
    EXPECT_FALSE(KeReadStateTimer(&timer));
    KeCancelTimer(&timer);
  }
}

// The holder's own wait needs the clock (it sleeps 3 ms holding the lock):
// the waiter runs the machine for it, and stops once the holder runs on.
TEST_F(ClockTest, AWaitForALockRunsTheClockOnlyWhileItsHolderWaitsForTime) {
  KMUTEX mutex;
  KeInitializeMutex(&mutex, 0);
  KTIMER timer;
  KeInitializeTimer(&timer);
  LARGE_INTEGER tenMs = Relative(milliseconds(10));
  KeSetTimer(&timer, tenMs, nullptr);
  std::atomic<bool> held{false}, waiterIn{false}, slept{false}, letGo{false};
  std::thread holder([&] {
    KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr);
    held = true;
    held.notify_all();
    waiterIn.wait(false);
    LARGE_INTEGER threeMs = Relative(milliseconds(3));
    KeDelayExecutionThread(KernelMode, FALSE, &threeMs);
    slept = true;
    slept.notify_all();
    letGo.wait(false);  // runs on, outside the machine and its waits
    KeReleaseMutex(&mutex, FALSE);
  });
  held.wait(false);
  std::atomic<PETHREAD> waiterThread{nullptr};
  std::thread waiter([&] {
    waiterThread = PsGetCurrentThread();
    waiterThread.notify_all();
    KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr);
    KeReleaseMutex(&mutex, FALSE);
  });
  waiterThread.wait(nullptr);
  ASSERT_TRUE(ksim::WaitUntilThreadWaits(waiterThread, std::chrono::seconds(60)));
  waiterIn = true;
  waiterIn.notify_all();
  slept.wait(false);
  ksim::Advance(milliseconds(2));
  letGo = true;
  letGo.notify_all();
  holder.join();
  waiter.join();
  EXPECT_EQ(Elapsed(), milliseconds(5)) << "3 ms for the holder's sleep, 2 by the stepper";
  EXPECT_FALSE(KeReadStateTimer(&timer));
  KeCancelTimer(&timer);
}

}  // namespace
}  // namespace ktest
