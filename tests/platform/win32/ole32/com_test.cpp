// The COM runtime: a test server that registers itself through its
// DllRegisterServer becomes creatable by CoCreateInstance, and stops being so
// when it unregisters; GUID text both ways.
#include <gtest/gtest.h>

#include <ksim/registry.h>
#include <objbase.h>
#include <w32sim/entry_tables.h>
#include <w32sim/modules.h>

#include <atomic>
#include <string>

#include "tests/support/win32_fixture.h"

namespace {

// {28F3BEEE-5894-4FC4-A35D-803CA466854E}
DEFINE_GUID(CLSID_TestServer, 0x28F3BEEE, 0x5894, 0x4FC4, 0xA3, 0x5D, 0x80, 0x3C, 0xA4, 0x66, 0x85, 0x4E);
// The interface ID that TestObject answers besides IUnknown; GuidTextBothWays formats it and
// parses it back in both letter cases.
DEFINE_GUID(IID_ITestValue, 0x9C6B4CB0, 0x23F8, 0x49CC, 0xA3, 0xED, 0x45, 0xA5, 0x50, 0x00, 0xA6, 0xD2);

// Value is the one method after IUnknown's; TestObject returns 42 from it, which the tests check
// to show that the pointer COM handed back reaches a live TestObject.
struct ITestValue : IUnknown {
  virtual int STDMETHODCALLTYPE Value() = 0;
};

// Counts live TestObjects: the constructor adds one and the destructor takes one away.
// DllCanUnloadNow answers S_OK only at zero, so CoFreeUnusedLibraries unloads the module only once
// every object is released.
std::atomic<int> g_objects{0};
// Set in SetUp from RegisterModule, so that DllRegisterServer writes kPath, the path the module
// table knows, as the class's server.
HMODULE g_self = nullptr;

class TestObject : public ITestValue {
 public:
  TestObject() { ++g_objects; }
  virtual ~TestObject() { --g_objects; }
  // Hands out the same ITestValue pointer for IUnknown and ITestValue, adding a reference for the
  // caller. Any other interface ID gets a null pointer and E_NOINTERFACE, which is how the
  // IClassFactory requests in the tests fail.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid != IID_IUnknown && riid != IID_ITestValue) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<ITestValue*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  int STDMETHODCALLTYPE Value() override { return 42; }

 private:
  // Starts at one for the creator. CreateInstance traces as new object 1, successful
  // QueryInterface 2, its own Release 1, so only the caller's reference is left. A failed
  // QueryInterface goes from 1 to 0 and deletes the object at once.
  std::atomic<ULONG> refs_{1};
};

// One static factory; AddRef and Release keep no count and never delete, since g_factory is not on
// the heap.
class TestFactory : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    *object = this;
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  // An outer unknown is refused, as the first test checks by passing value as the outer object.
  // Otherwise the requested interface comes from the new object's own QueryInterface.
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* created = new TestObject;
    HRESULT hr = created->QueryInterface(riid, object);
    created->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};
TestFactory g_factory;

// Serves only CLSID_TestServer; for it, the interface ID is passed to the single factory's
// QueryInterface.
HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
  if (clsid != CLSID_TestServer) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(iid, object);
}
HRESULT DllCanUnloadNow() { return g_objects == 0 ? S_OK : S_FALSE; }

// What an in-process server's registration writes: its own path as the
// class's InprocServer32, and a ProgID.
HRESULT DllRegisterServer() {
  char path[MAX_PATH];
  // The value written is this module's own path, looked up from the handle that SetUp stored.
  GetModuleFileNameA(g_self, path, sizeof path);
  HKEY key = nullptr;
  // If the class key cannot be made, this returns E_FAIL before any value is written.
  if (RegCreateKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{28F3BEEE-5894-4FC4-A35D-803CA466854E}\\InprocServer32", 0,
                      nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return E_FAIL;
  }
  // The length counts the terminating NUL (strlen + 1), as REG_SZ data carries it.
  RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<BYTE*>(path), static_cast<DWORD>(strlen(path) + 1));
  RegCloseKey(key);
  // The ProgID key. Its default value holds the CLSID text that CLSIDFromString reads to map the
  // ProgID to CLSID_TestServer.
  RegCreateKeyExA(HKEY_CLASSES_ROOT, "KelvraUSBSDK.Interface\\CLSID", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                  nullptr);
  const char clsid[] = "{28F3BEEE-5894-4FC4-A35D-803CA466854E}";
  // sizeof on the array includes its NUL, the same length rule as above.
  RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid), sizeof clsid);
  RegCloseKey(key);
  return S_OK;
}

