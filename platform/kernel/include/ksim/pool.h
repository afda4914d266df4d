// Pool bookkeeping of the simulated machine: every live block is tracked by
// its four-character tag, so tests can assert that nothing leaked, and
// allocations can be made to fail on purpose to reach failure paths.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include <wdm.h>

namespace ksim {

struct PoolTagUsage {
  ULONG tag;
  size_t blocks;
  size_t bytes;
};

// The tag as the four characters it shows in memory ("Wdm " for ' mdW').
std::string PoolTagName(ULONG tag);
ULONG PoolTagFromName(const char (&name)[5]);

// Every allocation gets a serial number; a mark taken before a test lets the
// test look only at what it allocated itself.
uint64_t PoolMark();
size_t LivePoolBlocks(uint64_t sinceMark = 0);
size_t LivePoolBlocksWithTag(ULONG tag, uint64_t sinceMark = 0);
std::vector<PoolTagUsage> LivePoolByTag(uint64_t sinceMark = 0);
// "" when nothing allocated since the mark is still live; else one line a tag.
std::string PoolLeakReport(uint64_t sinceMark = 0);

// Fault injection. `nth` counts allocations from now on (1 = the next one).
void FailNthAllocation(uint64_t nth);
// The next `count` allocations with this tag fail.
void FailAllocationsWithTag(ULONG tag, uint64_t count = UINT64_MAX);
void ClearPoolFaults();
uint64_t PoolAllocationsFailed();
// The tag of the allocation fault injection failed last (0 before any).
ULONG LastFailedAllocationTag();

}  // namespace ksim
