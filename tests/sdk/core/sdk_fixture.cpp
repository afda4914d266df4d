// The SDK test fixture.
#include "tests/sdk/core/sdk_fixture.h"

#include <gtest/gtest.h>
#include <ksim/registry.h>
#include <w32sim/modules.h>

#include <cstring>


namespace sdktest {

// Each call loads and frees the library once, so the module count stays balanced for the check in
// TearDown; it returns E_FAIL when the library or the export is absent.
HRESULT CallExport(const char* name) {
  HMODULE library = LoadLibraryA(kLibraryPath);
  if (library == nullptr) return E_FAIL;
  auto entry = reinterpret_cast<HRESULT (*)()>(GetProcAddress(library, name));
  const HRESULT hr = entry != nullptr ? entry() : E_FAIL;
  FreeLibrary(library);
  return hr;
}

void SdkTest::SetUp() {
  UserTest::SetUp();
  std::string error;
  // BeforePlug runs between boot and plug, so a derived fixture's step sees a booted machine
  // before the driver starts.
  ASSERT_TRUE(machine_.Boot(&error)) << error;
  BeforePlug();
  ASSERT_TRUE(machine_.PlugAndStart(Family(), &error)) << error;
  // The module is registered before DllRegisterServer runs, so its CLSID resolves to the machine's
  // library.
  RegisterKvDeviceModule();
  ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  // The first topology interface, found without the SDK.
  DevicePathRecord* paths[4] = {};
  char ids[4][kvsdk::kInstanceIdBytes];
  int count = 0;
  // Up to four interfaces are enumerated, but only the first record is kept; every returned path
  // is freed with LocalFree.
  ASSERT_TRUE(kvsdk::EnumerateCategoryDevices(KV_CATEGORY_DEVCTRL, paths, ids, 4, &count, false));
  // paths[0]->size bytes are copied, so pathRecord_ holds the whole variable-length record.
  pathRecord_.assign(reinterpret_cast<unsigned char*>(paths[0]),
                     reinterpret_cast<unsigned char*>(paths[0]) + paths[0]->size);
  for (int i = 0; i < count; ++i) LocalFree(paths[i]);
}

void SdkTest::TearDown() {
  // Unused libraries are freed before uninitialising, so the SDK is unloaded by the time the load
  // count must read 0.
  CoFreeUnusedLibraries();
  CoUninitialize();
  CallExport("DllUnregisterServer");
  EXPECT_EQ(w32sim::ModuleLoadCount(kLibraryPath), 0) << "the SDK is still loaded";
  UnregisterKvDeviceModule();
  // The machine is switched back to in-process mode before it shuts down.
  w32sim::UseInProcessMachine();
  machine_.Shutdown();
  UserTest::TearDown();
}

IKvDevice* SdkTest::CreateDevice() {
  IKvDevice* device = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_KvDevice, nullptr, CLSCTX_INPROC_SERVER, IID_IKvDevice,
                             reinterpret_cast<void**>(&device)),
            S_OK);
  return device;
}

IKvDeviceCategory* SdkTest::DevCtrlCategory(IKvDevice* device) {
  IKvDeviceCategory* category = nullptr;
  EXPECT_EQ(device->QueryInterface(KV_CATEGORY_DEVCTRL, reinterpret_cast<void**>(&category)), S_OK);
  return category;
}

IKvDeviceInstance* SdkTest::FirstInstance(IKvDeviceCategory* category) {
  IUnknown* unknown = nullptr;
  EXPECT_EQ(category->GetInstance(0, &unknown), S_OK);
  return static_cast<IKvDeviceInstance*>(unknown);
}

IKvAudio* SdkTest::AudioOf(IKvDeviceInstance* instance) {
  IKvAudio* audio = nullptr;
  EXPECT_EQ(instance->QueryInterface(IID_IKvAudio, reinterpret_cast<void**>(&audio)), S_OK);
  return audio;
}

kvsdk::PropertyAddress SdkTest::Address() {
  return {KV_CATEGORY_DEVCTRL, reinterpret_cast<const DevicePathRecord*>(pathRecord_.data())};
}

long long SdkTest::NamedValue(const char* name) {
  DWORD value = 0;
  // A failed read gives -1, which is below any value a DWORD can hold.
  return kvsdk::GetSetNamedValue(Address(), false, name, &value) ? static_cast<long long>(value) : -1;
}

std::vector<HWND> SdkTest::ClientWindows() {
  std::vector<HWND> windows;
  // A count of -1, from a failed read, runs the loop zero times and gives an empty list.
  const long long count = NamedValue("InstCount");
  for (long long i = 0; i < count; ++i) {
    const long long value = NamedValue(("Inst" + std::to_string(i)).c_str());
    // Each window handle is kept by the driver as an integer and cast back to an HWND here.
    windows.push_back(reinterpret_cast<HWND>(static_cast<intptr_t>(value)));
  }
  return windows;
}

}  // namespace sdktest