HRESULT DllUnregisterServer() {
  // Keys are deleted children first, because RegDeleteKeyA removes only keys with no subkeys. S_OK
  // is returned whatever the deletes did.
  RegDeleteKeyA(HKEY_CLASSES_ROOT, "CLSID\\{28F3BEEE-5894-4FC4-A35D-803CA466854E}\\InprocServer32");
  RegDeleteKeyA(HKEY_CLASSES_ROOT, "CLSID\\{28F3BEEE-5894-4FC4-A35D-803CA466854E}");
  RegDeleteKeyA(HKEY_CLASSES_ROOT, "KelvraUSBSDK.Interface\\CLSID");
  RegDeleteKeyA(HKEY_CLASSES_ROOT, "KelvraUSBSDK.Interface");
  return S_OK;
}

// Each test starts from an empty registry with the server module listed under kPath with four
// exports. TearDown requires the module fully unloaded before it takes the module out of the
// table.
class ComTest : public ktest::Win32Test {
 protected:
  static constexpr const char* kPath = "C:\\Program Files\\Kestrel\\KvTestServer.dll";
  void SetUp() override {
    ktest::Win32Test::SetUp();
    // Reset so that a registration from an earlier test cannot make the class creatable here.
    ksim::ResetRegistry();
    w32sim::ModuleDefinition module;
    module.path = kPath;
    module.exports = {{"DllGetClassObject", w32sim::Export(&DllGetClassObject)},
                      {"DllCanUnloadNow", w32sim::Export(&DllCanUnloadNow)},
                      {"DllRegisterServer", w32sim::Export(&DllRegisterServer)},
                      {"DllUnregisterServer", w32sim::Export(&DllUnregisterServer)}};
    g_self = w32sim::RegisterModule(module);
  }
  void TearDown() override {
    // Every LoadLibraryA by CallExport or by COM must have been balanced by the end of the test.
    EXPECT_EQ(w32sim::ModuleLoadCount(kPath), 0);
    w32sim::UnregisterModule(kPath);
    ksim::ResetRegistry();
    ktest::Win32Test::TearDown();
  }
  // What regsvr32 does.
  static HRESULT CallExport(const char* name) {
    // Load, call, free: the load count ends where it began, so any later count comes from COM
    // itself.
    HMODULE server = LoadLibraryA(kPath);
    auto entry = reinterpret_cast<HRESULT (*)()>(GetProcAddress(server, name));
    HRESULT hr = entry();
    FreeLibrary(server);
    return hr;
  }
};

