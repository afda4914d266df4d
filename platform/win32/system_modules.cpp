// The stand-ins' system DLLs as the module table lists them, with the exports
// programs look up at run time and the version they report (Windows 7 SP1).
#include <objbase.h>
#include <setupapi.h>
#include <w32sim/modules.h>

namespace w32::dsound {
// These three modules are registered by their own calls at the end of RegisterSystemModules, not
// through the `system` helper, so this file sets no path or version for them.
void RegisterDirectSoundModule();
}
namespace w32::audio {
void RegisterMMDevApiModule();
}
namespace w32::dxdiag {
void RegisterDxDiagModule();
}
namespace w32::winmm {
// Supplies winmm.dll's name-to-function pairs, which go through the `system` helper like the
// literal tables.
std::vector<std::pair<std::string, FARPROC>> WinmmExports();
}

namespace w32::detail {

// Registers every module record first and loads kernel32 last.
void RegisterSystemModules() {
  using w32sim::Export;
  // The version every helper-registered module reports. Its numbers 6.1.7601.17514 match the
  // FileVersion string each module is given below.
  const w32sim::FileVersion version{6, 1, 7601, 17514, true, {{"CompanyName", "Microsoft Corporation"}}};
  // Each call builds one module record from a file name and its exports and registers it.
  auto system = [&](const char* name, std::vector<std::pair<std::string, FARPROC>> exports) {
    w32sim::ModuleDefinition module;
    // Every helper module lives under C:\Windows\system32, for example
    // C:\Windows\system32\kernel32.dll.
    module.path = std::string("C:\\Windows\\system32\\") + name;
    module.exports = std::move(exports);
    module.version = version;
    // Added beside the shared strings so version queries on any of these modules read the same
    // text as the numbers above.
    module.version->strings["FileVersion"] = "6.1.7601.17514";
    w32sim::RegisterModule(module);
  };
  // Each pair maps an exported name to this program's function, wrapped by Export.
  system("kernel32.dll", {
                             {"CloseHandle", Export(&CloseHandle)},
                             {"CreateEventA", Export(&CreateEventA)},
                             {"CreateFileA", Export(&CreateFileA)},
                             {"FreeLibrary", Export(&FreeLibrary)},
                             {"GetLastError", Export(&GetLastError)},
                             {"GetModuleHandleA", Export(&GetModuleHandleA)},
                             {"GetProcAddress", Export(&GetProcAddress)},
                             {"GetTickCount", Export(&GetTickCount)},
                             {"GetVersionExA", Export(&GetVersionExA)},
                             {"IsWow64Process", Export(&IsWow64Process)},
                             {"LoadLibraryA", Export(&LoadLibraryA)},
                             {"Sleep", Export(&Sleep)},
                         });
  // Registry exports, including only the A forms of the open, create, query and set calls.
  system("advapi32.dll", {
                             {"RegCloseKey", Export(&RegCloseKey)},
                             {"RegCreateKeyExA", Export(&RegCreateKeyExA)},
                             {"RegOpenKeyExA", Export(&RegOpenKeyExA)},
                             {"RegQueryValueExA", Export(&RegQueryValueExA)},
                             {"RegSetValueExA", Export(&RegSetValueExA)},
                         });
  system("ole32.dll", {
                          {"CoCreateInstance", Export(&CoCreateInstance)},
                          {"CoCreateInstanceEx", Export(&CoCreateInstanceEx)},
                          {"CoInitialize", Export(&CoInitialize)},
                          {"CoInitializeEx", Export(&CoInitializeEx)},
                          {"CoTaskMemFree", Export(&CoTaskMemFree)},
                          {"CoUninitialize", Export(&CoUninitialize)},
                      });
  system("version.dll", {
                            {"GetFileVersionInfoA", Export(&GetFileVersionInfoA)},
                            {"GetFileVersionInfoSizeA", Export(&GetFileVersionInfoSizeA)},
                            {"VerQueryValueA", Export(&VerQueryValueA)},
                        });
  // Of the SetupDi functions in this program, only these four are in setupapi.dll's table here.
  system("setupapi.dll", {
                             {"SetupDiDestroyDeviceInfoList", Export(&SetupDiDestroyDeviceInfoList)},
                             {"SetupDiEnumDeviceInterfaces", Export(&SetupDiEnumDeviceInterfaces)},
                             {"SetupDiGetClassDevsA", Export(&SetupDiGetClassDevsA)},
                             {"SetupDiGetDeviceInterfaceDetailA", Export(&SetupDiGetDeviceInterfaceDetailA)},
                         });
  // winmm.dll gets the same system32 path and version as the other tables.
  system("winmm.dll", w32::winmm::WinmmExports());
  w32::dsound::RegisterDirectSoundModule();
  w32::audio::RegisterMMDevApiModule();
  w32::dxdiag::RegisterDxDiagModule();
  // Every process has kernel32 mapped from its start.
  LoadLibraryA("kernel32.dll");
}

}  // namespace w32::detail
