// A module's file put on the machine's disk, as an installer copies it: the
// shared library built for the module goes to its Windows path, where
// LoadLibrary finds it.
#pragma once
#include <string>

// Copies `hostFile` to `windowsPath` ("C:\..."), making missing folders; false
// when the file cannot be read or the path is not on the machine's C: drive.
bool InstallModuleFile(const std::string& windowsPath, const std::string& hostFile);
