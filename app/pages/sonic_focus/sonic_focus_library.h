// The run-time binding of the other firm's enhancement library
// "SFFXComm.dll" and its call wrappers. The library is looked for only in
// the program's own folder, by full path. A wrapper without the library
// answers its default at once; without the entry point it takes
// kSonicFocusNoEntry as the call's result and calls nothing.
#pragma once
#include <windows.h>

#include <string>

constexpr int kSonicFocusNoEntry = static_cast<int>(0x80000001);
constexpr int kSonicFocusDeepBassOn = 0x7FFF;

// Loads the library (again) and looks up every entry point.
void LoadSonicFocusLibrary();
// The module, loading it first while there is none (a missing library is
// looked for again on every call).
HMODULE GetSonicFocusModule();
// Frees the module and forgets the entry points (process end, tests).
void ReleaseSonicFocusLibrary();
// Where the library is looked for: the program's folder + "SFFXComm.dll";
// empty when the program's path cannot be read (nothing is loaded then).
std::string SonicFocusLibraryPath();

BOOL SonicFocusInit();
int SonicFocusGetNumPresets();
int SonicFocusGetPreset();
BOOL SonicFocusSetPreset(int preset);
int SonicFocusSetPower(int on);
int SonicFocusGetPower();
int SonicFocusSetDeepBass(int level);
int SonicFocusGetDeepBass();
