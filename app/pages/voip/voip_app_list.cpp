// The VoIP application list in the registry, and the short name of a program.
#include "app/pages/voip/voip_app_list.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/device/driver_instance2.h"
#include "app/device/dsp_func_sdk.h"
#include "app/shell/common/kv_log.h"

namespace {

constexpr char kVoiceExRoot[] = "Software\\DurerUZ\\VoiceEX\\";
constexpr char kValueBase[] = "VOIPList";
constexpr DWORD kMaxChars = 16383;

DWORD ValueCount(HKEY key) {
  DWORD values = 0;
  if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                       nullptr) != ERROR_SUCCESS) {
    return 0;
  }
  return values;
}

BOOL WriteValue(HKEY key, int n, const CString& path) {
  CString name;
  name.Format("%s%d", kValueBase, n);
  const DWORD bytes = static_cast<DWORD>(path.GetLength()) + 1;
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(static_cast<LPCSTR>(path)), bytes) ==
         ERROR_SUCCESS;
}

}  // namespace

CString GetVoiceExKeyPath() {
  CString id;
  if (!CDSPFuncSDK::GetHardwareId(id) || id.IsEmpty()) return CString();
  CString path;
  path.Format("%s%s", kVoiceExRoot, static_cast<LPCSTR>(id));
  return path;
}

void LoadVoipAppList(CStringArray& paths) {
  const CString keyPath = GetVoiceExKeyPath();
  if (keyPath.IsEmpty()) return;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  const DWORD count = ValueCount(key);
  KvLogLine("Registry Number of values: %d\n", static_cast<int>(count));
  std::vector<char> name(kMaxChars + 1), data(kMaxChars + 1);
  for (DWORD i = 0; i < count; ++i) {
    DWORD nameLength = kMaxChars + 1;
    DWORD dataLength = kMaxChars + 1;
    DWORD type = 0;
    if (RegEnumValueA(key, i, name.data(), &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                      &dataLength) != ERROR_SUCCESS) {
      continue;
    }
    if (std::strstr(name.data(), kValueBase) == nullptr) continue;
    data[dataLength < kMaxChars ? dataLength : kMaxChars] = '\0';
    paths.Add(data.data());
  }
  RegCloseKey(key);
}

BOOL SetVoipAppListValue(int n, const CString& path) {
  const CString keyPath = GetVoiceExKeyPath();
  if (keyPath.IsEmpty()) return FALSE;
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, keyPath, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr,
                      &key, nullptr) != ERROR_SUCCESS) {
    return FALSE;
  }
  const BOOL ok = WriteValue(key, n, path);
  RegCloseKey(key);
  return ok;
}

int FirstFreeVoipListNumber() {
  std::vector<bool> taken;
  const CString keyPath = GetVoiceExKeyPath();
  HKEY key = nullptr;
  if (!keyPath.IsEmpty() && RegOpenKeyExA(HKEY_CURRENT_USER, keyPath, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    const DWORD count = ValueCount(key);
    const size_t base = std::strlen(kValueBase);
    std::vector<char> name(kMaxChars + 1);
    for (DWORD i = 0; i < count; ++i) {
      DWORD nameLength = kMaxChars + 1;
      if (RegEnumValueA(key, i, name.data(), &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) continue;
      // Value names ignore case: "voiplist2" is VOIPList2.
      if (nameLength <= base || CString(name.data(), static_cast<int>(base)).CompareNoCase(kValueBase) != 0) continue;
      const char* digits = name.data() + base;
      if (std::strspn(digits, "0123456789") != std::strlen(digits) || std::strlen(digits) > 6) continue;
      const size_t n = static_cast<size_t>(std::atoi(digits));
      if (n >= taken.size()) taken.resize(n + 1, false);
      taken[n] = true;
    }
    RegCloseKey(key);
  }
  int n = 1;
  while (static_cast<size_t>(n) < taken.size() && taken[static_cast<size_t>(n)]) ++n;
  return n;
}

void SaveVoipAppList(const CStringArray* paths) {
  if (paths == nullptr) return;
  const CString keyPath = GetVoiceExKeyPath();
  if (keyPath.IsEmpty()) return;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, keyPath, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  DWORD count = ValueCount(key);
  KvLogLine("Registry Number of values: %d\n", static_cast<int>(count));
  std::vector<char> name(kMaxChars + 1);
  for (DWORD i = 0; i < count; ++i) {
    DWORD nameLength = kMaxChars + 1;
    if (RegEnumValueA(key, i, name.data(), &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) continue;
    if (std::strstr(name.data(), kValueBase) == nullptr) continue;
    // The next value moves into this index: look at it next.
    if (RegDeleteValueA(key, name.data()) == ERROR_SUCCESS) --count, --i;
  }
  for (INT_PTR i = 0; i < paths->GetSize(); ++i) WriteValue(key, static_cast<int>(i) + 1, paths->GetAt(i));
  RegCloseKey(key);
}

BOOL DeleteVoipAppListKey() {
  if (CDriverInstance2::GetInstance()->Open() == nullptr) return FALSE;
  CString id;
  // An empty name would delete the parent itself.
  if (!CDSPFuncSDK::GetHardwareId(id) || id.IsEmpty()) return FALSE;
  HKEY parent = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kVoiceExRoot, 0, KEY_ALL_ACCESS, &parent) != ERROR_SUCCESS) return FALSE;
  const BOOL deleted = RegDeleteKeyA(parent, id) == ERROR_SUCCESS;
  RegCloseKey(parent);
  return deleted;
}

BOOL ParseShortName(const CString& path, CString& shortName) {
  KvLogLine("ParseShortName input(%s)\n", static_cast<LPCSTR>(path));
  const int length = path.GetLength();
  if (length < 4 || path.Right(4).CompareNoCase(".exe") != 0) {
    KvLogLine("ParseShortName not end with (.exe) \n");
    return FALSE;
  }
  int separator = path.ReverseFind('/');
  if (separator <= 0) separator = path.ReverseFind('\\');
  if (separator <= 0) return FALSE;
  shortName = path.Mid(separator + 1, length - separator - 1 - 4);
  KvLogLine("ParseShortName output(%s)\n", static_cast<LPCSTR>(shortName));
  return TRUE;
}
