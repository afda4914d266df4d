// Process-wide helpers of the application: the Windows version classes, the
// WOW64 test, the driver INI's path, a file's version text and text shortening.
#pragma once
#include <windows.h>

#include <string>

// Windows version classes: 0-3 the Windows 9x line, 4 NT 4, 5 Windows 2000,
// 6 XP, 7 Vista and later; 20 anything else (and "not yet known").
enum OsVersionClass : int { OS_CLASS_XP = 6, OS_CLASS_VISTA = 7, OS_CLASS_UNKNOWN = 20 };

int ClassifyOsVersion(const OSVERSIONINFOA& info);
int GetOsVersionClass();
bool IsOsVistaOrLater();
bool IsOsWindows7OrLater();
bool IsOsWindows8OrLater();
BOOL IsWow64();

// 1 with the driver INI's path in `path` (MAX_PATH characters), 0 without.
int GetDriverIniPath(char* path);

// "a.b.c.dd" from the file's fixed version information.
BOOL GetFileVersionString(const char* filePath, std::string* version);

// The first n - 2 characters and "..." when n is below the text's length.
std::string TruncateWithEllipsis(const std::string& text, int n);
