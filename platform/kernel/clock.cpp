// The machine's virtual clock: time queries, the stepped and real-time modes,
// and the loop that runs the machine from due event to due event.
#include <ksim/clock.h>
#include <ksim/verifier.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "dispatcher.h"

namespace ksim::detail {
namespace {

bool Stepped() { return M().Mode.load() == static_cast<int>(ClockMode::Stepped); }

int64_t HostTimeLocked() {
  Machine& m = M();
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - m.HostBase);
  const auto virtualElapsed = static_cast<int64_t>(static_cast<double>(elapsed.count()) / 100.0 * m.Scale);
  return m.VirtualBase + virtualElapsed;
}

int64_t LiveTimeLocked() {
  Machine& m = M();
  int64_t live = HostTimeLocked();
  // Paced: never past an event the clock has not yet taken.
  if (m.Paced) live = std::min(live, NextDueLocked());
  return std::max(m.Now.load(), live);
}

// Paced real-time mode: the machine has run everything up to now.
bool MachineIdleLocked() {
  Machine& m = M();
  return m.RunnableMachineThreads == 0 && IsListEmpty(&m.DpcQueue) && m.RunningDpc == nullptr;
}

constexpr int64_t kPacedCatchUp = 10'000'000;  // a second behind the host: go on from there

// Follows the host clock in real-time mode; idles in stepped mode.
void ClockThreadMain() {
  Machine& m = M();
  std::unique_lock<std::mutex> lock(m.Lock);
  while (!m.Shutdown) {
    if (Stepped()) {
      m.ClockWake.wait(lock);
      continue;
    }
    if (m.Paced && HostTimeLocked() - m.Now.load() > kPacedCatchUp) {
      m.VirtualBase = m.Now.load();
      m.HostBase = std::chrono::steady_clock::now();
    }
    const int64_t target = m.Paced ? HostTimeLocked() : LiveTimeLocked();
    // Paced, each event waits for the machine at most PacedPatience: a
    // thread that never blocks does not stop the clock.
    auto patience = std::chrono::steady_clock::time_point::max();  // none yet
    for (int64_t next = NextDueLocked(); next != kForever && next <= target && !m.Shutdown && !Stepped();
         next = NextDueLocked()) {
      if (m.Paced && !MachineIdleLocked()) {
        const auto now = std::chrono::steady_clock::now();
        if (patience == std::chrono::steady_clock::time_point::max()) {
          patience = now + m.PacedPatience;
          ++m.PacedHolds;
          m.Changed.notify_all();
        }
        if (now < patience) {
          m.Changed.wait_until(lock, patience);
          continue;
        }
      }
      StepToLocked(next);
      patience = std::chrono::steady_clock::time_point::max();
    }
    if (m.Shutdown || Stepped()) continue;
    const int64_t reached = m.Paced ? std::min(target, NextDueLocked()) : target;
    if (m.Now.load() < reached) m.Now.store(reached);
    // Sleep until the next due event in host time, and look again at least
    // every 50 ms in case the host clock and the wait drift apart.
    auto wakeAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    const int64_t next = NextDueLocked();
    if (next != kForever) {
      const double hostNs = static_cast<double>(next - m.VirtualBase) * 100.0 / m.Scale;
      const auto due = m.HostBase + std::chrono::nanoseconds(static_cast<int64_t>(hostNs));
      wakeAt = std::min(wakeAt, due);
    }
    m.ClockWake.wait_until(lock, wakeAt);
  }
  --m.HelperThreads;
  NotifyChangedLocked();
}

bool RefuseFromMachineThread(const char* caller) {
  ThreadState* t = CurrentThreadIfKnown();
  if (t == nullptr || !t->Machine) return false;
  ReportViolation("CLOCK_DRIVEN_FROM_MACHINE",
                  std::string(caller) + " called on a machine thread, which the clock waits for");
  return true;
}

void DriveFromOutside(int64_t limitOrMinusOne, bool relative, int64_t amount) {
  if (RefuseFromMachineThread("ksim::Advance/RunUntilIdle")) return;
  ThreadState* self = CurrentThread();
  Machine& m = M();
  std::unique_lock<std::mutex> lock(m.Lock);
  if (!Stepped()) return;
  int64_t limit = m.Now.load();
  if (relative) {
    limit = amount <= 0 ? limit : (amount > kForever - limit ? kForever - 1 : limit + amount);
  } else if (limitOrMinusOne > limit) {
    limit = limitOrMinusOne;
  }
  DriveLocked(lock, self, limit, nullptr);
}

}  // namespace

