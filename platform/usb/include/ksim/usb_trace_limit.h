// How many requests the buses' traces keep, the oldest dropped first:
// 200,000 unless set, for the tests that read them. A machine that serves
// programs for hours and whose traces nobody reads keeps a few only.
#pragma once
#include <cstddef>

namespace ksim::usb {

// At least one; applies to every bus, from its next request on.
void SetTraceLimit(size_t entries);

}  // namespace ksim::usb
