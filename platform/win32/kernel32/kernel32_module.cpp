// kernel32.dll's export table: the functions programs look up at run time.
#include "base/system_modules.h"

w32sim::ModuleDefinition w32::system_modules::Kernel32() {
  using w32sim::Export;
  return SystemModule("kernel32.dll", {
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
}
