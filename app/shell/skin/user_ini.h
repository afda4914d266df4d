// Whole numbers in the per-user settings INI, as the notice dialogs keep
// their "do not remind" flags: written as "%d", read with atoi.
#pragma once
#include <windows.h>

// TRUE when the key gave text (the default text counts); *value is its atoi.
BOOL ReadUserIniInt(LPCSTR section, LPCSTR key, LPCSTR defaultText, LPCSTR file, int* value);
// The write's own result.
BOOL WriteUserIniInt(LPCSTR section, LPCSTR key, LPCSTR file, int value);
