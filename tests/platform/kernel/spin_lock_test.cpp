// Spin locks: IRQL, mutual exclusion, and the verifier's lock checks.
#include <thread>

#include "tests/support/machine_fixture.h"

namespace ktest {
namespace {

class SpinLockTest : public MachineTest {};

TEST_F(SpinLockTest, AcquireRaisesToDispatchAndReleaseRestores) {
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  KIRQL old = 0xFF;
  KeAcquireSpinLock(&lock, &old);
  EXPECT_EQ(old, PASSIVE_LEVEL);
  EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
  EXPECT_FALSE(KeTestSpinLock(&lock));
  KeReleaseSpinLock(&lock, old);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  EXPECT_TRUE(KeTestSpinLock(&lock));

  old = KeAcquireSpinLockRaiseToDpc(&lock);
  EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
  KeReleaseSpinLock(&lock, old);

  {
    ScopedIrql dispatch(DISPATCH_LEVEL);
    KeAcquireSpinLockAtDpcLevel(&lock);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    KeReleaseSpinLockFromDpcLevel(&lock);
    EXPECT_TRUE(KeTryToAcquireSpinLockAtDpcLevel(&lock));
    KeReleaseSpinLockFromDpcLevel(&lock);
  }
  EXPECT_TRUE(Violations().empty());
}

TEST_F(SpinLockTest, OnlyOneThreadHoldsTheLock) {
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  long counter = 0;  // guarded by the lock alone
  constexpr int kRounds = 20000;
  auto work = [&] {
    for (int i = 0; i < kRounds; ++i) {
      KIRQL old;
      KeAcquireSpinLock(&lock, &old);
      long seen = counter;
      counter = seen + 1;
      KeReleaseSpinLock(&lock, old);
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 2 * kRounds);

  // A held lock cannot be taken by another thread's try.
  KIRQL old;
  KeAcquireSpinLock(&lock, &old);
  bool other = true;
  std::thread([&] {
    ScopedIrql dispatch(DISPATCH_LEVEL);
    other = KeTryToAcquireSpinLockAtDpcLevel(&lock) != FALSE;
  }).join();
  EXPECT_FALSE(other);
  KeReleaseSpinLock(&lock, old);
}

TEST_F(SpinLockTest, MisuseIsReported) {
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  {
    ScopedIrql dispatch(DISPATCH_LEVEL);
    KeAcquireSpinLockAtDpcLevel(&lock);
    KeAcquireSpinLockAtDpcLevel(&lock);
    ExpectViolation("SPIN_LOCK_ALREADY_OWNED");
    EXPECT_FALSE(KeTryToAcquireSpinLockAtDpcLevel(&lock));
    ExpectViolation("SPIN_LOCK_ALREADY_OWNED");
    KeReleaseSpinLockFromDpcLevel(&lock);
    KeReleaseSpinLockFromDpcLevel(&lock);
    ExpectViolation("SPIN_LOCK_NOT_OWNED");
  }
  KeAcquireSpinLockAtDpcLevel(&lock);
  ExpectViolation("IRQL_NOT_GREATER_OR_EQUAL");
  KeReleaseSpinLockFromDpcLevel(&lock);
  ExpectViolation("IRQL_NOT_GREATER_OR_EQUAL");

  // Released by a thread that does not hold it: the holder keeps it.
  KIRQL old;
  KeAcquireSpinLock(&lock, &old);
  std::thread([&] {
    ScopedIrql dispatch(DISPATCH_LEVEL);
    KeReleaseSpinLockFromDpcLevel(&lock);
  }).join();
  ExpectViolation("SPIN_LOCK_NOT_OWNED");
  EXPECT_FALSE(KeTestSpinLock(&lock));
  KeReleaseSpinLock(&lock, old);
  EXPECT_TRUE(Violations().empty());
}

KSPIN_LOCK g_dpcLock;

void DpcKeepsLock(PKDPC, PVOID, PVOID, PVOID) { KeAcquireSpinLockAtDpcLevel(&g_dpcLock); }

void DpcLowersIrql(PKDPC, PVOID, PVOID, PVOID) { KeLowerIrql(PASSIVE_LEVEL); }

void DpcUsesLockProperly(PKDPC, PVOID, PVOID, PVOID) {
  KeAcquireSpinLockAtDpcLevel(&g_dpcLock);
  KeReleaseSpinLockFromDpcLevel(&g_dpcLock);
}

TEST_F(SpinLockTest, DpcReturningWithALockHeldOrIrqlChangedIsReported) {
  struct Case {
    PKDEFERRED_ROUTINE routine;
    const char* rule;
  } cases[] = {
      {DpcKeepsLock, "SPIN_LOCK_STILL_HELD"},
      {DpcLowersIrql, "IRQL_UNEXPECTED_VALUE"},
  };
  KeInitializeSpinLock(&g_dpcLock);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    KDPC dpc;
    KeInitializeDpc(&dpc, c.routine, nullptr);
    KeInsertQueueDpc(&dpc, nullptr, nullptr);
    ksim::RunUntilIdle();
    ExpectViolation(c.rule);
  }
  EXPECT_TRUE(KeTestSpinLock(&g_dpcLock)) << "the lock the DPC left held was taken back";

  // The DPC context is usable afterwards.
  KDPC dpc;
  KeInitializeDpc(&dpc, DpcUsesLockProperly, nullptr);
  KeInsertQueueDpc(&dpc, nullptr, nullptr);
  ksim::RunUntilIdle();
  EXPECT_TRUE(Violations().empty());
}

}  // namespace
}  // namespace ktest
