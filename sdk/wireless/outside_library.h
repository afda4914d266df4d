// Loads one of the maker's outside libraries from the program's own folder by
// its full path, so no other folder of the search order can plant a copy.
#pragma once
#include <windows.h>

namespace kvwireless {

HMODULE LoadOutsideLibrary(const char* fileName);

}  // namespace kvwireless
