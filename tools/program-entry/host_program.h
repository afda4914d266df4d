// A program of kestrel-host joining its machine as its starter asked: the
// machine's state folder, this process's id, the real-time clock, its own
// module, and the host's machine and window station. Shared by every program
// the tools start on the machine.
#pragma once
#include <w32sim/processes.h>

namespace kestrel::tools {

// False after saying why on standard error, prefixed by `name`.
bool JoinHostAsProgram(const w32sim::ProgramStart& start, const char* name);

}  // namespace kestrel::tools
