#include <fcntl.h>
#include <ksim/pool.h>
#include <ksim/process.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>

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


// A program handed a shared block tries to resize it before it maps it, as a
// hostile one would: the block's size is sealed, and the kernel's side stays
// whole under the program's mapping.
struct ResizingAddressSpace : ksim::UserAddressSpace {
  uint64_t Map(int fd, uint64_t offset, uint64_t length, bool) override {
    ShrinkRefused = ftruncate(fd, 0) != 0;
    GrowRefused = ftruncate(fd, 1 << 24) != 0;
    SealRefused = fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE) != 0;
    void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(offset));
    return p == MAP_FAILED ? 0 : reinterpret_cast<uint64_t>(p);
  }
  void Unmap(uint64_t address, uint64_t length) override { munmap(reinterpret_cast<void*>(address), length); }
  bool ShrinkRefused = false, GrowRefused = false, SealRefused = false;
};

TEST_F(PoolTest, SharedBlocksCannotBeResizedByTheProgramTheyAreMappedInto) {
  auto space = std::make_shared<ResizingAddressSpace>();
  PEPROCESS process = ksim::CreateUserProcess(61, false, space);
  constexpr ULONG bytes = 3 * 4096;
  auto* block = static_cast<uint8_t*>(ExAllocatePoolWithTag(NonPagedPoolCacheAligned, bytes, 'gniR'));
  ASSERT_NE(block, nullptr);
  PMDL mdl = IoAllocateMdl(block, bytes, FALSE, FALSE, nullptr);
  MmBuildMdlForNonPagedPool(mdl);
  PVOID user = nullptr;
  {
    ksim::ProcessScope scope(process);
    user = MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE, HighPagePriority);
  }
  ASSERT_NE(user, nullptr);
  EXPECT_TRUE(space->ShrinkRefused);
  EXPECT_TRUE(space->GrowRefused);
  EXPECT_TRUE(space->SealRefused) << "the program cannot add seals of its own";
  std::memset(block, 0x5A, bytes);  // the whole block is still there for the kernel
  EXPECT_EQ(static_cast<uint8_t*>(user)[bytes - 1], 0x5A);
  {
    ksim::ProcessScope scope(process);
    MmUnmapLockedPages(user, mdl);
  }
  IoFreeMdl(mdl);
  ExFreePool(block);
  ksim::ExitUserProcess(process);
}

}  // namespace
