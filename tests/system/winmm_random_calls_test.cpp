// Bounded random calls over the wave and mixer APIs on a started device:
// seeded scripts of opens, writes, queries and closes with sizes, counts,
// ids and handles drawn at random. Every call may fail but none may crash
// or reach outside the memory it was given (run under the sanitizers in
// CI), and every handle and thread is gone afterwards.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/support/win32_fixture.h"
#include "tests/support/winmm_call_script.h"
#include "tools/kestrel-sim/sim_machine.h"

namespace {

class WinmmRandomCallsTest : public ktest::Win32Test {
 protected:
  void SetUp() override {
    Win32Test::SetUp();
    std::string error;
    ASSERT_TRUE(machine_.Boot(&error)) << error;
    ASSERT_TRUE(machine_.PlugAndStart(*kestrel::sim::FindFamily("r307"), &error)) << error;
  }
  void TearDown() override {
    machine_.Shutdown();
    EXPECT_EQ(machine_.LivePoolBlocks(), 0u);
    Win32Test::TearDown();
  }
  kestrel::sim::SimMachine machine_;
};

TEST_F(WinmmRandomCallsTest, SeededScriptsNeverCrashAndLeaveNothingOpen) {
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(512);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    ktest::WinmmCallScript().Run(bytes.data(), bytes.size());
    ASSERT_FALSE(HasFailure()) << "seed " << seed;
  }
  // Still in order afterwards.
  EXPECT_GE(waveOutGetNumDevs(), 1u);
  EXPECT_EQ(mixerGetNumDevs(), 1u);
}

}  // namespace
