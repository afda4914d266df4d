// Lock objects handed to chip-family code: one six-slot interface over
// either a kernel mutex (passive-level callers that may wait) or a spin lock
// (callers up to DISPATCH_LEVEL). A slot the kind does not serve returns
// FALSE and does nothing, so family code can hold either kind behind one
// pointer and use the slots that fit where it runs.
#pragma once
#include <wdm.h>

struct ILockObject {
  // 0: wait for the mutex without time-out.
  virtual BOOLEAN Acquire() = 0;
  // 1: take the spin lock raising to DISPATCH_LEVEL; the old IRQL goes to *OldIrql.
  virtual BOOLEAN AcquireRaising(PKIRQL OldIrql) = 0;
  // 2: release the mutex.
  virtual BOOLEAN Release() = 0;
  // 3: release the spin lock back to `NewIrql`.
  virtual BOOLEAN ReleaseTo(KIRQL NewIrql) = 0;
  // 4: mutex: try without waiting (TRUE when taken); spin lock: take it at DISPATCH_LEVEL.
  virtual BOOLEAN TryAcquire() = 0;
  // 5: the release matching slot 4.
  virtual BOOLEAN ReleaseTried() = 0;

 protected:
  ~ILockObject() = default;
};

class CMutexLock final : public ILockObject {
 public:
  CMutexLock();
  BOOLEAN Acquire() override;
  BOOLEAN AcquireRaising(PKIRQL OldIrql) override;
  BOOLEAN Release() override;
  BOOLEAN ReleaseTo(KIRQL NewIrql) override;
  BOOLEAN TryAcquire() override;
  BOOLEAN ReleaseTried() override;

 private:
  KMUTEX m_Mutex;
};

class CSpinLock final : public ILockObject {
 public:
  CSpinLock();
  BOOLEAN Acquire() override;
  BOOLEAN AcquireRaising(PKIRQL OldIrql) override;
  BOOLEAN Release() override;
  BOOLEAN ReleaseTo(KIRQL NewIrql) override;
  BOOLEAN TryAcquire() override;
  BOOLEAN ReleaseTried() override;

 private:
  KSPIN_LOCK m_Lock;
};
