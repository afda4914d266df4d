#include "tests/support/machine_wait.h"

#include <ksim/clock.h>
#include <wdm.h>

#include <thread>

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

bool WaitForOtherSide(const std::function<bool()>& done, const std::function<void()>& between,
                      std::chrono::milliseconds hostLimit) {
  const auto deadline = std::chrono::steady_clock::now() + hostLimit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    if (between) between();
  }
  return true;
}

bool WaitForOtherProgram(const std::function<bool()>& done, const std::function<void()>& between,
                         std::chrono::milliseconds hostLimit) {
  return WaitForOtherSide(
      done,
      [&] {
        if (between) between();
        PauseOnMachineClock(10);
        // A stepped machine's pause takes microseconds of host time: the other
        // program gets the host's time here instead of a busy loop beside it.
        if (ksim::GetClockMode() == ksim::ClockMode::Stepped) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      },
      hostLimit);
}

}  // namespace ktest
