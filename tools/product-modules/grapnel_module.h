// Grapnel in the machine's module table: "Grapnel.dll" beside the program
// folder of the product, with its exports, hook procedure and entry point as
// its kestrel_add_dll list (hook/CMakeLists.txt) gives them, as its
// installer puts it there. Tests and tools that load the hook library
// register it; the library itself never does.
#pragma once
#include <windows.h>

#define GRAPNEL_MODULE_PATH "C:\\Program Files\\Kestrel\\Grapnel.dll"

// Registers the module; returns the handle it will have when loaded.
HMODULE RegisterGrapnelModule();
