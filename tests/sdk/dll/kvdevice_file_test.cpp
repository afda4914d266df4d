// KvDevice loaded from its file: registered as an installer registers it
// (its DllRegisterServer names the path it was loaded from), CoCreateInstance
// then maps the DLL from the path its InprocServer32 value names, and the
// SDK's objects answer from that file. This program has no SDK code of its
// own.
#include <gtest/gtest.h>

#include <objbase.h>
#include <w32sim/modules.h>

#include <string>

#include "sdk/include/kv_interfaces.h"
#include "tests/support/run_program.h"
#include "tests/support/win32_files_fixture.h"
#include "tools/product-modules/kvdevice_module.h"
#include "tools/product-modules/module_file.h"

namespace {

// The class's InprocServer32 key; its default value names the DLL file that CoCreateInstance maps
// for this class.
constexpr char kServerKey[] = "CLSID\\{28F3BEEE-5894-4FC4-A35D-803CA466854E}\\InprocServer32";

// Returns the key's default value, read with a null value name, or an empty string when the key is
// missing or the read fails, so a comparison against a path fails instead of reading a bad buffer.
std::string ServerPath() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, kServerKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  char value[MAX_PATH] = {};
  // One byte is held back from the query, so the zeroed last byte still ends the text when the
  // stored value has no terminator of its own.
  DWORD size = sizeof value - 1, type = 0;
  const LONG result = RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  return result == ERROR_SUCCESS ? std::string(value) : std::string();
}

// Each test gets the module file installed at KVDEVICE_MODULE_PATH and an apartment-threaded COM.
// TearDown undoes COM first, then requires that no copy of KvDevice.dll is left mapped.
class KvDeviceFileTest : public ktest::Win32FilesTest {
 protected:
  void SetUp() override {
    ktest::Win32FilesTest::SetUp();
    // The file must be in place before anything loads it; a failed install stops SetUp here, so
    // the test body never runs.
    ASSERT_TRUE(InstallModuleFile(KVDEVICE_MODULE_PATH, ktest::ProgramBesideTests(KVDEVICE_FILE)));
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  }
  void TearDown() override {
    CoUninitialize();
    // CoUninitialize comes first so that COM releases any server it still holds before the check.
    EXPECT_EQ(GetModuleHandleA("KvDevice.dll"), nullptr) << "COM let the server go";
    ktest::Win32FilesTest::TearDown();
  }
  // What regsvr32 does with the installed file.
  static void RegisterFromTheFile(const char* path) {
    // Loading by full path lets DllRegisterServer name that path. The FreeLibrary at the end is
    // why registering leaves nothing mapped.
    HMODULE sdk = LoadLibraryA(path);
    ASSERT_NE(sdk, nullptr) << "error " << GetLastError();
    auto registerServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(sdk, "DllRegisterServer"));
    ASSERT_NE(registerServer, nullptr);
    EXPECT_EQ(registerServer(), S_OK);
    EXPECT_TRUE(FreeLibrary(sdk));
  }
};

// Before registration the class is unknown. After it, the object is created from the registered
// file, reports that file and its version, and the DLL is unmapped once the last reference goes
// and unused libraries are freed.
TEST_F(KvDeviceFileTest, CoCreateInstanceLoadsTheServerFromItsRegisteredPath) {
  IKvDevice* device = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_KvDevice, nullptr, CLSCTX_INPROC_SERVER, IID_IKvDevice,
                             reinterpret_cast<void**>(&device)),
            REGDB_E_CLASSNOTREG);
  RegisterFromTheFile(KVDEVICE_MODULE_PATH);
  EXPECT_EQ(ServerPath(), KVDEVICE_MODULE_PATH);
  EXPECT_EQ(GetModuleHandleA("KvDevice.dll"), nullptr) << "registering left nothing loaded";

  ASSERT_EQ(CoCreateInstance(CLSID_KvDevice, nullptr, CLSCTX_INPROC_SERVER, IID_IKvDevice,
                             reinterpret_cast<void**>(&device)),
            S_OK);
  EXPECT_NE(GetModuleHandleA("KvDevice.dll"), nullptr);
  char text[MAX_PATH] = {};
  ASSERT_EQ(device->GetModulePath(text), S_OK);
  EXPECT_STREQ(text, KVDEVICE_MODULE_PATH) << "the object runs from the registered file";
  ASSERT_EQ(device->GetVersion(text), S_OK);
  EXPECT_STREQ(text, "3.1.4.15") << "the file's version resource";
  // A count of 0 means this was the last reference, and CoFreeUnusedLibraries can unload the DLL
  // only after that.
  EXPECT_EQ(device->Release(), 0u);
  CoFreeUnusedLibraries();
  EXPECT_EQ(GetModuleHandleA("KvDevice.dll"), nullptr) << "an unused server is freed";
}

// The same file is installed at a second path and registered from there, so creation must follow
// the registry and not the first location.
TEST_F(KvDeviceFileTest, ServerAtAnotherPathIsTheOneCreated) {
  constexpr char kMoved[] = "C:\\Program Files\\Elsewhere\\KvDevice.dll";
  ASSERT_TRUE(InstallModuleFile(kMoved, ktest::ProgramBesideTests(KVDEVICE_FILE)));
  RegisterFromTheFile(kMoved);
  EXPECT_EQ(ServerPath(), kMoved);
  IKvDevice* device = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_KvDevice, nullptr, CLSCTX_INPROC_SERVER, IID_IKvDevice,
                             reinterpret_cast<void**>(&device)),
            S_OK);
  char text[MAX_PATH] = {};
  ASSERT_EQ(device->GetModulePath(text), S_OK);
  EXPECT_STREQ(text, kMoved);
  EXPECT_EQ(device->Release(), 0u);

  // With the file gone, COM reports the missing DLL.
  CoFreeUnusedLibraries();
  // The unused server was freed first, so nothing holds the file from kMoved when it is deleted;
  // creation then fails with CO_E_DLLNOTFOUND and not with an unregistered class.
  ASSERT_TRUE(DeleteFileA(kMoved));
  EXPECT_EQ(CoCreateInstance(CLSID_KvDevice, nullptr, CLSCTX_INPROC_SERVER, IID_IKvDevice,
                             reinterpret_cast<void**>(&device)),
            CO_E_DLLNOTFOUND);
}

}  // namespace
