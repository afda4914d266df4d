// dbghelp's one call our programs use.
#pragma once
#include "windows.h"

// Makes every folder of the path up to its last backslash (a path ending in
// '\' is all folders). TRUE when they all exist afterwards.
BOOL MakeSureDirectoryPathExists(PCSTR dirPath);
