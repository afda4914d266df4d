// One simulated machine per fuzz process (see fuzz_machine.h).
#include "fuzz/fuzz_machine.h"

#include <cstdlib>

#include <ksim/files.h>

namespace kfuzz {

void UseFuzzMachine() {
  static const bool ready = [] {
    ksim::UseTemporaryStateFolder();
    std::atexit([] { ksim::RemoveTemporaryStateFolder(); });
    return true;
  }();
  (void)ready;
}

}  // namespace kfuzz
