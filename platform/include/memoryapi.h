// Memory of a process read safely (kernel32).
#pragma once
#include "winnt.h"

#ifndef ERROR_PARTIAL_COPY
#define ERROR_PARTIAL_COPY 299L
#endif

// Reads memory of a process (here: the calling one only): fails with
// ERROR_PARTIAL_COPY, copying what it could, where the range is not readable.
BOOL ReadProcessMemory(HANDLE process, LPCVOID address, LPVOID buffer, SIZE_T size, SIZE_T* read);
