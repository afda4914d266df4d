#include "tests/support/machine_wait.h"

#include <wdm.h>

namespace ktest {

void PauseOnMachineClock(int milliseconds) {
  LARGE_INTEGER delay;
  delay.QuadPart = -10000LL * milliseconds;  // relative, in 100 ns
  KeDelayExecutionThread(KernelMode, FALSE, &delay);
}

bool WaitOnMachineClock(const std::function<bool()>& done, int looks, int pauseMilliseconds,
                        const std::function<void()>& between) {
  for (int i = 0; i < looks; ++i) {
    if (done()) return true;
    if (between) between();
    PauseOnMachineClock(pauseMilliseconds);
  }
  return done();
}

}  // namespace ktest
