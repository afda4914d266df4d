// The machine's module table: what LoadLibrary finds. Our own DLLs and test
// DLLs register here with their exports and DllMain; the stand-ins' system
// DLLs (kernel32.dll, advapi32.dll, ole32.dll, setupapi.dll, version.dll)
// are there from the start. Each module may carry a version resource.
#pragma once
#include <windows.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace w32sim {

using DllEntryPoint = BOOL (*)(HINSTANCE instance, DWORD reason, LPVOID reserved);

struct FileVersion {
  uint16_t major = 0, minor = 0, build = 0, revision = 0;
  bool isDll = true;
  // "\StringFileInfo\040904B0\<name>" entries (FileVersion, ProductName, ...).
  std::map<std::string, std::string> strings;
};

struct ModuleDefinition {
  std::string path;  // full Windows path, e.g. "C:\Windows\system32\dsound.dll"
  std::vector<std::pair<std::string, FARPROC>> exports;
  std::vector<std::pair<WORD, FARPROC>> ordinals;
  DllEntryPoint dllMain = nullptr;
  std::optional<FileVersion> version;
  // Code of the module that is not exported but that another program may be
  // pointed at, as a global hook's procedure is: the name stands for the
  // procedure's place in the module's image, which is the same in every
  // program that loads the module. GetProcAddress does not find these.
  std::vector<std::pair<std::string, FARPROC>> procedures;
};

// Replaces a module of the same path (which must not be loaded). Returns the
// handle the module will have when loaded.
HMODULE RegisterModule(const ModuleDefinition& module);
// False when the module is loaded or unknown.
bool UnregisterModule(const std::string& path);
// The program itself: GetModuleHandle(NULL), GetModuleFileName(NULL, ...).
// "C:\Program Files\Kestrel\kestrel.exe" until set.
void SetMainModule(const ModuleDefinition& module);
// Times loaded and not yet freed (0: not loaded).
int ModuleLoadCount(const std::string& path);

// Wraps a function as an export.
template <typename F>
FARPROC Export(F* function) {
  return reinterpret_cast<FARPROC>(function);
}

}  // namespace w32sim
