// The simulated machine's one clock and the threads it counts.
//
// Every thread the machine runs (system threads, the DPC context, work-item
// workers) is a machine thread: counted runnable from its creation until it
// blocks in a kernel wait, and again from the moment something wakes it. Time
// moves only from due event to due event (timer expiry, wait time-out), and in
// stepped mode only once every machine thread is blocked. So a thread that
// sleeps 1 ms wakes exactly once per virtual millisecond, however slow the host.
//
// Stepped mode (the default):
//  - Time moves only inside Advance, AdvanceTo and RunUntilIdle, and inside a
//    kernel wait made by a thread outside the machine (a test's own thread): such
//    a wait runs the machine forward, as Advance would, until it is satisfied or
//    times out, then returns with the machine idle. So driver code called from a
//    test can sleep or wait on a time-out without a second thread moving time.
//  - DPCs and work items run only while the machine is being run that way: one
//    queued by a test's thread (or by a system thread between two Advance calls)
//    waits for the next Advance, RunUntilIdle or blocking wait. System threads
//    run whenever they are not blocked.
// Real-time mode: a clock thread moves time with the host's steady clock (times
// `scale`), expiring timers and time-outs as they fall due without waiting for
// machine threads; DPCs and work items run as soon as they are queued.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <wdm.h>

namespace ksim {

// Virtual time in the kernel's unit, 100 ns. std::chrono durations convert:
// Advance(std::chrono::milliseconds(10)).
using Interval = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;

enum class ClockMode { Stepped, RealTime };

// 2010-01-01 00:00:00 UTC as a system time (100 ns since 1601-01-01).
constexpr int64_t kDefaultBootSystemTime = 129067776000000000;

// `scale` (real-time mode) is virtual seconds per host second; it must be > 0.
// `paced` (real-time mode): the clock takes a due event only once the
// machine has run everything before it (its threads blocked, no DPC queued),
// waiting for that at most a quarter second of host time, and time read
// meanwhile stands at that event; a machine the host keeps off its
// processors then falls behind the host's clock and catches up, up to a
// second, instead of missing its own deadlines. Real-time mode otherwise
// expires each event as the host's clock passes it.
void SetClockMode(ClockMode mode, double scale = 1.0, bool paced = false);
ClockMode GetClockMode();

// Interrupt time: virtual time since boot (what KeQueryInterruptTime returns).
Interval Now();

// Stepped mode only, from a thread outside the machine. Advance runs the
// machine until `duration` of virtual time has passed and the machine is idle;
// AdvanceTo runs it to an interrupt time; RunUntilIdle runs what is due now
// (queued DPCs and work items, woken threads) without moving time. A call from
// a machine thread is reported as a verifier violation (CLOCK_DRIVEN_FROM_MACHINE)
// and ignored; in real-time mode these calls do nothing.
void Advance(Interval duration);
void AdvanceTo(Interval interruptTime);
void RunUntilIdle();

// The next interrupt time at which a timer or a wait time-out falls due, if any.
std::optional<Interval> NextDueTime();

// In stepped mode a thread outside the machine that waits runs the machine
// until its wait ends. A thread that waits for another program instead (which
// no step of the clock brings about) sets this around its infinite waits:
// they then wait for whoever steps the clock, as waits in real-time mode do.
class ScopedWaitWithoutDriving {
 public:
  ScopedWaitWithoutDriving();
  ~ScopedWaitWithoutDriving();
  ScopedWaitWithoutDriving(const ScopedWaitWithoutDriving&) = delete;
  ScopedWaitWithoutDriving& operator=(const ScopedWaitWithoutDriving&) = delete;

