// MDLs over non-paged pool: the fields drivers read, chaining on an IRP, and
// the mapping rules.
#include <ksim/io.h>

#include <cstdint>

#include "tests/support/kernel_fixture.h"

namespace {

constexpr ULONG kTag = 'tldM';

class MdlTest : public ktest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    block_ = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, 3 * PAGE_SIZE, kTag));
  }
  void TearDown() override {
    ExFreePoolWithTag(block_, kTag);
    KernelTest::TearDown();
  }
  PUCHAR block_ = nullptr;
};

TEST_F(MdlTest, DescribesANonPagedBlock) {
  // Pool blocks are 16-byte aligned; the offset into the page is set from there.
  const uintptr_t base = reinterpret_cast<uintptr_t>(block_);
  const uintptr_t firstPageStart = (base + PAGE_SIZE - 1) & ~static_cast<uintptr_t>(PAGE_SIZE - 1);
  struct Case {
    ULONG offsetInPage;
    ULONG length;
    ULONG pages;
  };
  const Case cases[] = {{0, PAGE_SIZE, 1}, {1, PAGE_SIZE, 2}, {PAGE_SIZE - 2, 2, 1}, {PAGE_SIZE - 1, 2, 2}, {16, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offsetInPage << " length " << c.length);
    auto* va = reinterpret_cast<PUCHAR>(firstPageStart + c.offsetInPage);
    ASSERT_LE(va + c.length, block_ + 3 * PAGE_SIZE);
    PMDL mdl = IoAllocateMdl(va, c.length, FALSE, FALSE, nullptr);
    ASSERT_NE(mdl, nullptr);
    EXPECT_EQ(mdl->StartVa, reinterpret_cast<PVOID>(firstPageStart));
    EXPECT_EQ(mdl->ByteOffset, c.offsetInPage);
    EXPECT_EQ(MmGetMdlByteCount(mdl), c.length);
    EXPECT_EQ(MmGetMdlVirtualAddress(mdl), va);
    EXPECT_EQ(static_cast<size_t>(mdl->Size), sizeof(MDL) + c.pages * sizeof(PFN_NUMBER));
    EXPECT_EQ(mdl->Next, nullptr);

    MmBuildMdlForNonPagedPool(mdl);
    EXPECT_TRUE(mdl->MdlFlags & MDL_SOURCE_IS_NONPAGED_POOL);
    EXPECT_EQ(mdl->MappedSystemVa, va);
    EXPECT_EQ(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority), va);
    for (ULONG i = 0; i < c.pages; ++i) EXPECT_EQ(MmGetMdlPfnArray(mdl)[i], (firstPageStart >> PAGE_SHIFT) + i);
    IoFreeMdl(mdl);
  }
}

TEST_F(MdlTest, ChainsOnTheIrpAndRefusesBuffersTooLargeToDescribe) {
  PIRP irp = IoAllocateIrp(1, FALSE);
  PMDL first = IoAllocateMdl(block_, 100, FALSE, FALSE, irp);
  PMDL second = IoAllocateMdl(block_ + 200, 100, TRUE, FALSE, irp);
  PMDL third = IoAllocateMdl(block_ + 400, 100, TRUE, FALSE, irp);
  EXPECT_EQ(irp->MdlAddress, first);
  EXPECT_EQ(first->Next, second);
  EXPECT_EQ(second->Next, third);
  IoFreeMdl(third);
  IoFreeMdl(second);
  IoFreeMdl(first);
  IoFreeIrp(irp);

  EXPECT_EQ(IoAllocateMdl(block_, 0xFFFFF000u, FALSE, FALSE, nullptr), nullptr);
  PMDL big = IoAllocateMdl(block_, 16u << 20, FALSE, FALSE, nullptr);  // 16 MB: only described, never touched
  EXPECT_NE(big, nullptr);
  IoFreeMdl(big);
}

TEST_F(MdlTest, UserMappingMustBeUndoneBeforeTheMdlIsFreed) {
  PMDL mdl = IoAllocateMdl(block_, 1000, FALSE, FALSE, nullptr);
  PVOID user = MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE, HighPagePriority);
  ExpectViolation("MDL_NOT_LOCKED");
  EXPECT_EQ(user, nullptr);

  MmBuildMdlForNonPagedPool(mdl);
  user = MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE, HighPagePriority);
  ASSERT_NE(user, nullptr);
  static_cast<PUCHAR>(user)[999] = 0x5A;
  EXPECT_EQ(block_[999], 0x5A) << "one process: the user view is the same memory";
  MmUnmapLockedPages(user, mdl);
  MmUnmapLockedPages(user, mdl);
  ExpectViolation("UNMAP_OF_UNMAPPED_ADDRESS");

  user = MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE, HighPagePriority);
  IoFreeMdl(mdl);
  ExpectViolation("MDL_FREED_WHILE_MAPPED");
}

}  // namespace
