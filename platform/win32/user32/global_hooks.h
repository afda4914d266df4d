// Global hooks between programs: the modules other programs' hooks name are
// loaded into this one (DLL_PROCESS_ATTACH) by a loader thread of its own, in
// the order the window station tells, and freed when a hook goes, its program
// leaves, or this program leaves the station. Meanwhile the hook's procedure,
// found by its name in the module as loaded here, sees this program's events.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace w32::user {

// What the station told; the loader acts on it in its own thread, since a
// module's DllMain may ask the station in turn.
void QueueHookLoad(uint32_t hookId, const std::string& modulePath, const std::string& procedure);
void QueueHookUnload(uint32_t hookId);
// Frees every module loaded for other programs' hooks: queued (the station
// went away), or queued and waited for, the loader stopped (this program
// leaves the station).
void QueueHookUnloadAll();
void UnloadAllHookModules();

// The procedures of other programs' hooks loaded here, newest first.
std::vector<HOOKPROC> OtherProgramsHookProcedures();

}  // namespace w32::user