TEST_F(ComTest, RegisteredClassIsCreatableUntilUnregistered) {
  ITestValue* value = nullptr;
  // Before CoInitialize on this thread, creation is refused outright.
  EXPECT_EQ(CoCreateInstance(CLSID_TestServer, nullptr, CLSCTX_INPROC_SERVER, IID_ITestValue,
                             reinterpret_cast<LPVOID*>(&value)),
            CO_E_NOTINITIALIZED);
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  // A second CoInitialize answers S_FALSE but still counts, so the test ends with two
  // CoUninitialize calls.
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  // Asking for the multithreaded model on a thread already initialized as single-threaded is
  // refused.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  EXPECT_EQ(CoCreateInstance(CLSID_TestServer, nullptr, CLSCTX_INPROC_SERVER, IID_ITestValue,
                             reinterpret_cast<LPVOID*>(&value)),
            REGDB_E_CLASSNOTREG);

  ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
  ASSERT_EQ(CoCreateInstance(CLSID_TestServer, nullptr, CLSCTX_INPROC_SERVER, IID_ITestValue,
                             reinterpret_cast<LPVOID*>(&value)),
            S_OK);
  EXPECT_EQ(value->Value(), 42);
  // CallExport freed its own load, so the count of one is the load COM made for CoCreateInstance.
  EXPECT_EQ(w32sim::ModuleLoadCount(kPath), 1) << "COM keeps its server loaded";
  IUnknown* unknown = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_TestServer, value, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<LPVOID*>(&unknown)),
            CLASS_E_NOAGGREGATION);
  // The object made for this request fails QueryInterface and is deleted inside CreateInstance,
  // leaving g_objects at one (value only).
  EXPECT_EQ(CoCreateInstance(CLSID_TestServer, nullptr, CLSCTX_INPROC_SERVER, IID_IClassFactory,
                             reinterpret_cast<LPVOID*>(&unknown)),
            E_NOINTERFACE);
  EXPECT_EQ(w32sim::ModuleLoadCount(kPath), 1);
  // g_objects is one here, so DllCanUnloadNow answers S_FALSE and the module stays loaded.
  CoFreeUnusedLibraries();
  EXPECT_EQ(w32sim::ModuleLoadCount(kPath), 1) << "an object is alive";
  value->Release();
  // After the Release, g_objects is zero, DllCanUnloadNow answers S_OK, and the load count drops
  // from 1 to 0.
  CoFreeUnusedLibraries();
  EXPECT_EQ(w32sim::ModuleLoadCount(kPath), 0);

  CLSID byProgId;
  // A ProgID is accepted here as well as braced GUID text, resolved through the key
  // DllRegisterServer wrote.
  EXPECT_EQ(CLSIDFromString(u"KelvraUSBSDK.Interface", &byProgId), S_OK);
  EXPECT_EQ(byProgId, CLSID_TestServer);

  ASSERT_EQ(CallExport("DllUnregisterServer"), S_OK);
  EXPECT_EQ(CoCreateInstance(CLSID_TestServer, nullptr, CLSCTX_INPROC_SERVER, IID_ITestValue,
                             reinterpret_cast<LPVOID*>(&value)),
            REGDB_E_CLASSNOTREG);
  // A registration that points at a module the table does not have.
  ksim::SetRegistryString(
      u"\\Registry\\Machine\\Software\\Classes\\CLSID\\{28F3BEEE-5894-4FC4-A35D-803CA466854E}\\InprocServer32", u"",
      u"C:\\gone\\missing.dll");
  // The registry entry exists but its path is not in the module table, so the error differs from
  // REGDB_E_CLASSNOTREG.
  EXPECT_EQ(CoCreateInstance(CLSID_TestServer, nullptr, CLSCTX_INPROC_SERVER, IID_ITestValue,
                             reinterpret_cast<LPVOID*>(&value)),
            CO_E_DLLNOTFOUND);
  CoUninitialize();
  CoUninitialize();
}

TEST_F(ComTest, GuidTextBothWays) {
  LPOLESTR text = nullptr;
  // The text is allocated by COM and must be freed with CoTaskMemFree.
  ASSERT_EQ(StringFromCLSID(CLSID_TestServer, &text), S_OK);
  EXPECT_EQ(std::u16string(text), u"{28F3BEEE-5894-4FC4-A35D-803CA466854E}");
  CoTaskMemFree(text);
  // 39 = 38 characters of braced GUID text plus the NUL.
  WCHAR buffer[39];
  // The return value counts the NUL, so a 38-character buffer is one short and gets 0.
  EXPECT_EQ(StringFromGUID2(IID_ITestValue, buffer, 39), 39);
  EXPECT_EQ(StringFromGUID2(IID_ITestValue, buffer, 38), 0);
  struct Case {
    const char16_t* text;
    HRESULT result;
  } cases[] = {
      {u"{9c6b4cb0-23f8-49cc-a3ed-45a55000a6d2}", S_OK},  // lower case, as INI files keep it
      {u"{9C6B4CB0-23F8-49CC-A3ED-45A55000A6D2}", S_OK},
      {u"9C6B4CB0-23F8-49CC-A3ED-45A55000A6D2", CO_E_CLASSSTRING},
      {u"{9C6B4CB0-23F8-49CC-A3ED-45A55000A6D}", CO_E_CLASSSTRING},
      {u"{9C6B4CB0-23F8+49CC-A3ED-45A55000A6D2}", CO_E_CLASSSTRING},
      {u"{9C6B4CB0-23F8-49CC-A3ED-45A55000A6DZ}", CO_E_CLASSSTRING},
  };
  for (const Case& c : cases) {
    CLSID parsed;
    EXPECT_EQ(CLSIDFromString(c.text, &parsed), c.result);
    // Only a successful parse is compared, since parsed is left unset on failure.
    if (c.result == S_OK) {
      EXPECT_EQ(parsed, IID_ITestValue);
    }
  }
}

