// The transcribed register shadows of families 9112, 9133 and 9145: every
// register of each bank named exactly once, and the restored set that every
// power-up writes back.
#include <gtest/gtest.h>

#include <vector>

#include "driver/usb/families/register_tables_9112.h"

namespace {

TEST(RegisterTables9112, EveryRegisterOnceAndTheRestoredSets) {
  struct Case {
    const char* name;
    const RegisterTable& table;
    ULONG count;
    std::vector<ULONG> restored;
  };
  const Case cases[] = {
      {"9112", Chip9112Registers(), CHIP9112_REGISTERS, {0, 7, 8, 39, 48, 49, 50, 55, 56, 57, 58}},
      {"9133", Chip9133Registers(), CHIP9133_REGISTERS, {0, 48, 49, 50, 93}},
      {"9145", Chip9145Registers(), CHIP9145_REGISTERS, {0, 37}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.table.RegisterCount, c.count);
    std::vector<int> named(c.count, 0);
    for (ULONG i = 0; i < c.table.RunCount; ++i) {
      const RegisterRun& run = c.table.Runs[i];
      ASSERT_LE(run.First, run.Last);
      ASSERT_LT(run.Last, c.count);
      for (ULONG r = run.First; r <= run.Last; ++r) ++named[r];
    }
    for (ULONG r = 0; r < c.count; ++r) EXPECT_EQ(named[r], 1) << "register " << r;
    std::vector<ChipRegister> shadow(c.count);
    LoadRegisterTable(c.table, shadow.data(), c.count);
    std::vector<ULONG> restored;
    for (ULONG r = 0; r < c.count; ++r) {
      if (shadow[r].Flags & CHIP_REGISTER_RESTORE) restored.push_back(r);
      // Registers the chip changes on its own are read every time, and so start stale.
      if (shadow[r].Flags & CHIP_REGISTER_ALWAYS_READ) {
        EXPECT_TRUE(shadow[r].Flags & CHIP_REGISTER_STALE);
      }
    }
    EXPECT_EQ(restored, c.restored);
  }
}

}  // namespace
