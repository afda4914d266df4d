// Self-registration: the class, its ProgIDs and the library path under
// HKEY_CLASSES_ROOT; unregistration deletes the three trees whole.
#include <cstring>
#include <string>

#include "sdk/include/kv_interfaces.h"
#include "sdk/core/server_module.h"

namespace kvsdk {
namespace {

// Builds the class's registry entries from the CLSID's text form and the library's path: the CLSID
// key with its server path and ProgIDs, and the two ProgID keys pointing back at the class. Every
// entry is attempted even after a failure, and the first error becomes the result. Unregistration
// removes the three trees depth-first and treats a tree that is already missing as removed.
constexpr char kClassName[] = "KelvraUSBSDK";
constexpr char kProgId[] = "KelvraUSBSDK.Interface.1";
constexpr char kIndependentProgId[] = "KelvraUSBSDK.Interface";
constexpr DWORD kModulePathChars = 512;
constexpr DWORD kSubkeyNameChars = 256;

// Creates the key if it is absent and sets its default value; the length passed counts the
// terminator.
LONG WriteDefault(const std::string& key, const char* value) {
  HKEY handle = nullptr;
  LONG result = RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                nullptr, &handle, nullptr);
  if (result != ERROR_SUCCESS) return result;
  result = RegSetValueExA(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                          static_cast<DWORD>(std::strlen(value) + 1));
  RegCloseKey(handle);
  return result;
}

std::string ClassIdText() {
  LPOLESTR wide = nullptr;
  if (FAILED(StringFromCLSID(CLSID_KvDevice, &wide))) return {};
  std::string text;
  // Narrowing each UTF-16 unit by a cast keeps the braces, hex digits and hyphens of a CLSID
  // string intact.
  for (const WCHAR* c = wide; *c != 0; ++c) text += static_cast<char>(*c);
  CoTaskMemFree(wide);
  return text;
}

LONG DeleteTree(HKEY parent, const std::string& name) {
  HKEY key = nullptr;
  LONG result = RegOpenKeyExA(parent, name.c_str(), 0, KEY_ALL_ACCESS, &key);
  if (result != ERROR_SUCCESS) return result;
  for (;;) {
    char subkey[kSubkeyNameChars + 1] = {};
    DWORD length = kSubkeyNameChars + 1;
    // Index 0 is always enumerated because deleting a subkey moves the next one into its place;
    // the loop ends when none are left.
    result = RegEnumKeyExA(key, 0, subkey, &length, nullptr, nullptr, nullptr, nullptr);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result == ERROR_SUCCESS) result = DeleteTree(key, subkey);
    if (result != ERROR_SUCCESS) {
      RegCloseKey(key);
      return result;
    }
  }
  RegCloseKey(key);
  // The key is deleted only after all its subkeys, since RegDeleteKeyA does not remove a key that
  // still has subkeys.
  return RegDeleteKeyA(parent, name.c_str());
}

}  // namespace

HRESULT RegisterServer() {
  char path[kModulePathChars + 1] = {};
  // The buffer is one byte larger than the size passed and starts zeroed, so the path always ends
  // in a zero.
  if (ModuleHandle() == nullptr || GetModuleFileNameA(ModuleHandle(), path, kModulePathChars) == 0) {
    // A null module handle sets no error code, so ERROR_MOD_NOT_FOUND is reported in that case.
    return HRESULT_FROM_WIN32(GetLastError() != 0 ? GetLastError() : ERROR_MOD_NOT_FOUND);
  }
  const std::string clsid = ClassIdText();
  if (clsid.empty()) return E_FAIL;
  const std::string classKey = "CLSID\\" + clsid;
  const std::string independent = kIndependentProgId, versioned = kProgId;
  const struct {
    std::string key;
    const char* value;
  } entries[] = {
      {classKey, kClassName},
      {classKey + "\\InprocServer32", path},
      {classKey + "\\ProgID", kProgId},
      {classKey + "\\VersionIndependentProgID", kIndependentProgId},
      {independent, kClassName},
      {independent + "\\CLSID", clsid.c_str()},
      {independent + "\\CurVer", kProgId},
      {versioned, kClassName},
      {versioned + "\\CLSID", clsid.c_str()},
  };
  // A key that could not be written is reported, not passed off as registered.
  LONG first = ERROR_SUCCESS;
  for (const auto& entry : entries) {
    const LONG result = WriteDefault(entry.key, entry.value);
    if (first == ERROR_SUCCESS) first = result;
  }
  return first == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(first));
}

HRESULT UnregisterServer() {
  const std::string clsid = ClassIdText();
  if (clsid.empty()) return E_FAIL;
  LONG first = ERROR_SUCCESS;
  for (const std::string& tree : {"CLSID\\" + clsid, std::string(kIndependentProgId), std::string(kProgId)}) {
    LONG result = DeleteTree(HKEY_CLASSES_ROOT, tree);
    // A tree already gone is removed: unregistering twice, or after a partial removal, succeeds.
    if (result == ERROR_FILE_NOT_FOUND) result = ERROR_SUCCESS;
    if (first == ERROR_SUCCESS) first = result;
  }
  return first == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(first));
}

}  // namespace kvsdk
