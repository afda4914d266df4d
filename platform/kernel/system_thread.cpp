// System threads: host threads that run a start routine as machine threads,
// with a waitable thread object that is signalled when the thread ends.
#include <ksim/clock.h>
#include <ksim/verifier.h>

#include <algorithm>
#include <thread>

#include "dispatcher.h"
#include "object_manager.h"

namespace ksim::detail {
namespace {

// Thrown by PsTerminateSystemThread and caught where the thread began.
struct ThreadTermination {};

// Runs after the body returns or PsTerminateSystemThread unwinds. IRQL and spin locks are reported
// and repaired; owned kernel mutexes are only reported.
void CheckThreadEnd(ThreadState* self) {
  if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
    ReportViolation("IRQL_UNEXPECTED_VALUE", "a system thread ended above PASSIVE_LEVEL");
    SetCurrentIrql(PASSIVE_LEVEL);
  }
  if (HeldSpinLockCount() > 0) {
    ReportViolation("SPIN_LOCK_STILL_HELD", "a system thread ended holding a spin lock");
    ForceReleaseSpinLocksAbove(0);
  }
  if (self->OwnedMutexes > 0) {
    ReportViolation("THREAD_TERMINATE_HELD_MUTEX", "a system thread ended owning a kernel mutex");
  }
}

void ThreadMain(PKTHREAD thread) {
  ThreadState* self = thread->State;
  AdoptThread(self);
  SetCurrentIrql(PASSIVE_LEVEL);
  // A return from Body and PsTerminateSystemThread both reach the cleanup below. No other
  // exception is caught here.
  try {
    self->Body();
  } catch (const ThreadTermination&) {
  }
  // Destroys the body's captured state here, on this thread, before the thread is signalled.
  self->Body = nullptr;
  if (self->Role == ThreadRole::System) CheckThreadEnd(self);

  Machine& m = M();
  {
    // While M().Lock is held, the thread object becomes signalled and its waiters are woken. The
    // thread leaves the thread and worker lists and stops counting as runnable.
    std::lock_guard<std::mutex> lock(m.Lock);
    thread->Header.SignalState = 1;
    SignalObjectLocked(&thread->Header);
    m.Threads.erase(std::remove(m.Threads.begin(), m.Threads.end(), self), m.Threads.end());
    m.Workers.erase(std::remove(m.Workers.begin(), m.Workers.end(), self), m.Workers.end());
    MarkBlockedLocked(self);
    if (self->Role != ThreadRole::System) --m.HelperThreads;
    NotifyChangedLocked();
  }
  AdoptThread(nullptr);
  // This may free the thread object, so nothing below may touch thread.
  ObDereferenceObject(thread);  // the running thread's reference
}

}  // namespace

// The caller must hold M().Lock. Returns nullptr on shutdown, on object allocation failure or when
// the host thread cannot start. With referenceForCaller the object carries one extra reference for
// the caller, beside the one ThreadMain drops.
PKTHREAD SpawnThreadLocked(ThreadRole role, std::function<void()> body, bool referenceForCaller) {
  Machine& m = M();
  if (m.Shutdown) return nullptr;
  auto* thread = static_cast<_KTHREAD*>(KiCreateObject(KiThreadType, sizeof(_ETHREAD)));
  if (thread == nullptr) return nullptr;
  InitThreadHeader(thread);
  auto* state = new ThreadState;
  state->Thread = thread;
  thread->State = state;
  state->Role = role;
  state->Machine = true;
  // Outside ids are Id times 4; for example, Id 5 is reported as 20.
  state->Id = m.NextThreadId++;
  state->Body = std::move(body);
  m.Threads.push_back(state);
  // Runnable from now, before the host thread exists: the clock must not
  // move on until this thread has run and blocked.
  MarkRunnableLocked(state);
  if (role != ThreadRole::System) ++m.HelperThreads;
  if (referenceForCaller) ObReferenceObject(thread);
  EnsureShutdownAtExit();
  try {
    std::thread(ThreadMain, thread).detach();
  } catch (...) {
    // Undoes the registration above, in reverse order, because the host thread never started.
    m.Threads.pop_back();
    MarkBlockedLocked(state);
    if (role != ThreadRole::System) --m.HelperThreads;
    if (referenceForCaller) ObDereferenceObject(thread);
    // Drops the reference that ThreadMain would otherwise have dropped.
    ObDereferenceObject(thread);
    return nullptr;
  }
  return thread;
}

}  // namespace ksim::detail

