// SIGINT and SIGTERM end a run cleanly: the handlers only note the signal,
// and the run loop stops at its next step, so the output file is finished
// and the machine (with its temporary state folder) shut down as on a
// normal exit.
#pragma once

namespace kestrel::sim {

// Installs the handlers; reads are not restarted, so a wait on standard input ends too.
void CatchInterrupts();
// The signal that arrived, 0 for none.
int InterruptSignal();

}  // namespace kestrel::sim
