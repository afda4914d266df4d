// Waiting for what another program or the device does, as a test looks at
// it: each pause between looks is a wait on the machine's clock (real time
// in real-time mode), and what the test judges is what it then finds, never
// how long it took.
#pragma once
#include <functional>

namespace ktest {

// A wait of `milliseconds` on the machine's clock.
void PauseOnMachineClock(int milliseconds);

// Looks at `done` until it holds, pausing `pauseMilliseconds` on the
// machine's clock between looks and calling `between` (say, to serve the
// test's windows) before each pause; false after `looks` looks.
bool WaitOnMachineClock(const std::function<bool()>& done, int looks = 3000, int pauseMilliseconds = 10,
                        const std::function<void()>& between = {});

}  // namespace ktest
