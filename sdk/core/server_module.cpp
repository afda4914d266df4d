// The library's entry point and exports, the module handle and lock count.
#include "sdk/core/server_module.h"

#include <new>

#include "sdk/core/class_factory.h"
#include "sdk/include/kv_interfaces.h"

namespace kvsdk {
namespace {
HMODULE g_module = nullptr;
LONG g_lockCount = 0;
}  // namespace

HMODULE ModuleHandle() { return g_module; }
void ServerLock() { InterlockedIncrement(&g_lockCount); }
void ServerUnlock() { InterlockedDecrement(&g_lockCount); }
LONG ServerLockCount() { return InterlockedCompareExchange(&g_lockCount, 0, 0); }

void SetModuleHandle(HMODULE module) { g_module = module; }

}  // namespace kvsdk

extern "C" {

BOOL KvDeviceDllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) kvsdk::SetModuleHandle(instance);
  return TRUE;
}

HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
  if (object != nullptr) *object = nullptr;
  if (!IsEqualCLSID(clsid, CLSID_KvDevice)) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new (std::nothrow) kvsdk::CClassFactory;
  if (factory == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = factory->QueryInterface(iid, object);
  // A factory nobody holds would keep the server lock, and DllCanUnloadNow
  // would answer S_FALSE for ever.
  if (FAILED(hr)) delete factory;
  return hr;
}

HRESULT DllCanUnloadNow() { return kvsdk::ServerLockCount() == 0 ? S_OK : S_FALSE; }
HRESULT DllRegisterServer() { return kvsdk::RegisterServer(); }
HRESULT DllUnregisterServer() { return kvsdk::UnregisterServer(); }

}  // extern "C"
