// The hook switch the driver keeps for the hook library, read and set over a
// DIVO connection made for the one call; and the test whether a DIVO
// connection can be opened at all.
#pragma once
#include <windows.h>

// bSet: writes *value; else reads it as 1 or 0. TRUE when the driver took the request.
BOOL AccessHookSwitch(BOOL bSet, DWORD* value);
BOOL TestDivoConnection();
