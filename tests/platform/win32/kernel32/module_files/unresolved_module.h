// A DLL that calls what no program of the machine has: the loader refuses it.
#pragma once
#include <windows.h>

extern "C" BOOL UnresolvedModuleMain(HINSTANCE instance, DWORD reason, LPVOID reserved);
