// Spin locks and fast mutexes. A held spin lock stores a token of the thread
// that holds it, so the verifier can tell a recursive acquire, a release by
// the wrong thread, and a lock left held when a DPC or thread ends.
#include <ksim/verifier.h>

#include <string>
#include <thread>

#include "dispatcher.h"

namespace ksim::detail {
namespace {

// Capacity of each thread's table of held locks; acquires nested deeper than this are only counted
// in Untracked, never recorded by address.
constexpr int kTrackedLocks = 32;

// Per-thread record of this thread's spin locks in the order they were taken, plus its
// critical-region depth; only the first Count entries of Locks are valid.
struct HeldLocks {
  PKSPIN_LOCK Locks[kTrackedLocks];
  int Count = 0;
  int Untracked = 0;  // held beyond what the table records
  int CriticalRegions = 0;
};
// Each host thread gets its own copy, and the copy's address is unique among live threads and
// nonzero, which lets it serve as the owner token stored in a held lock word.
thread_local HeldLocks t_held;

// A lock word holds 0 when free and this value while this thread holds it.
ULONG_PTR OwnerToken() { return reinterpret_cast<ULONG_PTR>(&t_held); }

// Example: with 32 locks already recorded, a 33rd acquire only bumps Untracked, so
// HeldSpinLockCount still reports 33.
void Track(PKSPIN_LOCK lock) {
  if (t_held.Count < kTrackedLocks) {
    t_held.Locks[t_held.Count++] = lock;
  } else {
    ++t_held.Untracked;
  }
}

// Searches newest-first, so locks released in reverse order of acquisition match at once. The gap
// is closed by shifting later entries down, which keeps acquisition order. A lock that is not
// found is taken to be one of the untracked ones.
void Untrack(PKSPIN_LOCK lock) {
  for (int i = t_held.Count - 1; i >= 0; --i) {
    if (t_held.Locks[i] != lock) continue;
    for (int j = i; j + 1 < t_held.Count; ++j) t_held.Locks[j] = t_held.Locks[j + 1];
    --t_held.Count;
    return;
  }
  if (t_held.Untracked > 0) --t_held.Untracked;
}

// A relaxed load is enough, because only this thread ever stores its own token.
bool OwnedByMe(PKSPIN_LOCK lock) { return __atomic_load_n(lock, __ATOMIC_RELAXED) == OwnerToken(); }

// Used by the AtDpcLevel variants, which never raise IRQL themselves.
void RequireDispatch(const char* caller) {
  if (KeGetCurrentIrql() < DISPATCH_LEVEL) {
    ReportViolation("IRQL_NOT_GREATER_OR_EQUAL", std::string(caller) + " called below DISPATCH_LEVEL");
  }
}

// The recursion check runs first because a second acquire by the holder would spin for ever on its
// own token.
void Acquire(PKSPIN_LOCK lock, const char* caller) {
  if (OwnedByMe(lock)) {
    // Spinning here would hang the machine; the report is the failure.
    ReportViolation("SPIN_LOCK_ALREADY_OWNED", std::string(caller) + " on a spin lock this thread already holds");
    return;
  }
  ULONG_PTR expected = 0;
  unsigned spins = 0;
  // The weak compare-exchange may fail spuriously; the loop absorbs that. Acquire ordering makes
  // the previous holder's writes visible once the lock is taken.
  while (!__atomic_compare_exchange_n(lock, &expected, OwnerToken(), true, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
    // A failed compare-exchange writes the current owner into expected, so it must be reset to 0
    // before the next try.
    expected = 0;
    // The holder may be a host thread that is not scheduled; let it run.
    if (++spins % 64 == 0) std::this_thread::yield();
  }
  // Recorded only after the word holds our token, so the table never lists a lock this thread does
  // not own.
  Track(lock);
}

void Release(PKSPIN_LOCK lock, const char* caller) {
  const ULONG_PTR owner = __atomic_load_n(lock, __ATOMIC_RELAXED);
  if (owner != OwnerToken()) {
    // A word of 0 means nobody holds the lock; any other value is some other thread's token.
    ReportViolation("SPIN_LOCK_NOT_OWNED", std::string(caller) + (owner == 0 ? " of a spin lock that is not held"
                                                                               : " of a spin lock another thread holds"));
    return;
  }
  Untrack(lock);
  // The release store publishes the writes made under the lock to the next thread's acquiring
  // compare-exchange.
  __atomic_store_n(lock, 0, __ATOMIC_RELEASE);
}

}  // namespace

// The total includes untracked locks; callers take this before running code and compare it
// afterwards.
int HeldSpinLockCount() { return t_held.Count + t_held.Untracked; }

// Pops entries newest-first down to count, zeroing each word that still holds this thread's token.
// Example: with Count 3 and count 1, entries 2 and 1 are cleared. Untracked is then reset to zero.
void ForceReleaseSpinLocksAbove(int count) {
  while (t_held.Count > count) {
    PKSPIN_LOCK lock = t_held.Locks[--t_held.Count];
    if (OwnedByMe(lock)) __atomic_store_n(lock, 0, __ATOMIC_RELEASE);
  }
  t_held.Untracked = 0;
}

}  // namespace ksim::detail

using namespace ksim::detail;

// ---- Spin locks ----------------------------------------------------------------------

void KeInitializeSpinLock(PKSPIN_LOCK spinLock) { __atomic_store_n(spinLock, 0, __ATOMIC_RELEASE); }

// Raises IRQL only when it is below DISPATCH_LEVEL. The prior level is returned through oldIrql so
// that the release can lower back to it; a caller already at DISPATCH_LEVEL gets DISPATCH_LEVEL
// back.
void KeAcquireSpinLock(PKSPIN_LOCK spinLock, PKIRQL oldIrql) {
  ksim::RequireIrqlAtMost(DISPATCH_LEVEL, "KeAcquireSpinLock");
  *oldIrql = KeGetCurrentIrql();
  if (*oldIrql < DISPATCH_LEVEL) ksim::SetCurrentIrql(DISPATCH_LEVEL);
  Acquire(spinLock, "KeAcquireSpinLock");
}

void KeReleaseSpinLock(PKSPIN_LOCK spinLock, KIRQL newIrql) {
  // IRQL is lowered even when Release reports a violation and leaves the word alone.
  Release(spinLock, "KeReleaseSpinLock");
  KeLowerIrql(newIrql);
}

KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK spinLock) {
  KIRQL old;
  KeAcquireSpinLock(spinLock, &old);
  return old;
}

