// shell32's ShellExecute: opens a file or URL through the machine's process
// facade (w32sim/processes.h). Success is a value above 32.
#pragma once
#include "windows.h"

HINSTANCE ShellExecuteA(HWND window, LPCSTR operation, LPCSTR file, LPCSTR parameters, LPCSTR directory,
                        INT showCommand);
#define ShellExecute ShellExecuteA
