// The dispatcher's private state: one lock for the whole machine (as the
// kernel's dispatcher lock), the threads it knows, the clock, the timer list,
// the DPC queue and the work queue. Shared by the kernel's synchronisation,
// clock, DPC, thread and work-item files; nothing outside platform/kernel sees it.
#pragma once
#include <wdm.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace ksim::detail {

constexpr int64_t kForever = INT64_MAX;
constexpr int64_t kDefaultPerformanceFrequency = 10'000'000;
constexpr ULONG kTimeIncrement = 156250;  // the 15.625 ms clock tick, in 100 ns

// DISPATCHER_HEADER.Type, numbered as the kernel numbers its objects.
enum ObjectKind : UCHAR {
  kNotificationEventObject = 0,
  kSynchronizationEventObject = 1,
  kMutantObject = 2,
  kSemaphoreObject = 5,
  kThreadObject = 6,
  kNotificationTimerObject = 8,
  kSynchronizationTimerObject = 9,
};
constexpr UCHAR kDpcObject = 0x13;

enum class ThreadRole {
  Foreign,  // a host thread that calls into the kernel (a test's main thread)
  System,   // PsCreateSystemThread or a machine thread of another layer
  Dpc,      // the one DPC context
  Worker,   // runs work items
};

// What the dispatcher keeps for a thread, behind the KTHREAD object.
struct ThreadState {
  PKTHREAD Thread = nullptr;
  ThreadRole Role = ThreadRole::Foreign;
  // Machine threads are counted by the clock: time moves only when none is runnable.
  bool Machine = false;
  bool Runnable = false;
  std::condition_variable Wake;

  // The wait in progress.
  bool Waiting = false;
  bool Satisfied = false;
  NTSTATUS WaitStatus = STATUS_SUCCESS;
  int64_t Deadline = kForever;
  PKWAIT_BLOCK Blocks = nullptr;
  ULONG BlockCount = 0;
  KWAIT_BLOCK OwnBlocks[THREAD_WAIT_OBJECTS] = {};

  LONG OwnedMutexes = 0;
  PKTHREAD* FastMutexOwner = nullptr;  // while waiting for a fast mutex: where its holder is written
  KPRIORITY Priority = 8;
  uint64_t Id = 0;
  NTSTATUS ExitStatus = STATUS_SUCCESS;
  std::function<void()> Body;
  struct _IO_WORKITEM* WorkItem = nullptr;  // workers: the item handed to this worker
};

}  // namespace ksim::detail

struct _KTHREAD {
  DISPATCHER_HEADER Header;
  ksim::detail::ThreadState* State;
};
struct _ETHREAD {
  _KTHREAD Tcb;
};

namespace ksim::detail {

// How a run of the stepped machine ended.
enum class RunEnd {
  Reached,      // the limit, or the waiter's wait satisfied, with the machine idle
  IdleForever,  // idle with nothing due before an endless limit
};

// A run of the stepped machine that the thread driving the clock hands to
// the DPC context, which carries it out.
struct RunRequest {
  bool Requested = false;
  bool Done = false;
  int64_t Limit = 0;
  ThreadState* Waiter = nullptr;
  RunEnd Result = RunEnd::Reached;
  uint64_t ChangesAtEnd = 0;  // Machine::Changes when the run ended
};

struct Machine {
  Machine();

  std::mutex Lock;
  // Notified on every change a clock driver or a stepped-mode waiter may be
  // waiting for: a machine thread blocked or ended, work queued, a timer set.
  std::condition_variable Changed;
  uint64_t Changes = 0;  // counts those notices, so a change made while no one waited is not missed
  std::condition_variable ClockWake;  // the real-time clock thread
  std::condition_variable RunEnded;   // the driver of the stepped clock, when its run is done

  // Clock. Now is the interrupt time processed so far; it is written under
  // Lock and read without it in stepped mode.
  std::atomic<int> Mode{0};  // ksim::ClockMode
  std::atomic<int64_t> Now{0};
  std::atomic<int64_t> BootSystemTime;
  std::atomic<int64_t> PerformanceFrequency{kDefaultPerformanceFrequency};
  ULONG TimerResolution = kTimeIncrement;
  // Outstanding ExSetTimerResolution(..., TRUE) requests: the finest stays
  // until every requester has cancelled.
  ULONG TimerResolutionRequests = 0;
  double Scale = 1.0;
  bool Paced = false;  // real-time mode: a due event is taken once the machine has run what came before it
  std::chrono::milliseconds PacedPatience{250};  // how long one event waits for the machine
  uint64_t PacedHolds = 0;  // events the paced clock has held back for the machine since the mode was set
  std::chrono::steady_clock::time_point HostBase;
  int64_t VirtualBase = 0;
  bool ClockThreadStarted = false;

