// The lock objects handed to chip-family code (each kind serves its own
// slots and refuses the others without side effects) and the signal-processing
// pool routines.
#include "driver/core/lock_object.h"

#include <gtest/gtest.h>
#include <ksim/clock.h>
#include <ksim/pool.h>

#include <atomic>

#include "driver/core/dsp_pool.h"
#include "tests/support/machine_fixture.h"

namespace {

class LockObjectTest : public ktest::MachineTest {
 protected:
  // What slot 4 answers on another thread.
  static BOOLEAN TryFromAnotherThread(ILockObject* lock) {
    std::atomic<int> result{-1};
    PETHREAD thread = ksim::StartMachineThread([&] {
      const BOOLEAN taken = lock->TryAcquire();
      if (taken) lock->ReleaseTried();
      result = taken;
    });
    KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(thread);
    return static_cast<BOOLEAN>(result.load());
  }
};

TEST_F(LockObjectTest, TheMutexLockWaitsTriesAndReleasesAndRefusesTheSpinSlots) {
  CMutexLock lock;
  KIRQL irql = 0x7F;
  EXPECT_FALSE(lock.AcquireRaising(&irql));
  EXPECT_EQ(irql, 0x7F);
  EXPECT_FALSE(lock.ReleaseTo(PASSIVE_LEVEL));
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  EXPECT_TRUE(TryFromAnotherThread(&lock)) << "free";
  EXPECT_TRUE(lock.Acquire());
  EXPECT_FALSE(TryFromAnotherThread(&lock)) << "held here: a zero time-out wait fails";
  EXPECT_TRUE(lock.Release());
  EXPECT_TRUE(lock.TryAcquire());
  EXPECT_FALSE(TryFromAnotherThread(&lock));
  EXPECT_TRUE(lock.ReleaseTried());
  EXPECT_TRUE(TryFromAnotherThread(&lock));
}

TEST_F(LockObjectTest, TheSpinLockRaisesAndRestoresTheIrqlAndRefusesTheMutexSlots) {
  CSpinLock lock;
  EXPECT_FALSE(lock.Acquire());
  EXPECT_FALSE(lock.Release());
  EXPECT_FALSE(lock.AcquireRaising(nullptr));
  KIRQL old = 0x7F;
  EXPECT_TRUE(lock.AcquireRaising(&old));
  EXPECT_EQ(old, PASSIVE_LEVEL);
  EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
  EXPECT_TRUE(lock.ReleaseTo(old));
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  {
    ktest::ScopedIrql dispatch(DISPATCH_LEVEL);
    EXPECT_TRUE(lock.TryAcquire());
    EXPECT_TRUE(lock.ReleaseTried());
  }
}

TEST_F(LockObjectTest, TheDspPoolTagsItsBlocksAndRefusesArraysThatDoNotFit) {
  const uint64_t mark = ksim::PoolMark();
  PVOID block = DspPoolAllocate(100);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(ksim::LivePoolBlocksWithTag(DSP_POOL_TAG, mark), 1u);
  PVOID array = DspPoolAllocateArray(10, 12);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(ksim::LivePoolBlocksWithTag(DSP_POOL_TAG, mark), 1u) << "arrays carry no tag";
  EXPECT_EQ(ksim::LivePoolBlocks(mark), 2u);
  EXPECT_EQ(DspPoolAllocateArray(static_cast<SIZE_T>(1) << 62, 8), nullptr);
  ksim::FailNthAllocation(1);
  EXPECT_EQ(DspPoolAllocate(16), nullptr);
  ksim::ClearPoolFaults();
  DspPoolFree(block);
  DspPoolFree(array);
  DspPoolFree(nullptr);
  EXPECT_EQ(ksim::LivePoolBlocks(mark), 0u);
}

}  // namespace