int64_t CurrentTimeLocked() { return Stepped() ? M().Now.load() : LiveTimeLocked(); }

int64_t DueTimeLocked(LONGLONG dueTime) {
  Machine& m = M();
  if (dueTime < 0) {
    const int64_t now = CurrentTimeLocked();
    if (dueTime == INT64_MIN || -dueTime >= kForever - now) return kForever;
    return now - dueTime;
  }
  return std::max<int64_t>(0, dueTime - m.BootSystemTime.load());
}

int64_t NextDueLocked() {
  int64_t next = NextTimerDueLocked();
  for (ThreadState* t : M().Threads) {
    if (t->Waiting && !t->Satisfied) next = std::min(next, t->Deadline);
  }
  return next;
}

void StepToLocked(int64_t time) {
  Machine& m = M();
  if (time > m.Now.load()) m.Now.store(time);
  const int64_t now = m.Now.load();
  // Timers first: a wait on a timer that falls due with the wait's own
  // time-out is satisfied, not timed out.
  ExpireTimersLocked();
  for (ThreadState* t : m.Threads) {
    if (t->Waiting && !t->Satisfied && t->Deadline <= now) UnwaitLocked(t, STATUS_TIMEOUT);
  }
}

void NotifyNewDueTimeLocked() {
  Machine& m = M();
  m.ClockWake.notify_all();
  NotifyChangedLocked();
}

RunEnd RunMachineLocked(std::unique_lock<std::mutex>& lock, int64_t limit, ThreadState* waiter) {
  Machine& m = M();
  auto satisfied = [waiter] { return waiter != nullptr && waiter->Satisfied; };
  DispatchWorkLocked();
  for (;;) {
    if (!Stepped() || m.Shutdown) return RunEnd::Reached;
    // Queued DPCs run first, one at a time, as on the one processor.
    if (RunQueuedDpcLocked(lock)) continue;
    if (m.RunnableMachineThreads > 0) {
      m.Changed.wait(lock);
      continue;
    }
    // Every machine thread is blocked. Work items left waiting for a free
    // worker get one now (all workers are blocked in waits).
    DispatchWorkLocked();
    if (m.RunnableMachineThreads > 0 || !IsListEmpty(&m.DpcQueue)) continue;
    // The machine is idle at this instant.
    if (satisfied()) return RunEnd::Reached;
    // The lock it waits for is held by a thread outside the machine that runs
    // on (one whose own wait this run ended): its release, not time, ends it.
    if (waiter != nullptr && WaitHeldOutsideTheMachineLocked(waiter)) return RunEnd::Reached;
    const int64_t next = NextDueLocked();
    if (next != kForever && next <= limit) {
      StepToLocked(next);
      continue;
    }
    if (limit != kForever) {
      if (m.Now.load() < limit) m.Now.store(limit);
      return RunEnd::Reached;
    }
    m.Run.ChangesAtEnd = m.Changes;
    return RunEnd::IdleForever;
  }
}

namespace {

// Hands the run to the DPC context and sleeps until it is done: one wake
// there and one back per run, however many steps of time it takes.
RunEnd HandRunToDpcContextLocked(std::unique_lock<std::mutex>& lock, int64_t limit, ThreadState* waiter) {
  Machine& m = M();
  ThreadState* processor = DpcThreadLocked();
  // Without it (the host is out of threads) this thread runs the machine itself.
  if (processor == nullptr) return m.Shutdown ? RunEnd::Reached : RunMachineLocked(lock, limit, waiter);
  RunRequest& run = m.Run;
  run.Requested = true;
  run.Done = false;
  run.Limit = limit;
  run.Waiter = waiter;
  // Woken after Lock is let go, so it does not wake only to wait for it.
  lock.unlock();
  processor->Wake.notify_one();
  lock.lock();
  while (!run.Done && !m.Shutdown) m.RunEnded.wait(lock);
  return run.Done ? run.Result : RunEnd::Reached;
}

}  // namespace

