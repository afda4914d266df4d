// AlignedPoolAlloc/AlignedPoolFree and the framework's log line.
#include "driver/engine/aligned_pool.h"
#include "driver/engine/framework_log.h"

#include <ksim/debug_log.h>
#include <ksim/pool.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "tests/support/kernel_fixture.h"

namespace {

class AlignedPoolTest : public ktest::KernelTest {};

TEST_F(AlignedPoolTest, BlocksAreAlignedTaggedAndFreedWhole) {
  for (SIZE_T size : {0, 1, 15, 16, 17, 24, 40, 100, 4095, 65536}) {
    SCOPED_TRACE(size);
    const uint64_t mark = ksim::PoolMark();
    auto* p = static_cast<unsigned char*>(AlignedPoolAlloc(size));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    // One "Wdm " block of size + 40 bytes that holds the whole of the caller's range.
    auto usage = ksim::LivePoolByTag(mark);
    ASSERT_EQ(usage.size(), 1u);
    EXPECT_EQ(ksim::PoolTagName(usage[0].tag), "Wdm ");
    EXPECT_EQ(usage[0].blocks, 1u);
    EXPECT_EQ(usage[0].bytes, size + 40);
    // The block start sits 24 bytes before the address and at most 39 bytes before it.
    uintptr_t start;
    std::memcpy(&start, p - 24, sizeof(start));
    EXPECT_LE(reinterpret_cast<uintptr_t>(p) - start, 39u);
    EXPECT_GE(reinterpret_cast<uintptr_t>(p) - start, 24u);
    std::memset(p, 0x5A, size);  // the sanitizer build catches a range past the block
    AlignedPoolFree(p);
    EXPECT_EQ(ksim::LivePoolBlocks(mark), 0u);
  }
}

TEST_F(AlignedPoolTest, ExhaustedPoolGivesNullAndNewIsTheSameAllocation) {
  ksim::FailNthAllocation(1);
  EXPECT_EQ(AlignedPoolAlloc(64), nullptr);
  ksim::FailNthAllocation(1);
  EXPECT_EQ(AlignedNew(64), nullptr);
  void* p = AlignedNew(64);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  AlignedPoolFree(p);
  AlignedPoolFree(nullptr);
  // A size that cannot have the header added is refused, not wrapped around.
  EXPECT_EQ(AlignedPoolAlloc(static_cast<SIZE_T>(-8)), nullptr);
}

class FrameworkLogTest : public ktest::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    ksim::ClearDebugOutput();
  }
  std::string OnlyLine() {
    auto lines = ksim::DebugOutput();
    EXPECT_EQ(lines.size(), 1u);
    return lines.empty() ? std::string() : lines.back();
  }
};

TEST_F(FrameworkLogTest, TrailingNewlinesGiveOneLine) {
  FrameworkLog("CWdmDriverContext::SetSFXHpRoom(%d)\n\n", 2);
  EXPECT_EQ(OnlyLine(), ":0$\tCWdmDriverContext::SetSFXHpRoom(2)\r\n");
}

TEST_F(FrameworkLogTest, TextIsNotFormattedTwice) {
  FrameworkLog("%s", "100%d %s");
  EXPECT_EQ(OnlyLine(), ":0$\t100%d %s\r\n");
}

TEST_F(FrameworkLogTest, LongTextIsCutToTheBuffers) {
  std::string text(600, 'x');
  FrameworkLog("%s", text.c_str());
  std::string line = OnlyLine();
  EXPECT_LE(line.size(), 255u);
  EXPECT_EQ(line.rfind(":0$\txxxx", 0), 0u);
}

}  // namespace
