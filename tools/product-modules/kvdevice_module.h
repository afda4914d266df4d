// KvDevice in the machine's module table: "KvDevice.dll" in the maker's
// program folder with its exports, entry point and version resource as its
// kestrel_add_dll list (sdk/core/CMakeLists.txt) gives them, as its installer
// puts it there. Tests and tools that load the SDK register it; the library
// itself never does.
#pragma once
#include <windows.h>

#define KVDEVICE_MODULE_PATH "C:\\Program Files\\Kelvra\\KvDevice.dll"

// Registers the module; returns the handle it will have when loaded.
HMODULE RegisterKvDeviceModule();
void UnregisterKvDeviceModule();