using namespace ksim::detail;

namespace ksim {

PETHREAD StartMachineThread(std::function<void()> body) {
  std::lock_guard<std::mutex> lock(M().Lock);
  return reinterpret_cast<PETHREAD>(SpawnThreadLocked(ThreadRole::System, std::move(body), true));
}

}  // namespace ksim

NTSTATUS PsCreateSystemThread(PHANDLE threadHandle, ULONG desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                              HANDLE, PCLIENT_ID clientId, PKSTART_ROUTINE startRoutine, PVOID startContext) {
  ksim::RequireIrqlExactly(PASSIVE_LEVEL, "PsCreateSystemThread");
  if (threadHandle == nullptr || startRoutine == nullptr) return STATUS_INVALID_PARAMETER;
  PKTHREAD thread;
  {
    std::lock_guard<std::mutex> lock(M().Lock);
    // The caller's reference keeps the object alive until its handle is inserted, even if the
    // thread has already ended.
    thread = SpawnThreadLocked(
        ThreadRole::System, [startRoutine, startContext] { startRoutine(startContext); }, true);
  }
  if (thread == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  // Attributes are 0 when no object attributes are passed.
  const ULONG attributes = objectAttributes != nullptr ? objectAttributes->Attributes : 0;
  NTSTATUS status = KiInsertHandle(thread, desiredAccess, attributes, threadHandle);
  if (clientId != nullptr) {
    clientId->UniqueProcess = reinterpret_cast<HANDLE>(4);  // the System process
    clientId->UniqueThread = reinterpret_cast<HANDLE>(thread->State->Id * 4);
  }
  ObDereferenceObject(thread);
  return status;
}

NTSTATUS PsTerminateSystemThread(NTSTATUS exitStatus) {
  ThreadState* self = CurrentThreadIfKnown();
  if (self == nullptr || self->Role != ThreadRole::System) return STATUS_INVALID_PARAMETER;
  self->ExitStatus = exitStatus;
  // Unwinds to ThreadMain's catch, so it returns only when the caller is not a system thread.
  throw ThreadTermination{};
}

PKTHREAD KeGetCurrentThread() { return CurrentThread()->Thread; }

PETHREAD PsGetCurrentThread() { return reinterpret_cast<PETHREAD>(CurrentThread()->Thread); }

HANDLE PsGetCurrentThreadId() { return reinterpret_cast<HANDLE>(CurrentThread()->Id * 4); }

BOOLEAN PsIsSystemThread(PETHREAD thread) {
  // Any role other than Foreign, Dpc included, counts as a system thread.
  return reinterpret_cast<PKTHREAD>(thread)->State->Role != ThreadRole::Foreign ? TRUE : FALSE;
}

KPRIORITY KeSetPriorityThread(PKTHREAD thread, KPRIORITY priority) {
  ksim::RequireIrqlAtMost(DISPATCH_LEVEL, "KeSetPriorityThread");
  std::lock_guard<std::mutex> lock(M().Lock);
  KPRIORITY previous = thread->State->Priority;
  // Example: a request above HIGH_PRIORITY is stored as HIGH_PRIORITY, and a later call returns
  // that clamped value as the previous priority.
  thread->State->Priority = std::clamp<KPRIORITY>(priority, LOW_PRIORITY, HIGH_PRIORITY);
  return previous;
}

KPRIORITY KeQueryPriorityThread(PKTHREAD thread) {
  std::lock_guard<std::mutex> lock(M().Lock);
  return thread->State->Priority;
}

ULONG KeGetCurrentProcessorNumber() { return 0; }
