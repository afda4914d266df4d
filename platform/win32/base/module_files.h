// Modules loaded from their files: a DLL of ours is a shared library at its
// Windows path on the machine's disk. Its image carries a table of what it
// exports (names, ordinals), its entry point, the procedures other programs
// may be pointed at and its version (cmake/KestrelModules.cmake writes it);
// its calls into the platform resolve in the program that loads it, so the
// process keeps one copy of the platform's state.
#pragma once
#include <w32sim/modules.h>

#include <string>

namespace w32::detail {

// Finds the module file LoadLibrary names (a bare name in the program's
// folder, the system folder, then the current folder), maps it and reads its
// table into `module`, its full Windows path included. Null with the Win32
// error in `error`: ERROR_MOD_NOT_FOUND (no such file), ERROR_BAD_EXE_FORMAT
// (not a module of this machine), ERROR_PROC_NOT_FOUND (it calls what the
// program lacks).
void* OpenModuleFile(const std::string& fileName, const std::string& programPath, w32sim::ModuleDefinition* module,
                     DWORD* error);
// Unmaps a module OpenModuleFile opened, once its entry point had its detach.
void CloseModuleFile(void* library);

}  // namespace w32::detail
