// CoCreateInstanceEx: one object asked for several interfaces at once, routed
// through the process's entry table like CoCreateInstance.
#include <objbase.h>
#include <w32sim/entry_tables.h>

namespace {

HRESULT CreateInstanceEx(REFCLSID clsid, IUnknown* outer, DWORD context, COSERVERINFO* serverInfo, DWORD count,
                         MULTI_QI* results) {
  // Every entry is reset to no interface and E_NOINTERFACE before the remote-server check. But an
  // entry with no IID stops the reset part way: earlier entries are reset, later ones are left
  // untouched.
  if (count == 0 || results == nullptr) return E_INVALIDARG;
  for (DWORD i = 0; i < count; ++i) {
    if (results[i].pIID == nullptr) return E_INVALIDARG;
    results[i].pItf = nullptr;
    results[i].hr = E_NOINTERFACE;
  }
  if (serverInfo != nullptr) return E_INVALIDARG;  // no remote machines here
  // Not through CoCreateInstance's entry: a detour on both sees each creation once.
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<LPVOID*>(&factory));
  IUnknown* object = nullptr;
  if (SUCCEEDED(hr)) {
    // The object is created for IUnknown, and each requested interface is then queried from it.
    // Releasing the object afterwards leaves only the references handed out in results.
    hr = factory->CreateInstance(outer, IID_IUnknown, reinterpret_cast<void**>(&object));
    factory->Release();
  }
  if (FAILED(hr)) {
    for (DWORD i = 0; i < count; ++i) results[i].hr = hr;
    return hr;
  }
  DWORD found = 0;
  for (DWORD i = 0; i < count; ++i) {
    results[i].hr = object->QueryInterface(*results[i].pIID, reinterpret_cast<void**>(&results[i].pItf));
    if (SUCCEEDED(results[i].hr)) ++found;
  }
  object->Release();
  if (found == count) return S_OK;
  // For example, if three interfaces are asked for and two are found, the result is
  // CO_S_NOTALLINTERFACES. If none are found, it is E_NOINTERFACE.
  return found == 0 ? E_NOINTERFACE : CO_S_NOTALLINTERFACES;
}

w32sim::EntrySlot<decltype(CoCreateInstanceEx)> g_coCreateInstanceEx("ole32.dll", "CoCreateInstanceEx",
                                                                     &CoCreateInstanceEx, &CreateInstanceEx);

}  // namespace

HRESULT CoCreateInstanceEx(REFCLSID clsid, IUnknown* outer, DWORD context, COSERVERINFO* serverInfo, DWORD count,
                           MULTI_QI* results) {
  return g_coCreateInstanceEx.Target()(clsid, outer, context, serverInfo, count, results);
}
