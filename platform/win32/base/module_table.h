// The module table's private side: lookups for the loader calls, the
// version resources and the thread notifications.
#pragma once
#include <w32sim/modules.h>

#include <optional>

namespace w32::detail {

// The version resource of the module with this path or name (loaded or not).
std::optional<w32sim::FileVersion> ModuleVersion(LPCSTR fileName);
// DLL_THREAD_ATTACH / DLL_THREAD_DETACH to every loaded module that wants them.
void NotifyThreadLibraries(DWORD reason);
// A loaded module's procedure (an export or one of its named procedures) by
// name, and the name of one; null / empty when the module has none such.
FARPROC ModuleProcedure(HMODULE module, const std::string& name);
std::string ModuleProcedureName(HMODULE module, FARPROC procedure);

}  // namespace w32::detail
