// The short guard between the property path and the render path, on a kernel
// spin lock: the property path waits for it, the render path only tries it
// and leaves its work for the next block when a property request holds it.
#pragma once
#include <wdm.h>

class CSpinGuard {
 public:
  // tryOnly: take the lock only if it is free (the render path never waits).
  CSpinGuard(KSPIN_LOCK* lock, bool tryOnly = false);
  ~CSpinGuard();
  CSpinGuard(const CSpinGuard&) = delete;
  CSpinGuard& operator=(const CSpinGuard&) = delete;

  bool Held() const { return m_Held; }

 private:
  KSPIN_LOCK* m_Lock;
  KIRQL m_OldIrql = PASSIVE_LEVEL;
  bool m_Held = false;
};

// The same two ways of taking a lock, for holders that release it elsewhere.
// Both leave the caller at DISPATCH_LEVEL while held; *oldIrql goes back to
// KeReleaseSpinLock.
void AcquireSpinGuard(KSPIN_LOCK* lock, KIRQL* oldIrql);
bool TryAcquireSpinGuard(KSPIN_LOCK* lock, KIRQL* oldIrql);
