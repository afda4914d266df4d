// The property-path / render-path guard (see spin_guard.h).
#include "driver/engine/spin_guard.h"

void AcquireSpinGuard(KSPIN_LOCK* lock, KIRQL* oldIrql) { KeAcquireSpinLock(lock, oldIrql); }

bool TryAcquireSpinGuard(KSPIN_LOCK* lock, KIRQL* oldIrql) {
  // The render path may run in a DPC or, in a direct call, below it.
  KeRaiseIrql(DISPATCH_LEVEL, oldIrql);
  if (KeTryToAcquireSpinLockAtDpcLevel(lock)) return true;
  KeLowerIrql(*oldIrql);
  return false;
}

CSpinGuard::CSpinGuard(KSPIN_LOCK* lock, bool tryOnly) : m_Lock(lock) {
  if (tryOnly) {
    m_Held = TryAcquireSpinGuard(m_Lock, &m_OldIrql);
  } else {
    AcquireSpinGuard(m_Lock, &m_OldIrql);
    m_Held = true;
  }
}

CSpinGuard::~CSpinGuard() {
  if (m_Held) KeReleaseSpinLock(m_Lock, m_OldIrql);
}
