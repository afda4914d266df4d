// The system folder's DLLs in the module table. Each DLL folder keeps its
// export table in one place and in one shape: a function here that gives its
// module's definition (path, exports, ordinals, DllMain, version). The module
// table registers the system's modules on its first use; user32.dll comes with
// a thread's first USER call.
#pragma once
#include <w32sim/modules.h>

#include <string>
#include <utility>
#include <vector>

namespace w32::system_modules {

using Exports = std::vector<std::pair<std::string, FARPROC>>;

// "C:\Windows\system32\<name>" with Windows 7 SP1's version resource.
w32sim::ModuleDefinition SystemModule(const char* name, Exports exports);

w32sim::ModuleDefinition Kernel32();
w32sim::ModuleDefinition Advapi32();
w32sim::ModuleDefinition Ole32();
w32sim::ModuleDefinition Version();
w32sim::ModuleDefinition SetupApi();
w32sim::ModuleDefinition Winmm();
w32sim::ModuleDefinition DirectSound();
w32sim::ModuleDefinition MMDevApi();
w32sim::ModuleDefinition DxDiagn();
w32sim::ModuleDefinition User32();

void EnsureMMDevApiClass();
void EnsureDxDiagClass();

// A DLL's place in the system folder. Each system DLL adds itself as the
// program starts (the platform's link keeps the file that does it:
// kestrel_system_module_<dll>), so this layer calls none of them.
struct SystemFolderEntry {
  int order;                           // where it registers among the others
  w32sim::ModuleDefinition (*define)();
  void (*ensureClass)();               // its COM class in a fresh machine's registry, or null
  void (*alsoRegister)();              // files registered right after it (DirectX's), or null
};
bool AddToSystemFolder(const SystemFolderEntry& entry);

// Every DLL added above (user32.dll comes with a thread's first USER call),
// in their order, with the files beside them, and kernel32.dll mapped as
// every process has it.
void RegisterAll();

// The system's COM classes a fresh machine's registry holds, made on the
// first class look-up; each DLL with a class writes its own key.
void EnsureClasses();

}  // namespace w32::system_modules
