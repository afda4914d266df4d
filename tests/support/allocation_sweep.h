// The allocation-failure sweep: builds an object again and again with the
// first, second, third ... pool allocation failing, until one build gets
// through, and checks that every failed build left nothing allocated.
#pragma once
#include <cstdint>
#include <functional>

namespace ktest {

// `build` makes the object with the armed fault in force, frees it again if
// it was made, and says whether it was. Returns whether a build got through
// within `limit` tries (a test expects that: the sweep reached the end).
bool SweepAllocationFailures(const std::function<bool()>& build, uint64_t limit = 500);

}  // namespace ktest
