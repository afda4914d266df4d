// The mutex and spin-lock objects of the six-slot lock interface.
#include "driver/core/lock_object.h"

CMutexLock::CMutexLock() : m_Mutex{} { KeInitializeMutex(&m_Mutex, 0); }

BOOLEAN CMutexLock::Acquire() {
  KeWaitForSingleObject(&m_Mutex, Executive, KernelMode, FALSE, nullptr);
  return TRUE;
}

BOOLEAN CMutexLock::AcquireRaising(PKIRQL) { return FALSE; }

BOOLEAN CMutexLock::Release() {
  KeReleaseMutex(&m_Mutex, FALSE);
  return TRUE;
}

BOOLEAN CMutexLock::ReleaseTo(KIRQL) { return FALSE; }

BOOLEAN CMutexLock::TryAcquire() {
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  return KeWaitForSingleObject(&m_Mutex, Executive, KernelMode, FALSE, &zero) == STATUS_SUCCESS ? TRUE : FALSE;
}

BOOLEAN CMutexLock::ReleaseTried() {
  KeReleaseMutex(&m_Mutex, FALSE);
  return TRUE;
}

CSpinLock::CSpinLock() : m_Lock(0) { KeInitializeSpinLock(&m_Lock); }

BOOLEAN CSpinLock::Acquire() { return FALSE; }

BOOLEAN CSpinLock::AcquireRaising(PKIRQL OldIrql) {
  if (OldIrql == nullptr) return FALSE;
  KeAcquireSpinLock(&m_Lock, OldIrql);
  return TRUE;
}

BOOLEAN CSpinLock::Release() { return FALSE; }

BOOLEAN CSpinLock::ReleaseTo(KIRQL NewIrql) {
  KeReleaseSpinLock(&m_Lock, NewIrql);
  return TRUE;
}

BOOLEAN CSpinLock::TryAcquire() {
  KeAcquireSpinLockAtDpcLevel(&m_Lock);
  return TRUE;
}

BOOLEAN CSpinLock::ReleaseTried() {
  KeReleaseSpinLockFromDpcLevel(&m_Lock);
  return TRUE;
}