// What a detour library does with ole32's creation entries: the exported
// address leads to the slot, the detour goes in, the old target comes back as
// the trampoline, and every caller of the export now reaches the detour.
std::atomic<int> g_detourCalls{0};
// Holds the target that Swap returned, so the detour can still reach the real creation.
decltype(&CoCreateInstance) g_trampoline = nullptr;
// Counts each call that reaches the detour, then forwards the arguments unchanged through the old
// target.
HRESULT CountingCreate(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* object) {
  ++g_detourCalls;
  return g_trampoline(clsid, outer, context, iid, object);
}

TEST_F(ComTest, CreationEntriesTakeADetourAndCreateSeveralInterfaces) {
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
  HMODULE ole32 = LoadLibraryA("ole32.dll");
  // The exported address leads back to its slot, and the test expects lookup by module and name to
  // find the same slot despite the different case.
  w32sim::EntrySlotBase* slot = w32sim::FindEntry(reinterpret_cast<void*>(GetProcAddress(ole32, "CoCreateInstance")));
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot, w32sim::FindEntry("OLE32.DLL", "CoCreateInstance"));
  EXPECT_NE(w32sim::FindEntry(reinterpret_cast<void*>(GetProcAddress(ole32, "CoCreateInstanceEx"))), nullptr);
  // Not every export has a slot; CoInitialize has none.
  EXPECT_EQ(w32sim::FindEntry(reinterpret_cast<void*>(GetProcAddress(ole32, "CoInitialize"))), nullptr);

  g_detourCalls = 0;
  g_trampoline = reinterpret_cast<decltype(&CoCreateInstance)>(slot->Swap(reinterpret_cast<void*>(&CountingCreate)));
  // The slot can also be found from the detour's address.
  EXPECT_EQ(w32sim::FindEntryRoutedTo(reinterpret_cast<void*>(&CountingCreate)), slot);
  ITestValue* value = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TestServer, nullptr, CLSCTX_INPROC_SERVER, IID_ITestValue,
                             reinterpret_cast<LPVOID*>(&value)),
            S_OK);
  EXPECT_EQ(value->Value(), 42);
  value->Release();
  EXPECT_EQ(g_detourCalls, 1);

  MULTI_QI results[2] = {{&IID_ITestValue, nullptr, S_OK}, {&IID_IClassFactory, nullptr, S_OK}};
  // One interface is given and one refused, so the result is CO_S_NOTALLINTERFACES with each
  // entry's own hr and a null pointer where it failed.
  EXPECT_EQ(CoCreateInstanceEx(CLSID_TestServer, nullptr, CLSCTX_INPROC_SERVER, nullptr, 2, results),
            CO_S_NOTALLINTERFACES);
  ASSERT_EQ(results[0].hr, S_OK);
  EXPECT_EQ(static_cast<ITestValue*>(results[0].pItf)->Value(), 42);
  results[0].pItf->Release();
  EXPECT_EQ(results[1].hr, E_NOINTERFACE);
  EXPECT_EQ(results[1].pItf, nullptr);
  EXPECT_EQ(g_detourCalls, 1) << "the Ex entry does not pass through the other entry";
  MULTI_QI none[1] = {{&IID_IClassFactory, nullptr, S_OK}};
  // When every entry fails, the call returns that failure; with a count of zero it returns
  // E_INVALIDARG.
  EXPECT_EQ(CoCreateInstanceEx(CLSID_TestServer, nullptr, CLSCTX_INPROC_SERVER, nullptr, 1, none), E_NOINTERFACE);
  EXPECT_EQ(CoCreateInstanceEx(CLSID_TestServer, nullptr, CLSCTX_INPROC_SERVER, nullptr, 0, none), E_INVALIDARG);

  // The reset puts each slot back to its implementation, so the next creation bypasses
  // CountingCreate and the count stays at one.
  w32sim::ResetUserMode();  // a new process: no detours
  EXPECT_EQ(slot->Current(), slot->Implementation());
  ASSERT_EQ(CoCreateInstance(CLSID_TestServer, nullptr, CLSCTX_INPROC_SERVER, IID_ITestValue,
                             reinterpret_cast<LPVOID*>(&value)),
            S_OK);
  value->Release();
  EXPECT_EQ(g_detourCalls, 1);
  FreeLibrary(ole32);
  // FreeLibrary balances the LoadLibraryA of ole32. No TestObject is alive, so the server is
  // unloaded and TearDown sees a load count of zero.
  CoFreeUnusedLibraries();
  ASSERT_EQ(CallExport("DllUnregisterServer"), S_OK);
  CoUninitialize();
}

}  // namespace
