// Drives the wave and mixer APIs with call scripts read from the input (see
// tests/support/winmm_call_script.h): open, write, add, line and control
// queries whose record sizes, counts, ids, flags and handles come from the
// bytes, on a started R307 device.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <ksim/files.h>

#include "tests/support/winmm_call_script.h"
#include "tools/kestrel-sim/sim_machine.h"

namespace {

kestrel::sim::SimMachine& Machine() {
  static kestrel::sim::SimMachine* machine = [] {
    auto* m = new kestrel::sim::SimMachine;
    std::string error;
    const auto* family = kestrel::sim::FindFamily("r307");
    if (family == nullptr || !m->Boot(&error) || !m->PlugAndStart(*family, &error)) {
      std::fprintf(stderr, "fuzz machine: %s\n", error.c_str());
      std::abort();
    }
    std::atexit([] { ksim::RemoveTemporaryStateFolder(); });
    return m;
  }();
  return *machine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Machine();
  ktest::WinmmCallScript().Run(data, size);
  return 0;
}
