// kernel32's process facade for the DLLs that open things for the user
// (ShellExecute): our own programs start, the rest are recorded.
#pragma once
#include <w32sim/processes.h>

namespace w32::detail {

void StartOrRecord(const w32sim::LaunchRequest& request);

}  // namespace w32::detail
