// The allocation-failure sweep (see allocation_sweep.h).
#include "tests/support/allocation_sweep.h"

#include <gtest/gtest.h>

#include <ksim/pool.h>

namespace ktest {

bool SweepAllocationFailures(const std::function<bool()>& build, uint64_t limit) {
  for (uint64_t nth = 1; nth < limit; ++nth) {
    const uint64_t mark = ksim::PoolMark();
    ksim::FailNthAllocation(nth);
    const bool built = build();
    ksim::ClearPoolFaults();
    EXPECT_EQ(ksim::LivePoolBlocks(mark), 0u) << "failure at allocation " << nth;
    if (built) return true;
  }
  return false;
}

}  // namespace ktest
