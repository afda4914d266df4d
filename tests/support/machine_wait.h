// Waiting for what another program or the device does, as a test looks at
// it. Work the machine does (its threads, timers, the device) is awaited on
// the machine's clock: each pause between looks is a wait there (real time in
// real-time mode). Work another program does, or a thread the machine does
// not step, runs on the host's time instead: it is awaited for its own
// signal with a bound in host time, since any count of pauses on an idle
// stepped machine passes in microseconds. What the test judges is what it
// then finds, never how long it took.
#pragma once
#include <chrono>
#include <functional>

namespace ktest {

// How long a test waits for another program's work before calling the
// program hung: only a hung program reaches it, however busy the host. A
// sanitized application's start and exit took 70 to 80 s on eight cores at
// a load above 25, so a minute was not enough.
inline constexpr std::chrono::seconds kOtherProgramLimit{180};
inline constexpr unsigned kOtherProgramMilliseconds = 180000;  // the same, for Windows waits in real-time mode

// A wait of `milliseconds` on the machine's clock.
void PauseOnMachineClock(int milliseconds);

// Looks at `done` until it holds, pausing `pauseMilliseconds` on the
// machine's clock between looks and calling `between` (say, to serve the
// test's windows) before each pause; false after `looks` looks. Only for
// work the machine does.
bool WaitOnMachineClock(const std::function<bool()>& done, int looks = 3000, int pauseMilliseconds = 10,
                        const std::function<void()>& between = {});

// Looks at `done` until it holds, for work another process does that no
// machine clock steps (the X server, a tray manager, the presenter's
// thread): between looks it calls `between`, which waits for that side's own
// signal (an X round trip, a presenter pass). False once `hostLimit` of host
// time has passed without it.
bool WaitForOtherSide(const std::function<bool()>& done, const std::function<void()>& between,
                      std::chrono::milliseconds hostLimit = kOtherProgramLimit);

// Looks at `done` until it holds, for work another program (or a thread the
// machine does not step) does: between looks it calls `between`, runs the
// machine 10 ms (it may be serving that program) and lets the host run the
// other side. False once `hostLimit` of host time has passed without it.
bool WaitForOtherProgram(const std::function<bool()>& done, const std::function<void()>& between = {},
                         std::chrono::milliseconds hostLimit = kOtherProgramLimit);

}  // namespace ktest
