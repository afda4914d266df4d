// The COM server's process-wide state (the library's module handle and the
// server lock count) and its four exports with the entry point.
#pragma once
#include <objbase.h>
#include <windows.h>

namespace kvsdk {

HMODULE ModuleHandle();
void ServerLock();
void ServerUnlock();
LONG ServerLockCount();

// Writes and deletes the class's registry trees (HRESULT of the first failure).
HRESULT RegisterServer();
HRESULT UnregisterServer();

}  // namespace kvsdk

extern "C" {
BOOL KvDeviceDllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);
HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object);
HRESULT DllCanUnloadNow();
HRESULT DllRegisterServer();
HRESULT DllUnregisterServer();
}
