#include <ksim/debug_log.h>

#include "tests/support/kernel_fixture.h"

namespace {

TEST(CrtRandomTest, FollowsTheMicrosoftGenerator) {
  srand(1);
  // First outputs of the documented LCG from seed 1.
  EXPECT_EQ(rand(), 41);
  EXPECT_EQ(rand(), 18467);
  EXPECT_EQ(rand(), 6334);
  srand(12345);
  uint32_t x = 12345;
  for (int i = 0; i < 1000; ++i) {
    x = x * 214013u + 2531011u;
    int r = rand();
    ASSERT_EQ(r, static_cast<int>((x >> 16) & 0x7FFF));
    ASSERT_LE(r, RAND_MAX);
  }
  EXPECT_EQ(RAND_MAX, 32767);
}

TEST(DebugPrintTest, TextReachesTheSink) {
  ksim::ClearDebugOutput();
  DbgPrint("%s:%d$\t%s\r\n", "file.cpp", 42, "hello");
  auto lines = ksim::DebugOutput();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "file.cpp:42$\thello\r\n");
  EXPECT_TRUE(ksim::DebugOutputContains("hello"));
}

}  // namespace