void DriveLocked(std::unique_lock<std::mutex>& lock, ThreadState* self, int64_t limit, ThreadState* waiter) {
  Machine& m = M();
  auto satisfied = [waiter] { return waiter != nullptr && waiter->Satisfied; };
  for (;;) {
    if (!Stepped() || m.Shutdown) return;
    if (m.Driving && m.Driver != self) {
      // Someone else runs the machine and will expire our time-out too.
      if (satisfied()) return;
      m.Changed.wait(lock);
      continue;
    }
    m.Driving = true;
    m.Driver = self;
    const RunEnd end = HandRunToDpcContextLocked(lock, limit, waiter);
    m.Driving = false;
    m.Driver = nullptr;
    if (end == RunEnd::Reached) {
      NotifyChangedLocked();
      return;
    }
    // Waiting for ever with nothing due: only a thread outside the machine
    // can help now. Let go of the machine until something changes (or has
    // changed since the run ended); one that waited to run it runs it now.
    m.Changed.notify_all();
    const uint64_t seen = m.Run.ChangesAtEnd;
    while (m.Changes == seen && Stepped() && !m.Shutdown) m.Changed.wait(lock);
  }
}

void EnsureShutdownAtExit() {
  static std::once_flag once;
  std::call_once(once, [] { std::atexit([] { ksim::ShutdownMachine(); }); });
}

}  // namespace ksim::detail

using namespace ksim::detail;

namespace ksim {

void SetClockMode(ClockMode mode, double scale, bool paced) {
  Machine& m = M();
  std::lock_guard<std::mutex> lock(m.Lock);
  if (mode == ClockMode::RealTime) {
    if (!(scale > 0.0)) scale = 1.0;
    m.Paced = false;
    const int64_t now = CurrentTimeLocked();
    m.Paced = paced;
    m.PacedHolds = 0;
    m.Now.store(now);
    m.VirtualBase = now;
    m.HostBase = std::chrono::steady_clock::now();
    m.Scale = scale;
    m.Mode.store(static_cast<int>(ClockMode::RealTime));
    if (!m.ClockThreadStarted && !m.Shutdown) {
      m.ClockThreadStarted = true;
      ++m.HelperThreads;
      EnsureShutdownAtExit();
      std::thread(ClockThreadMain).detach();
    }
    KickDpcLocked();
    DispatchWorkLocked();
  } else {
    m.Now.store(CurrentTimeLocked());
    m.Mode.store(static_cast<int>(ClockMode::Stepped));
  }
  // Waiters pick the way they wait by the mode: let them look again.
  for (ThreadState* t : m.Threads) t->Wake.notify_all();
  NotifyChangedLocked();
  m.ClockWake.notify_all();
}

ClockMode GetClockMode() { return static_cast<ClockMode>(M().Mode.load()); }

Interval Now() { return Interval(static_cast<int64_t>(KeQueryInterruptTime())); }

void Advance(Interval duration) { DriveFromOutside(-1, true, duration.count()); }

void AdvanceTo(Interval interruptTime) { DriveFromOutside(interruptTime.count(), false, 0); }

void RunUntilIdle() { DriveFromOutside(-1, true, 0); }

std::optional<Interval> NextDueTime() {
  Machine& m = M();
  std::lock_guard<std::mutex> lock(m.Lock);
  const int64_t next = NextDueLocked();
  if (next == kForever) return std::nullopt;
  return Interval(next);
}

void SetBootSystemTime(int64_t systemTime) { M().BootSystemTime.store(systemTime); }

int64_t BootSystemTime() { return M().BootSystemTime.load(); }

void SetPerformanceFrequency(int64_t hertz) {
  M().PerformanceFrequency.store(hertz > 0 ? hertz : kDefaultPerformanceFrequency);
}

size_t SetTimerCount() {
  Machine& m = M();
  std::lock_guard<std::mutex> lock(m.Lock);
  return m.TimerCount;
}

size_t QueuedDpcCount() {
  Machine& m = M();
  std::lock_guard<std::mutex> lock(m.Lock);
  return m.QueuedDpcs;
}

size_t QueuedWorkItemCount() {
  Machine& m = M();
  std::lock_guard<std::mutex> lock(m.Lock);
  return m.QueuedWorkItems;
}

size_t LiveSystemThreadCount() {
  Machine& m = M();
  std::lock_guard<std::mutex> lock(m.Lock);
  return static_cast<size_t>(std::count_if(m.Threads.begin(), m.Threads.end(),
                                           [](const ThreadState* t) { return t->Role == ThreadRole::System; }));
}

bool IsMachineThread() {
  ThreadState* t = CurrentThreadIfKnown();
  return t != nullptr && t->Machine;
}

bool WaitUntilThreadWaits(PETHREAD thread, std::chrono::milliseconds limit) {
  if (thread == nullptr) return false;
  Machine& m = M();
  std::unique_lock<std::mutex> lock(m.Lock);
  return m.Changed.wait_for(lock, limit, [thread] {
    const ThreadState* t = thread->Tcb.State;
    return t != nullptr && t->Waiting && !t->Satisfied;
  });
}

void SetPacedPatience(std::chrono::milliseconds patience) {
  Machine& m = M();
  std::lock_guard<std::mutex> lock(m.Lock);
  m.PacedPatience = patience;
}

bool WaitForPacedHold(std::chrono::milliseconds limit) {
  Machine& m = M();
  std::unique_lock<std::mutex> lock(m.Lock);
  return m.Changed.wait_for(lock, limit, [&m] { return m.PacedHolds != 0; });
}

bool IsThreadWaiting(PETHREAD thread) {
  if (thread == nullptr) return false;
  Machine& m = M();
  std::lock_guard<std::mutex> lock(m.Lock);
  const ThreadState* t = thread->Tcb.State;
  return t != nullptr && t->Waiting && !t->Satisfied;
}

void ShutdownMachine() {
  Machine& m = M();
  std::unique_lock<std::mutex> lock(m.Lock);
  if (m.Shutdown) return;
  m.Shutdown = true;
  for (ThreadState* t : m.Threads) t->Wake.notify_all();
  NotifyChangedLocked();
  m.ClockWake.notify_all();
  m.RunEnded.notify_all();
  // A worker blocked for ever in a work item cannot stop; it is left behind.
  m.Changed.wait_for(lock, std::chrono::seconds(2), [&] { return m.HelperThreads == 0; });
}

}  // namespace ksim

