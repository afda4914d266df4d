// ole32: the COM runtime of the user-mode world. In-process servers only:
// CoCreateInstance finds HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32, loads
// that module through the module table and asks its DllGetClassObject, so a
// class is creatable exactly when its server registered it.
#pragma once
#include "windows.h"
#include "unknwn.h"

typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;

#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER)

typedef enum tagCOINIT {
  COINIT_APARTMENTTHREADED = 0x2,
  COINIT_MULTITHREADED = 0x0,
  COINIT_DISABLE_OLE1DDE = 0x4,
  COINIT_SPEED_OVER_MEMORY = 0x8,
} COINIT;

// Per thread: the first call S_OK, later ones S_FALSE; another threading
// model than the thread's first gives RPC_E_CHANGED_MODE.
HRESULT CoInitialize(LPVOID reserved);
HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
// The thread's last uninitialize frees the servers COM loaded for it.
void CoUninitialize();
// Needs CoInitialize(Ex) on the thread (CO_E_NOTINITIALIZED). A class with
// no InprocServer32 key: REGDB_E_CLASSNOTREG; a server that cannot be
// loaded: CO_E_DLLNOTFOUND; one without DllGetClassObject: CO_E_ERRORINDLL.
HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* object);
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID reserved, REFIID iid, LPVOID* object);
// One object, several interfaces: each MULTI_QI gets its pointer or error.
// S_OK for all, CO_S_NOTALLINTERFACES for some, E_NOINTERFACE for none.
// The server information is for remote servers, which we do not have.
typedef struct _COSERVERINFO COSERVERINFO;
typedef struct tagMULTI_QI {
  const IID* pIID;
  IUnknown* pItf;
  HRESULT hr;
} MULTI_QI;
#define CO_S_NOTALLINTERFACES ((HRESULT)0x00080012L)
HRESULT CoCreateInstanceEx(REFCLSID clsid, IUnknown* outer, DWORD context, COSERVERINFO* serverInfo, DWORD count,
                           MULTI_QI* results);
// Frees servers COM loaded whose DllCanUnloadNow says S_OK.
void CoFreeUnusedLibraries();

LPVOID CoTaskMemAlloc(SIZE_T bytes);
LPVOID CoTaskMemRealloc(LPVOID memory, SIZE_T bytes);
void CoTaskMemFree(LPVOID memory);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in capitals; StringFromCLSID's
// text comes from CoTaskMemAlloc. StringFromGUID2 returns the characters
// written with the terminator (39), or 0 when the buffer is too small.
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text);
HRESULT StringFromIID(REFIID iid, LPOLESTR* text);
int StringFromGUID2(REFGUID guid, LPOLESTR text, int size);
// Braced GUID text in either case; CLSIDFromString also takes a ProgID
// (HKEY_CLASSES_ROOT\<ProgID>\CLSID). Malformed: CO_E_CLASSSTRING.
HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid);
HRESULT IIDFromString(LPCOLESTR text, LPIID iid);
HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid);

// The entry points an in-process server exports.
typedef HRESULT (*LPFNGETCLASSOBJECT)(REFCLSID clsid, REFIID iid, LPVOID* object);
typedef HRESULT (*LPFNCANUNLOADNOW)();
