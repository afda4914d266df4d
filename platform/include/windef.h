// The basic Win32 types user-mode code is written in: handles of each kind,
// calling conventions (empty on x64), FILETIME and the security-attributes
// record. Shares ntdef.h's integer types with the kernel side.
#pragma once
#include "basetsd.h"
#include "guiddef.h"
#include "ntdef.h"
#include "winerror.h"

#define WINAPI
#define APIENTRY
#define CALLBACK
#define WINAPIV
#define WINBASEAPI
#define DECLSPEC_IMPORT

typedef void* LPVOID;
typedef const void* LPCVOID;
typedef BOOL* LPBOOL;
typedef BYTE* PBYTE;
typedef WORD* LPWORD;
typedef LONG* LPLONG;
typedef int* LPINT;
typedef char* LPCH;
typedef const char* LPCCH;
typedef WCHAR* LPWCH;
typedef const WCHAR* LPCWCH;
typedef char TCHAR;
typedef LPSTR LPTSTR;
typedef LPCSTR LPCTSTR;
typedef uint32_t LCID;
typedef uint16_t LANGID;
typedef LONG_PTR LRESULT;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef uint16_t ATOM;

#define DECLARE_WIN32_HANDLE(name) typedef struct name##__* name
DECLARE_WIN32_HANDLE(HINSTANCE);
DECLARE_WIN32_HANDLE(HKEY);
DECLARE_WIN32_HANDLE(HWND);
DECLARE_WIN32_HANDLE(HRSRC);
#undef DECLARE_WIN32_HANDLE
typedef HINSTANCE HMODULE;
typedef HANDLE HGLOBAL;
typedef HANDLE HLOCAL;
typedef HKEY* PHKEY;
typedef HANDLE* LPHANDLE;

// A module's export. Callers cast it to the export's real type; as the
// generic function type it converts to any of them without a warning.
typedef void (*FARPROC)();
typedef void (*PROC)();

#define MAX_PATH 260

#ifndef TEXT
#define TEXT(s) s
#endif

typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;
static_assert(sizeof(SECURITY_ATTRIBUTES) == 24, "x64 SECURITY_ATTRIBUTES");

#define MAKEWORD(a, b) ((WORD)(((BYTE)((a) & 0xff)) | ((WORD)((BYTE)((b) & 0xff))) << 8))
#define MAKELONG(a, b) ((LONG)(((WORD)((a) & 0xffff)) | ((DWORD)((WORD)((b) & 0xffff))) << 16))
#define LOWORD(l) ((WORD)((DWORD_PTR)(l) & 0xffff))
#define HIWORD(l) ((WORD)(((DWORD_PTR)(l) >> 16) & 0xffff))
#define LOBYTE(w) ((BYTE)((DWORD_PTR)(w) & 0xff))
#define HIBYTE(w) ((BYTE)(((DWORD_PTR)(w) >> 8) & 0xff))
