// The COM runtime: per-thread initialization, class lookup in the classes
// view of the registry, in-process servers loaded through the module table,
// and the task allocator.
#include <objbase.h>
#include <w32sim/entry_tables.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "base/ansi_text.h"
#include "base/system_modules.h"

namespace {

// Per-thread state: how many CoInitialize(Ex) calls are still open on this thread, and the model
// the first of them chose. Later calls must ask for the same model, and the last CoUninitialize on
// the thread frees the loaded servers.
struct ThreadApartment {
  int initializations = 0;
  DWORD model = COINIT_APARTMENTTHREADED;
};
thread_local ThreadApartment t_apartment;

// Servers COM loaded, once each, until freed.
std::mutex g_lock;
// Each server module appears here at most once. A repeated load of a module already listed is
// released at once, so every entry stands for exactly one module reference.
std::vector<HMODULE> g_servers;

std::string ClassKey(REFCLSID clsid) {
  // Braced GUID text is 38 characters, plus its terminator.
  WCHAR text[39];
  StringFromGUID2(clsid, text, 39);
  return "CLSID\\" + w32::detail::WideToAnsi(text);
}

// The server path registered for the class, or the failure.
HRESULT ServerPath(REFCLSID clsid, std::string* path) {
  w32::system_modules::EnsureClasses();
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, (ClassKey(clsid) + "\\InprocServer32").c_str(), 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return REGDB_E_CLASSNOTREG;
  }
  char value[MAX_PATH * 2] = {};
  // The size passed is one byte less than the buffer, so value[size] can always take a terminator,
  // even when the registry value was stored without one.
  DWORD size = sizeof value - 1, type = 0;
  LONG result = RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || value[0] == '\0') {
    return REGDB_E_CLASSNOTREG;
  }
  value[size] = '\0';
  if (type == REG_EXPAND_SZ) {
    char expanded[MAX_PATH * 2];
    // A result larger than the buffer is the size the expansion would need, so the text did not
    // fit and is treated as a read failure.
    if (ExpandEnvironmentStringsA(value, expanded, sizeof expanded) > sizeof expanded) return REGDB_E_READREGDB;
    *path = expanded;
  } else {
    *path = value;
  }
  return S_OK;
}

// The list is swapped out under the lock, so that DllCanUnloadNow and FreeLibrary run without
// holding it. When onlyUnused is set, servers with no DllCanUnloadNow, or whose call does not
// return S_OK, are kept. They are then appended after any servers loaded in the meantime.
void FreeServers(bool onlyUnused) {
  std::vector<HMODULE> servers;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    servers.swap(g_servers);
  }
  std::vector<HMODULE> kept;
  for (HMODULE server : servers) {
    auto canUnload = reinterpret_cast<LPFNCANUNLOADNOW>(GetProcAddress(server, "DllCanUnloadNow"));
    if (onlyUnused && (canUnload == nullptr || canUnload() != S_OK)) {
      kept.push_back(server);
      continue;
    }
    FreeLibrary(server);
  }
  std::lock_guard<std::mutex> guard(g_lock);
  g_servers.insert(g_servers.end(), kept.begin(), kept.end());
}

}  // namespace

HRESULT CoInitializeEx(LPVOID, DWORD coInit) {
  // Only the apartment bit is compared. For example, a thread first set up with
  // COINIT_APARTMENTTHREADED that then asks for COINIT_MULTITHREADED gets RPC_E_CHANGED_MODE, and
  // its count does not change.
  DWORD model = coInit & COINIT_APARTMENTTHREADED;
  if (t_apartment.initializations > 0) {
    if (t_apartment.model != model) return RPC_E_CHANGED_MODE;
    ++t_apartment.initializations;
    return S_FALSE;
  }
  t_apartment.model = model;
  t_apartment.initializations = 1;
  return S_OK;
}

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  if (t_apartment.initializations == 0) return;
  // The count is kept per thread, but the server list is shared. So the last uninitialize on any
  // one thread frees the servers that every thread loaded.
  if (--t_apartment.initializations == 0) FreeServers(false);
}

void CoFreeUnusedLibraries() { FreeServers(true); }

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID, REFIID iid, LPVOID* object) {
  if (object == nullptr) return E_INVALIDARG;
  *object = nullptr;
  if (t_apartment.initializations == 0) return CO_E_NOTINITIALIZED;
  // Only in-process servers are supported. Any other context counts as an unregistered class.
  if ((context & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
  std::string path;
  HRESULT hr = ServerPath(clsid, &path);
  if (FAILED(hr)) return hr;
  HMODULE server = LoadLibraryA(path.c_str());
  if (server == nullptr) return CO_E_DLLNOTFOUND;
  auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(server, "DllGetClassObject"));
  if (getClassObject == nullptr) {
    FreeLibrary(server);
    return CO_E_ERRORINDLL;
  }
  // DllGetClassObject's result is returned as it is. The module stays listed even when that call
  // failed.
  hr = getClassObject(clsid, iid, object);
  std::lock_guard<std::mutex> guard(g_lock);
  for (HMODULE loaded : g_servers) {
    if (loaded == server) {
      FreeLibrary(server);  // COM holds each server once
      return hr;
    }
  }
  g_servers.push_back(server);
  return hr;
}

namespace {
HRESULT CreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* object);
// A detour library attaches here.
w32sim::EntrySlot<decltype(CoCreateInstance)> g_coCreateInstance("ole32.dll", "CoCreateInstance", &CoCreateInstance,
                                                                 &CreateInstance);
}  // namespace

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* object) {
  // The call goes to whatever target the slot currently holds. With nothing attached, that is
  // CreateInstance below.
  return g_coCreateInstance.Target()(clsid, outer, context, iid, object);
}

namespace {
HRESULT CreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<LPVOID*>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(outer, iid, object);
  // The factory is needed only to make this one instance, so it is released right after, whether
  // or not creation succeeded.
  factory->Release();
  return hr;
}
}  // namespace

HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid) {
  if (progId == nullptr || clsid == nullptr) return E_INVALIDARG;
  HKEY key = nullptr;
  std::string name = w32::detail::WideToAnsi(progId) + "\\CLSID";
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return CO_E_CLASSSTRING;
  char text[64] = {};
  DWORD size = sizeof text - 1;
  // The value is the default value of the ProgID's CLSID subkey. Its type is not checked; the text
  // only has to parse as a braced GUID.
  LONG result = RegQueryValueExA(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS) return CO_E_CLASSSTRING;
  // strnlen stops at a terminator the value may include, and at size when there is none.
  std::u16string wide = w32::detail::AnsiToWide(std::string(text, strnlen(text, size)));
  return IIDFromString(wide.c_str(), clsid) == S_OK ? S_OK : CO_E_CLASSSTRING;
}

// A zero-byte request still asks for one byte, so malloc and realloc are not handed zero.
LPVOID CoTaskMemAlloc(SIZE_T bytes) { return std::malloc(bytes == 0 ? 1 : bytes); }
LPVOID CoTaskMemRealloc(LPVOID memory, SIZE_T bytes) { return std::realloc(memory, bytes == 0 ? 1 : bytes); }
void CoTaskMemFree(LPVOID memory) { std::free(memory); }
