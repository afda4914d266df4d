// The Reg* functions on the machine's one registry: what the driver writes is
// read from user mode and the other way round, with the size probes, access
// rights and end-of-list answers our programs check.
#include <gtest/gtest.h>

#include <ksim/registry.h>

#include <string>
#include <vector>

#include "tests/support/win32_fixture.h"

namespace {

// Kernel-form path of the key the driver writes. The first test opens it through
// HKEY_LOCAL_MACHINE as "SYSTEM\..." with the GUID in upper case, so that lookup has to match
// names without regard to case.
constexpr char16_t kDriverKey[] =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\{4d36e96c-e325-11ce-bfc1-08002be10318}\\0000";

// Every case runs on the one shared registry, so the fixture resets it on both sides of each test;
// keys and values made by one case never reach the next.
class RegistryTest : public ktest::Win32Test {
 protected:
  void SetUp() override {
    ktest::Win32Test::SetUp();
    // The reset comes after the base fixture is set up, and on teardown before the base is torn
    // down, so it always runs while the simulated machine exists.
    ksim::ResetRegistry();
  }
  void TearDown() override {
    ksim::ResetRegistry();
    ktest::Win32Test::TearDown();
  }
};

// What a driver does: create its key and set a value through the Zw calls.
void DriverWrites(const char16_t* keyPath, const char16_t* name, ULONG type, const void* data, ULONG size) {
  // The key is created first because ZwOpenKey below only opens a key that already exists. An
  // ASSERT failing here returns only from this helper, not from the calling test.
  ASSERT_TRUE(ksim::CreateRegistryKey(keyPath));
  UNICODE_STRING path, valueName;
  RtlInitUnicodeString(&path, keyPath);
  RtlInitUnicodeString(&valueName, name);
  OBJECT_ATTRIBUTES attributes;
  // OBJ_CASE_INSENSITIVE lets the path match however its parts are cased. OBJ_KERNEL_HANDLE makes
  // the handle a kernel one, as a driver's would be.
  InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE key = nullptr;
  // KEY_SET_VALUE is the only right ZwSetValueKey needs.
  ASSERT_EQ(ZwOpenKey(&key, KEY_SET_VALUE, &attributes), STATUS_SUCCESS);
  // `size` is stored as given. For the version string it includes the terminator.
  EXPECT_EQ(ZwSetValueKey(key, &valueName, 0, type, const_cast<void*>(data), size), STATUS_SUCCESS);
  ZwClose(key);
}

TEST_F(RegistryTest, UserModeReadsWhatTheDriverWrote) {
  const char16_t version[] = u"1.0.4.12";
  // sizeof version is 9 UTF-16 units of 2 bytes: 18 bytes, terminator included.
  DriverWrites(kDriverKey, u"DriverVersion", REG_SZ, version, sizeof version);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                          "SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E96C-E325-11CE-BFC1-08002BE10318}\\0000",
                          0, KEY_READ, &key),
            ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  // With a null data pointer the call only reports type and size. The ANSI size is 9: eight
  // characters plus the terminator, converted from the 18 UTF-16 bytes.
  ASSERT_EQ(RegQueryValueExA(key, "DriverVersion", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(size, 9u);
  char text[16];
  // A 4-byte buffer is too small. The call answers ERROR_MORE_DATA and still writes the needed 9
  // bytes into `small`.
  DWORD small = 4;
  EXPECT_EQ(RegQueryValueExA(key, "DriverVersion", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &small),
            ERROR_MORE_DATA);
  EXPECT_EQ(small, 9u);
  size = sizeof text;
  // The name is in lower case here: value names match without regard to case.
  ASSERT_EQ(RegQueryValueExA(key, "driverversion", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(text, "1.0.4.12");
  EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  // Opened for reading only: writes are refused as on Windows.
  DWORD one = 1;
  // The handle was opened with KEY_READ alone, so setting a value must fail with
  // ERROR_ACCESS_DENIED.
  EXPECT_EQ(RegSetValueExA(key, "X", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // Closing the same handle a second time is refused with ERROR_INVALID_HANDLE rather than
  // succeeding.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\NoSuchKey", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, DriverSeesWhatUserModeWrote) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  // The fixture reset the registry, so the key cannot exist yet and the disposition must be
  // REG_CREATED_NEW_KEY. KEY_WOW64_64KEY is accepted next to KEY_ALL_ACCESS.
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\Multimedia\\Sound Mapper", 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  // The Sound Mapper's strings are written without their terminator.
  const char playback[] = "Kestrel";
  // A size of 7 leaves out the terminator. The value is kept as it was given, without one being
  // added.
  ASSERT_EQ(RegSetValueExA(key, "Playback", 0, REG_SZ, reinterpret_cast<const BYTE*>(playback), 7), ERROR_SUCCESS);
  DWORD preferred = 1;
  ASSERT_EQ(RegSetValueExA(key, "PreferredOnly", 0, REG_DWORD, reinterpret_cast<BYTE*>(&preferred), 4),
            ERROR_SUCCESS);
  RegCloseKey(key);

  std::u16string hive;
  // Keeps the last subkey name under \Registry\User. HKEY_CURRENT_USER's key is expected to be one
  // of these hives, so at least one must exist.
  for (const std::u16string& sid : ksim::RegistrySubkeyNames(u"\\Registry\\User")) hive = sid;
  ASSERT_FALSE(hive.empty());
  std::u16string path = u"\\Registry\\User\\" + hive + u"\\Software\\Microsoft\\Multimedia\\Sound Mapper";
  auto stored = ksim::GetRegistryValue(path, u"Playback");
  ASSERT_TRUE(stored.has_value());
  // Seven characters stored as UTF-16 are 14 bytes. With a terminator the size would be 16.
  EXPECT_EQ(stored->data.size(), 14u) << "seven characters, no terminator";
  EXPECT_EQ(ksim::GetRegistryDword(path, u"PreferredOnly"), 1u);

  // The same path with a trailing backslash opens the existing key instead of making a new one.
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\Multimedia\\Sound Mapper\\", 0, nullptr, 0,
                            KEY_READ, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  RegCloseKey(key);
}

TEST_F(RegistryTest, EnumerationEndsWithNoMoreItemsAndRecursiveDeleteWorks) {
  // Keys under Machine\Software\Classes are the ones HKEY_CLASSES_ROOT shows. The parent key must
  // exist once these children are made, since it is opened and given values below.
  ksim::CreateRegistryKey(u"\\Registry\\Machine\\Software\\Classes\\KelvraUSBSDK.Interface\\CLSID");
  ksim::CreateRegistryKey(u"\\Registry\\Machine\\Software\\Classes\\KelvraUSBSDK.Interface\\CurVer");
  // An empty value name sets the key's default value.
  ksim::SetRegistryString(u"\\Registry\\Machine\\Software\\Classes\\KelvraUSBSDK.Interface", u"", u"Kelvra SDK");
  ksim::SetRegistryDword(u"\\Registry\\Machine\\Software\\Classes\\KelvraUSBSDK.Interface", u"Flags", 3);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "KelvraUSBSDK.Interface", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  DWORD subKeys = 0, values = 0, longest = 0;
  ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, &longest, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 2u);
  EXPECT_EQ(values, 2u);
  // The longest subkey name is counted in characters without a terminator: "CurVer" is 6, "CLSID"
  // is 5.
  EXPECT_EQ(longest, 6u);
  std::vector<std::string> names;
  char name[64];
  for (DWORD i = 0;; ++i) {
    // `size` is reset on every pass because each call overwrites it with the length of the name it
    // returned.
    DWORD size = sizeof name;
    LONG result = RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (result == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(result, ERROR_SUCCESS);
    // On success the returned size is the name's length without its terminator.
    EXPECT_EQ(size, std::string(name).size());
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"CLSID", "CurVer"}));
  DWORD size = 3;
  // A buffer of 3 characters cannot hold "CLSID", so the call answers ERROR_MORE_DATA.
  EXPECT_EQ(RegEnumKeyExA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  DWORD type = 0, dataSize = sizeof name, nameSize = sizeof name;
  BYTE data[64];
  ASSERT_EQ(RegEnumValueA(key, 0, name, &nameSize, nullptr, &type, data, &dataSize), ERROR_SUCCESS);
  EXPECT_STREQ(name, "");
  EXPECT_STREQ(reinterpret_cast<char*>(data), "Kelvra SDK");
  nameSize = sizeof name;
  // The key holds two values, so index 2 is past the end.
  EXPECT_EQ(RegEnumValueA(key, 2, name, &nameSize, nullptr, &type, data, &dataSize), ERROR_NO_MORE_ITEMS);
  // A key with subkeys cannot go; the SDK's unregistration deletes index 0 until none is left.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "KelvraUSBSDK.Interface"), ERROR_ACCESS_DENIED);
  // Index 0 is deleted on each pass because deleting a subkey moves the rest down. Enumerating a
  // higher index would skip keys. The loop ends on any result other than success,
  // ERROR_NO_MORE_ITEMS included.
  for (;;) {
    size = sizeof name;
    if (RegEnumKeyExA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    ASSERT_EQ(RegDeleteKeyA(key, name), ERROR_SUCCESS);
  }
  EXPECT_EQ(RegDeleteValueA(key, "Flags"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(key, "Flags"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
  // With its subkeys gone the key can be deleted, even though its default value is still set.
  // Values do not block deletion.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "KelvraUSBSDK.Interface"), ERROR_SUCCESS);
  EXPECT_FALSE(ksim::RegistryKeyExists(u"\\Registry\\Machine\\Software\\Classes\\KelvraUSBSDK.Interface"));
}

}  // namespace
