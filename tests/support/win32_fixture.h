// Fixture for tests of the user-mode world: the machine's clock stepped, the
// user-mode settings at their defaults, and a check that the test closed every
// handle it opened and freed every global block.
#pragma once
#include <windows.h>
#include <w32sim/machine.h>

#include "tests/support/machine_fixture.h"

namespace ktest {

class Win32Test : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    w32sim::ResetUserMode();
    handles_ = w32sim::OpenUserHandleCount();
    blocks_ = w32sim::LiveGlobalBlocks();
  }
  void TearDown() override {
    EXPECT_EQ(w32sim::OpenUserHandleCount(), handles_) << "a handle was left open";
    EXPECT_EQ(w32sim::LiveGlobalBlocks(), blocks_) << "a global block was left allocated";
    w32sim::UseInProcessMachine();  // the test's process leaves the machine
    w32sim::ResetUserMode();
    MachineTest::TearDown();
  }

 private:
  size_t handles_ = 0;
  size_t blocks_ = 0;
};

}  // namespace ktest
