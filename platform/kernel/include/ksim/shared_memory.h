// Shared memory the machine hands to programs: a memfd whose size is sealed,
// so no program holding it can shrink it under the machine's mappings (a
// shrunk file turns the machine's next access into SIGBUS) or grow it, and
// whose seals are final, so no program can add its own.
#pragma once
#include <cstddef>

namespace ksim {

// A new memfd of `size` bytes (zeros) with its size sealed; `readOnly` seals
// its contents too (nobody maps it writable or writes it). -1 on failure.
int CreateSealedMemory(const char* name, size_t size, bool readOnly = false);

}  // namespace ksim
