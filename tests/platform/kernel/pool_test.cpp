#include <ksim/pool.h>

#include "tests/support/kernel_fixture.h"

namespace {

class PoolTest : public ktest::KernelTest {};

TEST_F(PoolTest, LeakedBlockIsReportedByItsTag) {
  void* kept = ExAllocatePoolWithTag(NonPagedPool, 100, ' mdW');
  void* freed = ExAllocatePoolWithTag(NonPagedPool, 8, 'UNRV');
  ExFreePoolWithTag(freed, 'UNRV');
  EXPECT_EQ(LeakReport(), "pool tag 'Wdm ': 1 block(s), 100 bytes still allocated\n");
  EXPECT_EQ(ksim::LivePoolBlocksWithTag(' mdW', ksim::PoolMark() - 2), 1u);
  ExFreePool(kept);
  EXPECT_EQ(LeakReport(), "");
}

TEST_F(PoolTest, BlocksAreAlignedAndNotZeroed) {
  auto* plain = static_cast<unsigned char*>(ExAllocatePoolWithTag(NonPagedPool, 33, 'tseT'));
  auto* cache = static_cast<unsigned char*>(ExAllocatePoolWithTag(NonPagedPoolCacheAligned, 33, 'tseT'));
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(plain) % 16, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(cache) % 64, 0u);
  EXPECT_NE(plain[0] | plain[32], 0) << "fresh pool must not look zeroed";
  ExFreePool(plain);
  ExFreePool(cache);
}

TEST_F(PoolTest, InjectedFailuresHitTheChosenAllocation) {
  ksim::FailNthAllocation(2);
  void* first = ExAllocatePoolWithTag(NonPagedPool, 4, 'AAAA');
  void* second = ExAllocatePoolWithTag(NonPagedPool, 4, 'AAAA');
  void* third = ExAllocatePoolWithTag(NonPagedPool, 4, 'AAAA');
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(third, nullptr);
  ExFreePool(first);
  ExFreePool(third);

  ksim::FailAllocationsWithTag('BBBB', 1);
  void* otherTag = ExAllocatePoolWithTag(NonPagedPool, 4, 'AAAA');
  EXPECT_NE(otherTag, nullptr);
  ExFreePool(otherTag);
  void* failed = ExAllocatePoolWithTag(NonPagedPool, 4, 'BBBB');
  void* after = ExAllocatePoolWithTag(NonPagedPool, 4, 'BBBB');
  EXPECT_EQ(failed, nullptr);
  EXPECT_NE(after, nullptr);
  ExFreePool(after);
}

TEST_F(PoolTest, VerifierCatchesPoolMisuse) {
  void* p = ExAllocatePoolWithTag(NonPagedPool, 4, 'AAAA');
  ExFreePoolWithTag(p, 'BBBB');
  ExpectViolation("BAD_POOL_CALLER");
  ExFreePool(p);
  ExFreePool(p);
  ExpectViolation("BAD_POOL_CALLER");

  {
    ktest::ScopedIrql dispatch(DISPATCH_LEVEL);
    void* paged = ExAllocatePoolWithTag(PagedPool, 4, 'AAAA');
    ExFreePool(paged);
  }
  ExpectViolation("IRQL_NOT_LESS_OR_EQUAL");
}

}  // namespace