void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK spinLock) {
  RequireDispatch("KeAcquireSpinLockAtDpcLevel");
  Acquire(spinLock, "KeAcquireSpinLockAtDpcLevel");
}

void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK spinLock) {
  RequireDispatch("KeReleaseSpinLockFromDpcLevel");
  Release(spinLock, "KeReleaseSpinLockFromDpcLevel");
}

BOOLEAN KeTryToAcquireSpinLockAtDpcLevel(PKSPIN_LOCK spinLock) {
  RequireDispatch("KeTryToAcquireSpinLockAtDpcLevel");
  if (OwnedByMe(spinLock)) {
    ksim::ReportViolation("SPIN_LOCK_ALREADY_OWNED", "KeTryToAcquireSpinLockAtDpcLevel on a spin lock this thread holds");
    return FALSE;
  }
  ULONG_PTR expected = 0;
  // A single strong compare-exchange with no spinning, so FALSE means the word really was nonzero.
  if (!__atomic_compare_exchange_n(spinLock, &expected, OwnerToken(), false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
    return FALSE;
  }
  Track(spinLock);
  return TRUE;
}

// TRUE only means the lock was free at the moment of the load.
BOOLEAN KeTestSpinLock(PKSPIN_LOCK spinLock) { return __atomic_load_n(spinLock, __ATOMIC_RELAXED) == 0; }

// ---- Critical regions ------------------------------------------------------------------

void KeEnterCriticalRegion() { ++t_held.CriticalRegions; }

// An unbalanced leave is reported and the depth stays at zero instead of going negative.
void KeLeaveCriticalRegion() {
  if (t_held.CriticalRegions == 0) {
    ksim::ReportViolation("CRITICAL_REGION_UNBALANCED", "KeLeaveCriticalRegion without KeEnterCriticalRegion");
    return;
  }
  --t_held.CriticalRegions;
}

// ---- Fast mutexes -----------------------------------------------------------------------
// Count 1 is free; each acquirer takes one, and whoever takes it below zero
// waits on the event, which the releaser sets once for the next in line.

namespace {

// Example: on a free mutex Count drops from 1 to 0 and the caller owns it at once. With one holder
// it drops from 0 to -1, which is nonzero, so the caller waits.
bool AcquireFast(PFAST_MUTEX fastMutex, const char* caller) {
  PKTHREAD self = KeGetCurrentThread();
  // The recursion check comes before the decrement, so a rejected attempt leaves Count unchanged.
  if (__atomic_load_n(&fastMutex->Owner, __ATOMIC_RELAXED) == self) {
    ksim::ReportViolation("FAST_MUTEX_ALREADY_OWNED",
                          std::string(caller) + " on a fast mutex this thread holds (fast mutexes are not recursive)");
    return false;
  }
  if (InterlockedDecrement(&fastMutex->Count) != 0) {
    __atomic_add_fetch(&fastMutex->Contention, 1, __ATOMIC_RELAXED);
    ksim::detail::WaitForFastMutexOwner(&fastMutex->Owner, &fastMutex->Event);
  }
  __atomic_store_n(&fastMutex->Owner, self, __ATOMIC_RELAXED);
  return true;
}

bool ReleaseFast(PFAST_MUTEX fastMutex, const char* caller) {
  if (__atomic_load_n(&fastMutex->Owner, __ATOMIC_RELAXED) != KeGetCurrentThread()) {
    ksim::ReportViolation("FAST_MUTEX_NOT_OWNED", std::string(caller) + " by a thread that does not hold the fast mutex");
    return false;
  }
  __atomic_store_n(&fastMutex->Owner, nullptr, __ATOMIC_RELAXED);
  // Example: with no waiter Count goes from 0 to 1 and no event is set. With one waiter it goes
  // from -1 to 0, so the event is set once and that waiter proceeds.
  if (InterlockedIncrement(&fastMutex->Count) != 1) KeSetEvent(&fastMutex->Event, 0, FALSE);
  return true;
}

// The Unsafe variants never change IRQL, so this check stands in for the raise to APC_LEVEL.
void RequireApcOrCriticalRegion(const char* caller) {
  if (KeGetCurrentIrql() != APC_LEVEL && t_held.CriticalRegions == 0) {
    ksim::ReportViolation("IRQL_NOT_GREATER_OR_EQUAL",
                          std::string(caller) + " outside APC_LEVEL and outside a critical region");
  }
}

}  // namespace

void ExInitializeFastMutex(PFAST_MUTEX fastMutex) {
  // Count 1 marks the mutex free. A synchronization event lets each set release a single waiter.
  fastMutex->Count = 1;
  fastMutex->Owner = nullptr;
  fastMutex->Contention = 0;
  KeInitializeEvent(&fastMutex->Event, SynchronizationEvent, FALSE);
  fastMutex->OldIrql = PASSIVE_LEVEL;
}

void ExAcquireFastMutex(PFAST_MUTEX fastMutex) {
  ksim::RequireIrqlAtMost(APC_LEVEL, "ExAcquireFastMutex");
  const KIRQL old = KeGetCurrentIrql();
  if (old < APC_LEVEL) ksim::SetCurrentIrql(APC_LEVEL);
  // A rejected acquire restores the IRQL that was raised just above.
  if (!AcquireFast(fastMutex, "ExAcquireFastMutex")) {
    ksim::SetCurrentIrql(old);
    return;
  }
  // Saved only after the mutex is owned, so a waiter cannot overwrite the holder's saved level
  // before the holder releases.
  fastMutex->OldIrql = old;
}

void ExReleaseFastMutex(PFAST_MUTEX fastMutex) {
  // Read before ReleaseFast, because once the mutex is released the next owner overwrites OldIrql.
  const KIRQL old = static_cast<KIRQL>(fastMutex->OldIrql);
  if (ReleaseFast(fastMutex, "ExReleaseFastMutex")) KeLowerIrql(old);
}

BOOLEAN ExTryToAcquireFastMutex(PFAST_MUTEX fastMutex) {
  ksim::RequireIrqlAtMost(APC_LEVEL, "ExTryToAcquireFastMutex");
  const KIRQL old = KeGetCurrentIrql();
  LONG expected = 1;
  // Succeeds only when Count is exactly 1, that is free. A recursive attempt therefore just
  // returns FALSE, and neither Contention nor the event is touched.
  if (!__atomic_compare_exchange_n(&fastMutex->Count, &expected, 0, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
    return FALSE;
  }
  // IRQL is raised only on success, so a FALSE result leaves IRQL unchanged.
  if (old < APC_LEVEL) ksim::SetCurrentIrql(APC_LEVEL);
  __atomic_store_n(&fastMutex->Owner, KeGetCurrentThread(), __ATOMIC_RELAXED);
  fastMutex->OldIrql = old;
  return TRUE;
}

void ExAcquireFastMutexUnsafe(PFAST_MUTEX fastMutex) {
  RequireApcOrCriticalRegion("ExAcquireFastMutexUnsafe");
  // Leaves IRQL and OldIrql untouched.
  AcquireFast(fastMutex, "ExAcquireFastMutexUnsafe");
}

void ExReleaseFastMutexUnsafe(PFAST_MUTEX fastMutex) {
  RequireApcOrCriticalRegion("ExReleaseFastMutexUnsafe");
  ReleaseFast(fastMutex, "ExReleaseFastMutexUnsafe");
}
