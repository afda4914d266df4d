// Open kernel handles of the simulated machine, for leak checks.
#pragma once
#include <cstddef>

namespace ksim {
size_t OpenHandleCount();
}
