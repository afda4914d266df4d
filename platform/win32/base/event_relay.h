// Driver signals for a program that reaches the machine through kestrel-host:
// the host writes to an eventfd for each signal its kernel event gets, and a
// watcher thread here sets the program's own event for it.
#pragma once
#include <wdm.h>

namespace w32::detail {

// From now on every signal written to `fd` sets `event`. The relay owns `fd`.
// With `records`, `fd` is a pipe's read end carrying 8-byte records in the
// driver's order: 1 sets the event, 2 resets it.
void RelayDriverSignals(int fd, PKEVENT event, bool records = false);
// Stops relaying `fd` and closes it; `event` is no longer touched once this returns.
void StopRelay(int fd);

}  // namespace w32::detail