  // The thread that runs the machine in stepped mode (Advance, or a waiting test thread).
  bool Driving = false;
  ThreadState* Driver = nullptr;
  RunRequest Run;

  std::vector<ThreadState*> Threads;
  int RunnableMachineThreads = 0;
  uint64_t NextThreadId = 1;

  LIST_ENTRY Timers;  // set timers, by due time, first set first among equals
  size_t TimerCount = 0;

  LIST_ENTRY DpcQueue;
  size_t QueuedDpcs = 0;
  PKDPC RunningDpc = nullptr;
  ThreadState* DpcThread = nullptr;  // the DPC context, also the stepped clock's processor
  std::vector<PKTHREAD> DpcThreadObjects;  // referenced for the machine's life
  KEVENT DpcIdle;  // signalled while no DPC is queued or running

  LIST_ENTRY WorkQueue;
  size_t QueuedWorkItems = 0;
  std::vector<ThreadState*> Workers;

  bool Shutdown = false;
  int HelperThreads = 0;  // DPC context, workers and the clock thread still running
};

Machine& M();

// The calling thread's state; a host thread that was not started by the
// machine gets a foreign thread object on its first call. Call without Lock.
ThreadState* CurrentThread();
// Null for a host thread that has not called into the dispatcher yet.
ThreadState* CurrentThreadIfKnown();
// Makes `state` the calling host thread's state (machine threads, at their start).
void AdoptThread(ThreadState* state);
void InitThreadHeader(PKTHREAD thread);

// ---- Everything below needs M().Lock held. ----
void NotifyChangedLocked();  // counts a change and notifies Changed
// A fast mutex's wait for its event, knowing who holds it (*owner, null
// while the holder has not yet written itself down).
void WaitForFastMutexOwner(PKTHREAD* owner, PKEVENT event);
bool GateOpenLocked();  // DPCs and work items may run now
void MarkBlockedLocked(ThreadState* t);
void MarkRunnableLocked(ThreadState* t);
void SignalObjectLocked(DISPATCHER_HEADER* header);  // satisfies waiters while the object is signalled
void UnwaitLocked(ThreadState* t, NTSTATUS status);

int64_t CurrentTimeLocked();
// Interrupt time at which a kernel due time (negative relative, positive absolute) falls.
int64_t DueTimeLocked(LONGLONG dueTime);
int64_t NextDueLocked();
void StepToLocked(int64_t time);  // moves Now forward and expires what is due
void NotifyNewDueTimeLocked();

// Runs the machine from a thread outside it (stepped mode only): opens the
// DPC and work gates, waits for every machine thread to block, and moves time
// from due event to due event up to `limit`. With a waiter, returns once the
// waiter's wait is satisfied and the machine is idle again. The run itself is
// carried out by the DPC context (RunMachineLocked), so DPCs and time steps
// cost no hand-off between host threads.
void DriveLocked(std::unique_lock<std::mutex>& lock, ThreadState* self, int64_t limit, ThreadState* waiter);
// The run, on the DPC context: DPCs, then the machine threads until every
// one is blocked, then time to the next due event, up to `limit`.
RunEnd RunMachineLocked(std::unique_lock<std::mutex>& lock, int64_t limit, ThreadState* waiter);
// Whether the wait `t` is in (a thread outside the machine) can end only by
// the release of a lock that a thread outside the machine holds and runs
// with: running the clock meanwhile would pass time for nothing.
bool WaitHeldOutsideTheMachineLocked(const ThreadState* t);

void ExpireTimersLocked();
int64_t NextTimerDueLocked();
bool InsertQueueDpcLocked(PKDPC dpc, PVOID argument1, PVOID argument2);
void KickDpcLocked();
// Stepped mode, on the DPC context: runs the first queued DPC. False when none is queued.
bool RunQueuedDpcLocked(std::unique_lock<std::mutex>& lock);
// The DPC context's host thread, started on first need; it lives as long as
// the machine (its state too, so it can be woken without Lock held). Null
// when it cannot start.
ThreadState* DpcThreadLocked();
void DispatchWorkLocked();

// Creates a machine thread running `body`, counted runnable from this moment.
// Returns the thread object (with one more reference for the caller when
// asked; without it the pointer is good only while the lock is held), or null.
PKTHREAD SpawnThreadLocked(ThreadRole role, std::function<void()> body, bool referenceForCaller);
void EnsureShutdownAtExit();

// Spin locks held by the calling thread; the DPC, thread and work-item
// runners check them and take back what a routine left held.
int HeldSpinLockCount();
void ForceReleaseSpinLocksAbove(int count);

}  // namespace ksim::detail
