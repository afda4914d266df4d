// The library as a COM server: its class factory, the server lock that
// DllCanUnloadNow reports, the registry tree its registration writes and
// removes (reporting failures), and what the device object hands out.
#include <gtest/gtest.h>
#include <ksim/usb_descriptors.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sdk/core/kv_device_category.h"
#include "sdk/core/server_module.h"
#include "tests/app/players/second_device.h"
#include "tests/sdk/core/sdk_fixture.h"

namespace {

constexpr char kClassKey[] = "CLSID\\{28F3BEEE-5894-4FC4-A35D-803CA466854E}";

// Every key below a classes-root key with its default value.
void DumpTree(const std::string& key, std::map<std::string, std::string>* out) {
  HKEY handle = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return;
  char value[600] = {};
  DWORD size = sizeof value, type = 0;
  if (RegQueryValueExA(handle, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS) {
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ)) << key;
    EXPECT_EQ(value[size - 1], '\0') << key << ": stored with its terminator";
    (*out)[key] = value;
  } else {
    (*out)[key] = "(no value)";
  }
  for (DWORD i = 0;; ++i) {
    char name[260];
    DWORD length = sizeof name;
    if (RegEnumKeyExA(handle, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    DumpTree(key + "\\" + name, out);
  }
  RegCloseKey(handle);
}

std::map<std::string, std::string> ServerTree() {
  std::map<std::string, std::string> tree;
  for (const char* root : {kClassKey, "KelvraUSBSDK.Interface", "KelvraUSBSDK.Interface.1"}) DumpTree(root, &tree);
  return tree;
}

class ComServerTest : public sdktest::SdkTest {
 protected:
  // The instances family B's row 4 finds on the machine as it is now.
  int Row4InstanceCount() {
    IKvDevice* device = CreateDevice();
    const GUID row4 = {0xB85D014D, 0xE3EF, 0x40AD, {0x91, 0x89, 0xEB, 0xB7, 0x0F, 0xFD, 0x19, 0xF3}};
    IKvDeviceCategory* category = nullptr;
    int count = -1;
    if (device->QueryInterface(row4, reinterpret_cast<void**>(&category)) == S_OK) {
      EXPECT_EQ(category->GetInstanceCount(&count), S_OK);
      category->Release();
    }
    device->Release();
    return count;
  }
};

TEST_F(ComServerTest, RegistrationWritesTheTreeAndUnregistrationRemovesItWhole) {
  const std::string id = "{28F3BEEE-5894-4FC4-A35D-803CA466854E}";
  const std::map<std::string, std::string> expected = {
      {kClassKey, "KelvraUSBSDK"},
      {std::string(kClassKey) + "\\InprocServer32", sdktest::kLibraryPath},
      {std::string(kClassKey) + "\\ProgID", "KelvraUSBSDK.Interface.1"},
      {std::string(kClassKey) + "\\VersionIndependentProgID", "KelvraUSBSDK.Interface"},
      {"KelvraUSBSDK.Interface", "KelvraUSBSDK"},
      {"KelvraUSBSDK.Interface\\CLSID", id},
      {"KelvraUSBSDK.Interface\\CurVer", "KelvraUSBSDK.Interface.1"},
      {"KelvraUSBSDK.Interface.1", "KelvraUSBSDK"},
      {"KelvraUSBSDK.Interface.1\\CLSID", id},
  };
  EXPECT_EQ(ServerTree(), expected);
  // Keys other software added below go with the tree.
  HKEY extra = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "KelvraUSBSDK.Interface\\CLSID\\Added\\Deeper", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &extra, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(extra);
  EXPECT_EQ(sdktest::CallExport("DllUnregisterServer"), S_OK);
  EXPECT_TRUE(ServerTree().empty());
  // Nothing left to remove: already unregistered is unregistered.
  EXPECT_EQ(sdktest::CallExport("DllUnregisterServer"), S_OK);
  // One tree left of three (another uninstaller took the rest): it goes, and that is success.
  EXPECT_EQ(sdktest::CallExport("DllRegisterServer"), S_OK);
  for (const char* key : {"KelvraUSBSDK.Interface\\CLSID", "KelvraUSBSDK.Interface\\CurVer", "KelvraUSBSDK.Interface",
                          "KelvraUSBSDK.Interface.1\\CLSID", "KelvraUSBSDK.Interface.1"}) {
    ASSERT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, key), ERROR_SUCCESS) << key;
  }
  EXPECT_EQ(sdktest::CallExport("DllUnregisterServer"), S_OK);
  EXPECT_TRUE(ServerTree().empty());
  // Called while the library is not loaded, its path cannot be had: reported, nothing written.
  EXPECT_EQ(DllRegisterServer(), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
  EXPECT_TRUE(ServerTree().empty());
  EXPECT_EQ(sdktest::CallExport("DllRegisterServer"), S_OK);
  EXPECT_EQ(ServerTree(), expected);
}

TEST_F(ComServerTest, FactoryAndLockCount) {
  HMODULE library = LoadLibraryA(sdktest::kLibraryPath);
  auto getClassObject = reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, LPVOID*)>(
      GetProcAddress(library, "DllGetClassObject"));
  auto canUnloadNow = reinterpret_cast<HRESULT (*)()>(GetProcAddress(library, "DllCanUnloadNow"));
  ASSERT_NE(getClassObject, nullptr);
  IClassFactory* factory = nullptr;
  EXPECT_EQ(getClassObject(IID_IKvDevice, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(factory, nullptr);
  EXPECT_EQ(canUnloadNow(), S_OK);
  ASSERT_EQ(getClassObject(CLSID_KvDevice, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(canUnloadNow(), S_FALSE);
  IUnknown* unknown = nullptr;
  EXPECT_EQ(factory->QueryInterface(IID_IKvDevice, reinterpret_cast<void**>(&unknown)), E_NOINTERFACE);
  EXPECT_EQ(unknown, nullptr);
  EXPECT_EQ(factory->CreateInstance(factory, IID_IKvDevice, reinterpret_cast<void**>(&unknown)),
            CLASS_E_NOAGGREGATION);
  IKvDevice* device = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IKvDevice, reinterpret_cast<void**>(&device)), S_OK);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(factory->Release(), 0u);
  EXPECT_EQ(canUnloadNow(), S_FALSE) << "one lock left";
  // The last lock through a new factory.
  ASSERT_EQ(getClassObject(CLSID_KvDevice, IID_IUnknown, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory->Release();
  EXPECT_EQ(canUnloadNow(), S_OK) << "a living device object does not hold the server";
  device->Release();
  FreeLibrary(library);
}

TEST_F(ComServerTest, DeviceObjectHandsOutOneCategoryPerFamily) {
  IKvDevice* device = CreateDevice();
  IKvDeviceCategory* first = DevCtrlCategory(device);
  IKvDeviceCategory* again = DevCtrlCategory(device);
  EXPECT_EQ(first, again) << "cached while held";
  again->Release();
  IUnknown* unknown = nullptr;
  const GUID unknownId = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  EXPECT_EQ(device->QueryInterface(unknownId, reinterpret_cast<void**>(&unknown)), E_FAIL);
  EXPECT_EQ(unknown, nullptr);
  // The shared family GUID resolves to family A's row 2.
  const GUID c951 = {0xC951AFBC, 0x95D1, 0x43BD, {0x83, 0x36, 0x96, 0x31, 0x66, 0x62, 0x47, 0x19}};
  IKvDeviceCategory* shared = nullptr;
  ASSERT_EQ(device->QueryInterface(c951, reinterpret_cast<void**>(&shared)), S_OK);
  EXPECT_EQ(static_cast<kvsdk::CKvDeviceCategory*>(shared)->Code(), 102);
  // Families with no device of theirs on the machine.
  const struct {
    GUID guid;
    const char* what;
  } empty[] = {
      {c951, "family A row 2"},
      {{0x695BB157, 0x938F, 0x4DF0, {0xB0, 0xC3, 0xF0, 0x98, 0x92, 0xE8, 0x5F, 0x12}}, "PCI code 0"},
      {{0xDFC7505B, 0x9F5E, 0x4FB3, {0x82, 0xCE, 0xE8, 0x37, 0x2E, 0x25, 0x6E, 0x7D}}, "family B row 3"},
      {KV_CATEGORY_AIRLUME, "wireless code 0"},
  };
  for (const auto& family : empty) {
    IKvDeviceCategory* category = nullptr;
    ASSERT_EQ(device->QueryInterface(family.guid, reinterpret_cast<void**>(&category)), S_OK) << family.what;
    int count = -1;
    EXPECT_EQ(category->GetInstanceCount(&count), S_OK);
    EXPECT_EQ(count, 0) << family.what;
    EXPECT_EQ(category->GetInstance(0, &unknown), E_FAIL) << family.what;
    category->Release();
  }
  shared->Release();
  // Family B row 4 probes the driver's set first: another vendor's device
  // that answers it is kept; row 1 probes a set the driver does not serve.
  const GUID row4 = {0xB85D014D, 0xE3EF, 0x40AD, {0x91, 0x89, 0xEB, 0xB7, 0x0F, 0xFD, 0x19, 0xF3}};
  const GUID row1 = {0xB745305A, 0xBD1E, 0x4084, {0xB7, 0xC4, 0xF6, 0x7B, 0x93, 0x15, 0x5B, 0xA7}};
  for (const auto& [guid, expectedCount] : {std::pair{row4, 1}, std::pair{row1, 0}}) {
    IKvDeviceCategory* category = nullptr;
    ASSERT_EQ(device->QueryInterface(guid, reinterpret_cast<void**>(&category)), S_OK);
    int found = -1;
    category->GetInstanceCount(&found);
    EXPECT_EQ(found, expectedCount);
    category->Release();
  }
  int count = 0;
  EXPECT_EQ(first->GetInstanceCount(&count), S_OK);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(first->GetInstance(1, &unknown), E_FAIL);
  EXPECT_EQ(first->GetInstance(-1, &unknown), E_FAIL);
  IUnknown* a = nullptr;
  IUnknown* b = nullptr;
  ASSERT_EQ(first->GetInstance(0, &a), S_OK);
  ASSERT_EQ(first->GetInstance(0, &b), S_OK);
  EXPECT_EQ(a, b) << "one instance per device";
  a->Release();
  b->Release();
  first->Release();
  device->Release();
}

TEST(InstanceIdParsing, OnlyTheUsbFormIsRead) {
  struct Case {
    const char* id;
    bool parsed;
    WORD vid, pid;
  };
  const Case cases[] = {
      {"USB\\VID_7A11&PID_3071&REV_0100\\0000", true, 0x7A11, 0x3071},
      {"usb\\vid_3a5f&pid_00ff\\5&1", true, 0x3A5F, 0x00FF},
      {"USB\\VID_7A11&PID_307", false, 0, 0},
      {"USB\\VID_7A11", false, 0, 0},
      {"USB\\VID_7G11&PID_3071", false, 0, 0},
      {"HDAUDIO\\FUNC_01&VEN_10EC", false, 0, 0},
      {"", false, 0, 0},
      {nullptr, false, 0, 0},
  };
  for (const Case& c : cases) {
    WORD vid = 0, pid = 0;
    EXPECT_EQ(kvsdk::ParseUsbInstanceId(c.id, &vid, &pid), c.parsed) << (c.id ? c.id : "null");
    if (c.parsed) {
      EXPECT_EQ(vid, c.vid);
      EXPECT_EQ(pid, c.pid);
    }
  }
}

// A device is found by its topology interface however many other audio
// devices list theirs first: 16 of the maker's devices whose product row 4
// does not take, then a second device of another vendor, which row 4 keeps.
TEST_F(ComServerTest, AUsbDeviceListedAfterSixteenOthersIsFound) {
  std::vector<std::unique_ptr<playertest::SecondDevice>> others;
  ksim::usb::DeviceProfile maker = kestrel::sim::FindFamily("r307")->profile();
  maker.device = ksim::usb::DeviceDescriptor(0x3A5F, 0x4C17, 0x0100, false);
  for (int i = 0; i < 17; ++i) {
    others.push_back(std::make_unique<playertest::SecondDevice>());
    others.back()->PlugAndStart(machine_.AdapterDevice()->DriverObject,
                                i < 16 ? maker : kestrel::sim::FindFamily("r307")->profile());
  }
  EXPECT_EQ(Row4InstanceCount(), 2) << "the fixture's device and the last one plugged";
  for (auto& other : others) other->Remove();
}

// The candidates are not cut at any count: 64 other USB audio devices (of
// another vendor, with no driver) list before the one row 4 keeps.
TEST_F(ComServerTest, AUsbDeviceListedAfterSixtyFourOthersIsFound) {
  ksim::usb::Bus bus;
  ksim::usb::DeviceProfile other = kestrel::sim::FindFamily("r307")->profile();
  for (WORD i = 0; i < 64; ++i) {
    other.device = ksim::usb::DeviceDescriptor(0x2B17, static_cast<WORD>(0x5000 + i), 0x0100, false);
    ASSERT_NE(bus.Plug(std::make_shared<ksim::usb::SimDevice>(other)), nullptr);
  }
  playertest::SecondDevice last;
  last.PlugAndStart(machine_.AdapterDevice()->DriverObject, kestrel::sim::FindFamily("r307")->profile());
  EXPECT_EQ(Row4InstanceCount(), 2) << "the fixture's device and the last one plugged";
  last.Remove();
}

}  // namespace
