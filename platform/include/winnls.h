// kernel32's code-page conversions. The ANSI code page (CP_ACP) is 1252
// unless the machine is set otherwise.
#pragma once
#include "winnt.h"

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_UTF8 65001
#define MB_PRECOMPOSED 0x00000001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_NO_BEST_FIT_CHARS 0x00000400

// sourceLength -1: up to and with the terminator. destinationSize 0: returns
// the size needed. Too small a buffer: 0 and ERROR_INSUFFICIENT_BUFFER.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR source, int sourceLength, LPWSTR destination,
                        int destinationSize);
// Characters the code page lacks become defaultChar ('?' when NULL); *usedDefaultChar says so.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR source, int sourceLength, LPSTR destination,
                        int destinationSize, LPCSTR defaultChar, LPBOOL usedDefaultChar);
UINT GetACP();