// ---- Time queries ------------------------------------------------------------------

ULONGLONG KeQueryInterruptTime() {
  Machine& m = M();
  if (m.Mode.load() == static_cast<int>(ksim::ClockMode::Stepped)) return static_cast<ULONGLONG>(m.Now.load());
  std::lock_guard<std::mutex> lock(m.Lock);
  return static_cast<ULONGLONG>(CurrentTimeLocked());
}

ULONGLONG KeQueryUnbiasedInterruptTime() { return KeQueryInterruptTime(); }

void KeQuerySystemTime(PLARGE_INTEGER currentTime) {
  currentTime->QuadPart = M().BootSystemTime.load() + static_cast<LONGLONG>(KeQueryInterruptTime());
}

void KeQuerySystemTimePrecise(PLARGE_INTEGER currentTime) { KeQuerySystemTime(currentTime); }

LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER performanceFrequency) {
  const int64_t frequency = M().PerformanceFrequency.load();
  if (performanceFrequency != nullptr) performanceFrequency->QuadPart = frequency;
  // Whole seconds and the rest apart, so the product cannot overflow.
  const auto time = static_cast<int64_t>(KeQueryInterruptTime());
  LARGE_INTEGER counter;
  counter.QuadPart = time / 10'000'000 * frequency + time % 10'000'000 * frequency / 10'000'000;
  return counter;
}

ULONG KeQueryTimeIncrement() { return kTimeIncrement; }

void KeQueryTickCount(PLARGE_INTEGER tickCount) {
  tickCount->QuadPart = static_cast<LONGLONG>(KeQueryInterruptTime() / kTimeIncrement);
}

ULONG ExSetTimerResolution(ULONG desiredTime, BOOLEAN setResolution) {
  // The kernel keeps the resolution between 0.5 ms and the 15.625 ms tick.
  constexpr ULONG kFinest = 5000;
  Machine& m = M();
  std::lock_guard<std::mutex> lock(m.Lock);
  if (setResolution) {
    const ULONG wanted = std::clamp<ULONG>(desiredTime, kFinest, kTimeIncrement);
    m.TimerResolution = m.TimerResolutionRequests == 0 ? wanted : std::min(m.TimerResolution, wanted);
    ++m.TimerResolutionRequests;
  } else if (m.TimerResolutionRequests > 0 && --m.TimerResolutionRequests == 0) {
    m.TimerResolution = kTimeIncrement;
  }
  return m.TimerResolution;
}

namespace ksim {

ULONG TimerResolution() {
  Machine& m = M();
  std::lock_guard<std::mutex> lock(m.Lock);
  return m.TimerResolution;
}

ULONG TimerResolutionRequests() {
  Machine& m = M();
  std::lock_guard<std::mutex> lock(m.Lock);
  return m.TimerResolutionRequests;
}

}  // namespace ksim

void KeStallExecutionProcessor(ULONG microseconds) {
  if (M().Mode.load() == static_cast<int>(ksim::ClockMode::RealTime)) {
    std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
  }
}