 private:
  bool m_Saved;
};

// KeQuerySystemTime = boot system time + interrupt time.
void SetBootSystemTime(int64_t systemTime);
int64_t BootSystemTime();

// KeQueryPerformanceCounter's frequency; 10 MHz unless set.
void SetPerformanceFrequency(int64_t hertz);

// For fixtures that check a test left nothing running.
size_t SetTimerCount();
size_t QueuedDpcCount();
size_t QueuedWorkItemCount();
size_t LiveSystemThreadCount();  // system threads (PsCreateSystemThread, StartMachineThread) not yet ended
bool IsMachineThread();          // the calling thread is counted by the clock
// True while the thread is blocked in a kernel wait (a test's way to know a
// thread has reached the wait it is meant to sit in).
bool IsThreadWaiting(PETHREAD thread);
// Blocks until a thread outside the machine sits in a kernel wait (its wait
// says so), or `limit` of host time has passed; true when it does.
bool WaitUntilThreadWaits(PETHREAD thread, std::chrono::milliseconds limit);
// Paced real-time mode: how long one due event waits for the machine's
// threads (a quarter second unless set), and a wait until the clock has held
// an event back for them since the mode was set (or `limit` has passed).
void SetPacedPatience(std::chrono::milliseconds patience);
bool WaitForPacedHold(std::chrono::milliseconds limit);

// The timer resolution in force (100 ns units) and how many drivers' requests
// for a finer one are outstanding (ExSetTimerResolution with TRUE, not yet
// cancelled with FALSE).
ULONG TimerResolution();
ULONG TimerResolutionRequests();

// Runs `body` on a new machine thread (for layers that need their own thread
// on the clock). Returns its thread object, referenced: wait on it with
// KeWaitForSingleObject, then ObDereferenceObject. Null when it cannot start.
PETHREAD StartMachineThread(std::function<void()> body);

// Stops the DPC context, the workers and the clock thread once they are idle
// (waiting at most about two seconds of host time). Runs by itself at process
// exit; the machine cannot run DPCs or work items afterwards.
void ShutdownMachine();

// Verifier rules the dispatcher reports (ksim::ReportViolation):
//  IRQL_NOT_LESS_OR_EQUAL        a wait that can block, or a delay, above APC_LEVEL (it then only polls);
//                                PsCreateSystemThread or KeFlushQueuedDpcs above PASSIVE_LEVEL
//  IRQL_NOT_GREATER_OR_EQUAL     ...AtDpcLevel spin lock calls below DISPATCH_LEVEL; unsafe fast mutex
//                                calls outside APC_LEVEL and outside a critical region
//  IRQL_UNEXPECTED_VALUE         a DPC returned off DISPATCH_LEVEL; a system thread or work item ended above PASSIVE_LEVEL
//  MUTANT_NOT_OWNED              KeReleaseMutex by a thread that does not own the mutex
//  THREAD_TERMINATE_HELD_MUTEX   a system thread ended owning a kernel mutex
//  SPIN_LOCK_ALREADY_OWNED       a thread acquires a spin lock it holds
//  SPIN_LOCK_NOT_OWNED           release of a spin lock not held, or held by another thread
//  SPIN_LOCK_STILL_HELD          a DPC, system thread or work item ended holding a spin lock (taken back)
//  FAST_MUTEX_ALREADY_OWNED, FAST_MUTEX_NOT_OWNED
//  TIMER_OR_DPC_INVALID          pool freed with a set timer, a queued DPC or a queued work item in it
//                                (taken off the machine, so nothing runs from freed memory)
//  CRITICAL_REGION_UNBALANCED    KeLeaveCriticalRegion without KeEnterCriticalRegion
//  SEMAPHORE_LIMIT_EXCEEDED, MAXIMUM_WAIT_OBJECTS_EXCEEDED, INVALID_DISPATCHER_OBJECT, INVALID_DPC
//  WORK_ITEM_ALREADY_QUEUED, WORK_ITEM_FREED_WHILE_QUEUED, INVALID_WORK_ITEM
//  INVALID_PARAMETER             KeSetTimerEx with a negative period; IoQueueWorkItem without a routine
//  CLOCK_DRIVEN_FROM_MACHINE     Advance, AdvanceTo or RunUntilIdle called on a machine thread

}  // namespace ksim
