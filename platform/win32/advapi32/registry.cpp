// The Reg* functions: keys opened by absolute path on the kernel's registry
// through its Zw* calls, so access rights and the store are the driver's own.
// A program joined to kestrel-host reaches the host's store instead
// (registry_link.h); keys it opened before joining stay on its own.
#include <ksim/counted_name.h>
#include <ksim/registry.h>

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "advapi32/registry_link.h"
#include "base/ansi_text.h"
#include "base/status_errors.h"

using w32::detail::AnsiToWide;
using w32::detail::FindLinkKey;
using w32::detail::Win32ErrorFromStatus;
using w32::detail::WideToAnsi;

namespace {

constexpr char16_t kCurrentUserHive[] = u"\\Registry\\User\\S-1-5-21-1004336348-1177238915-682003330-1000";

// Open keys by handle, with the absolute path each was opened by.
std::mutex g_lock;
std::map<HKEY, std::u16string>& OpenKeys() {
  static auto* keys = new std::map<HKEY, std::u16string>;
  return *keys;
}

bool PredefinedName(HKEY key, std::u16string* path) {
  if (key == HKEY_LOCAL_MACHINE) {
    *path = u"\\Registry\\Machine";
  } else if (key == HKEY_USERS) {
    *path = u"\\Registry\\User";
  } else if (key == HKEY_CURRENT_USER) {
    *path = kCurrentUserHive;
  } else if (key == HKEY_CLASSES_ROOT) {
    *path = u"\\Registry\\Machine\\Software\\Classes";
  } else {
    return false;
  }
  return true;
}

bool PredefinedPath(HKEY key, std::u16string* path) {
  if (!PredefinedName(key, path)) return false;
  // The user's hive and the classes key exist on every installed system.
  if (!ksim::RegistryKeyExists(*path)) ksim::CreateRegistryKey(*path);
  return true;
}

// The absolute path of `subKey` below `key`; false for a key that is not open.
bool ResolvePath(HKEY key, std::u16string_view subKey, std::u16string* path) {
  if (!PredefinedPath(key, path) && !FindLinkKey(key, path, nullptr)) {
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = OpenKeys().find(key);
    if (it == OpenKeys().end()) return false;
    *path = it->second;
  }
  if (!subKey.empty() && subKey.back() == u'\\') subKey.remove_suffix(1);  // "Key\" names "Key"
  if (!subKey.empty()) *path += u"\\" + std::u16string(subKey);
  return true;
}

using ksim::CountedName;

NTSTATUS OpenPath(const std::u16string& path, ACCESS_MASK access, HANDLE* handle) {
  CountedName name(path);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name.name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  return ZwOpenKey(handle, access, &attributes);
}

HKEY Remember(HANDLE handle, const std::u16string& path) {
  HKEY key = static_cast<HKEY>(handle);
  std::lock_guard<std::mutex> guard(g_lock);
  OpenKeys()[key] = path;
  return key;
}

// A plain handle (not a predefined key) that is open, for Zw* calls.
LONG KernelHandle(HKEY key, HANDLE* handle, std::u16string* path = nullptr) {
  std::u16string resolved;
  if (PredefinedPath(key, &resolved)) {
    NTSTATUS status = OpenPath(resolved, KEY_ALL_ACCESS, handle);
    if (path != nullptr) *path = resolved;
    return NT_SUCCESS(status) ? ERROR_SUCCESS : static_cast<LONG>(Win32ErrorFromStatus(status));
  }
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = OpenKeys().find(key);
  if (it == OpenKeys().end()) return ERROR_INVALID_HANDLE;
  *handle = key;
  if (path != nullptr) *path = it->second;
  return ERROR_SUCCESS;
}

// Closes what KernelHandle opened for a predefined key.
void ReleaseKernelHandle(HKEY key, HANDLE handle) {
  if (handle != static_cast<HANDLE>(key)) ZwClose(handle);
}

ACCESS_MASK WithoutViewFlags(REGSAM desired) { return desired & ~(KEY_WOW64_64KEY | KEY_WOW64_32KEY); }

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// One request on the host's store, as a Win32 error.
LONG CallRegistryLink(const hostlink::RegistryRequest& request, hostlink::RegistryAnswer* answer) {
  const NTSTATUS status = w32::detail::CallRegistryLink(request, answer);
  return NT_SUCCESS(status) ? ERROR_SUCCESS : static_cast<LONG>(Win32ErrorFromStatus(status));
}

// True for a key of the host's store (a predefined key while this program is
// joined to kestrel-host, or a key opened through it): the request naming it.
bool OverLink(HKEY key, hostlink::RegistryOperation operation, hostlink::RegistryRequest* request) {
  std::u16string path;
  ACCESS_MASK access = KEY_ALL_ACCESS;
  if (PredefinedName(key, &path)) {
    if (!w32::detail::RegistryOverLink()) return false;
  } else if (!FindLinkKey(key, &path, &access)) {
    return false;
  }
  request->Operation = operation;
  request->Path = std::move(path);
  request->Access = access;
  return true;
}

// Reads a value: type and bytes as stored.
LONG ReadValue(HKEY key, std::u16string_view name, DWORD* type, std::vector<uint8_t>* data) {
  hostlink::RegistryRequest request;
  if (OverLink(key, hostlink::RegistryOperation::QueryValue, &request)) {
    request.Name = name;
    hostlink::RegistryAnswer answer;
    const LONG error = CallRegistryLink(request, &answer);
    if (error != ERROR_SUCCESS) return error;
    *type = answer.Type;
    *data = std::move(answer.Data);
    return ERROR_SUCCESS;
  }
  HANDLE handle = nullptr;
  LONG error = KernelHandle(key, &handle);
  if (error != ERROR_SUCCESS) return error;
  CountedName valueName(name);
  ULONG needed = 0;
  NTSTATUS status = ZwQueryValueKey(handle, &valueName.name, KeyValuePartialInformation, nullptr, 0, &needed);
  std::vector<uint8_t> record;
  if (status == STATUS_BUFFER_TOO_SMALL || status == STATUS_BUFFER_OVERFLOW) {
    record.resize(needed);
    status = ZwQueryValueKey(handle, &valueName.name, KeyValuePartialInformation, record.data(), needed, &needed);
  }
  ReleaseKernelHandle(key, handle);
  if (!NT_SUCCESS(status)) return static_cast<LONG>(Win32ErrorFromStatus(status));
  auto* info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(record.data());
  *type = info->Type;
  data->assign(info->Data, info->Data + info->DataLength);
  return ERROR_SUCCESS;
}

// Hands bytes to the caller by the Reg* size rules.
LONG DeliverData(const std::vector<uint8_t>& bytes, LPBYTE data, LPDWORD dataSize) {
  if (dataSize == nullptr) return data == nullptr ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
  DWORD room = *dataSize;
  *dataSize = static_cast<DWORD>(bytes.size());
  if (data == nullptr) return ERROR_SUCCESS;
  if (room < bytes.size()) return ERROR_MORE_DATA;
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  return ERROR_SUCCESS;
}

std::vector<uint8_t> WideBytesToAnsiBytes(const std::vector<uint8_t>& wide) {
  std::u16string text(wide.size() / 2, u'\0');
  if (!text.empty()) std::memcpy(text.data(), wide.data(), text.size() * 2);
  std::string ansi = WideToAnsi(text);
  return {ansi.begin(), ansi.end()};
}

LONG WriteValue(HKEY key, std::u16string_view name, DWORD type, const void* data, DWORD size) {
  hostlink::RegistryRequest request;
  if (OverLink(key, hostlink::RegistryOperation::SetValue, &request)) {
    request.Name = name;
    request.Type = type;
    if (size > hostlink::kMaxRegistryValueBytes) return ERROR_INVALID_PARAMETER;
    if (size != 0) request.Data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    hostlink::RegistryAnswer answer;
    return CallRegistryLink(request, &answer);
  }
  HANDLE handle = nullptr;
  LONG error = KernelHandle(key, &handle);
  if (error != ERROR_SUCCESS) return error;
  CountedName valueName(name);
  NTSTATUS status = ZwSetValueKey(handle, &valueName.name, 0, type, const_cast<void*>(data), size);
  ReleaseKernelHandle(key, handle);
  return NT_SUCCESS(status) ? ERROR_SUCCESS : static_cast<LONG>(Win32ErrorFromStatus(status));
}

std::u16string Wide(LPCSTR text) { return text != nullptr ? AnsiToWide(text) : std::u16string(); }
std::u16string Wide(LPCWSTR text) { return text != nullptr ? std::u16string(text) : std::u16string(); }

}  // namespace

LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM desired, PHKEY result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::u16string path;
  if (!ResolvePath(key, Wide(subKey), &path)) return ERROR_INVALID_HANDLE;
  hostlink::RegistryRequest request;
  if (OverLink(key, hostlink::RegistryOperation::OpenKey, &request)) {
    request.Path = path;
    request.Access = WithoutViewFlags(desired);
    hostlink::RegistryAnswer answer;
    const LONG error = CallRegistryLink(request, &answer);
    if (error == ERROR_SUCCESS) *result = w32::detail::RememberLinkKey(path, request.Access);
    return error;
  }
  HANDLE handle = nullptr;
  NTSTATUS status = OpenPath(path, WithoutViewFlags(desired), &handle);
  if (!NT_SUCCESS(status)) return static_cast<LONG>(Win32ErrorFromStatus(status));
  *result = Remember(handle, path);
  return ERROR_SUCCESS;
}

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM desired, PHKEY result) {
  std::u16string wide = Wide(subKey);
  return RegOpenKeyExW(key, wide.c_str(), options, desired, result);
}

LONG RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
  return RegOpenKeyExA(key, subKey, 0, MAXIMUM_ALLOWED, result);
}

LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD options, REGSAM desired,
                     LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::u16string base;
  if (!ResolvePath(key, u"", &base)) return ERROR_INVALID_HANDLE;
  std::u16string rest = Wide(subKey);
  if (!rest.empty() && rest.back() == u'\\') rest.pop_back();
  hostlink::RegistryRequest request;
  if (OverLink(key, hostlink::RegistryOperation::OpenKey, &request)) {
    request.Path = rest.empty() ? base : base + u"\\" + rest;
    request.Access = WithoutViewFlags(desired);
    request.Create = 1;
    request.Options = options & REG_OPTION_VOLATILE;
    hostlink::RegistryAnswer answer;
    const LONG error = CallRegistryLink(request, &answer);
    if (error != ERROR_SUCCESS) return error;
    if (disposition != nullptr) *disposition = answer.Disposition;
    *result = w32::detail::RememberLinkKey(request.Path, request.Access);
    return ERROR_SUCCESS;
  }
  // The key it names must still be there; then every missing key below it in one walk.
  std::u16string path = base;
  ULONG created = REG_OPENED_EXISTING_KEY;
  HANDLE handle = nullptr;
  NTSTATUS status = OpenPath(path, WithoutViewFlags(desired), &handle);
  if (NT_SUCCESS(status) && !rest.empty()) {
    ZwClose(handle);
    handle = nullptr;
    path += u"\\" + rest;
    CountedName name(path);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name.name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    status = ksim::CreateRegistryKeyPath(&handle, WithoutViewFlags(desired), &attributes, options & REG_OPTION_VOLATILE,
                                         &created);
  }
  if (!NT_SUCCESS(status)) return static_cast<LONG>(Win32ErrorFromStatus(status));
  if (disposition != nullptr) *disposition = created;
  *result = Remember(handle, path);
  return ERROR_SUCCESS;
}

LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR, DWORD options, REGSAM desired,
                     LPSECURITY_ATTRIBUTES attributes, PHKEY result, LPDWORD disposition) {
  std::u16string wide = Wide(subKey);
  return RegCreateKeyExW(key, wide.c_str(), reserved, nullptr, options, desired, attributes, result, disposition);
}

LONG RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
  return RegCreateKeyExA(key, subKey, 0, nullptr, 0, MAXIMUM_ALLOWED, nullptr, result, nullptr);
}

LONG RegCloseKey(HKEY key) {
  std::u16string path;
  if (PredefinedName(key, &path) || w32::detail::ForgetLinkKey(key)) return ERROR_SUCCESS;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    if (OpenKeys().erase(key) == 0) return ERROR_INVALID_HANDLE;
  }
  ZwClose(static_cast<HANDLE>(key));
  return ERROR_SUCCESS;
}

LONG RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  DWORD storedType = REG_NONE;
  std::vector<uint8_t> bytes;
  LONG error = ReadValue(key, Wide(name), &storedType, &bytes);
  if (error != ERROR_SUCCESS) return error;
  if (type != nullptr) *type = storedType;
  return DeliverData(bytes, data, dataSize);
}

LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  DWORD storedType = REG_NONE;
  std::vector<uint8_t> bytes;
  LONG error = ReadValue(key, Wide(name), &storedType, &bytes);
  if (error != ERROR_SUCCESS) return error;
  if (type != nullptr) *type = storedType;
  if (IsStringType(storedType)) bytes = WideBytesToAnsiBytes(bytes);
  return DeliverData(bytes, data, dataSize);
}

LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD dataSize) {
  if (data == nullptr && dataSize != 0) return ERROR_NOACCESS;
  return WriteValue(key, Wide(name), type, data, dataSize);
}

LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE* data, DWORD dataSize) {
  if (data == nullptr && dataSize != 0) return ERROR_NOACCESS;
  if (!IsStringType(type)) return WriteValue(key, Wide(name), type, data, dataSize);
  std::u16string wide = AnsiToWide(std::string_view(reinterpret_cast<const char*>(data), dataSize));
  return WriteValue(key, Wide(name), type, wide.data(), static_cast<DWORD>(wide.size() * sizeof(WCHAR)));
}

LONG RegDeleteValueA(HKEY key, LPCSTR name) {
  hostlink::RegistryRequest request;
  if (OverLink(key, hostlink::RegistryOperation::DeleteValue, &request)) {
    request.Name = Wide(name);
    hostlink::RegistryAnswer answer;
    return CallRegistryLink(request, &answer);
  }
  HANDLE handle = nullptr;
  LONG error = KernelHandle(key, &handle);
  if (error != ERROR_SUCCESS) return error;
  CountedName valueName(Wide(name));
  NTSTATUS status = ZwDeleteValueKey(handle, &valueName.name);
  ReleaseKernelHandle(key, handle);
  return NT_SUCCESS(status) ? ERROR_SUCCESS : static_cast<LONG>(Win32ErrorFromStatus(status));
}

LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) {
  if (subKey == nullptr || *subKey == '\0') return ERROR_INVALID_PARAMETER;
  std::u16string path;
  if (!ResolvePath(key, Wide(subKey), &path)) return ERROR_INVALID_HANDLE;
  hostlink::RegistryRequest request;
  if (OverLink(key, hostlink::RegistryOperation::DeleteKey, &request)) {
    request.Path = path;
    request.Access = DELETE;
    hostlink::RegistryAnswer answer;
    return CallRegistryLink(request, &answer);
  }
  HANDLE handle = nullptr;
  NTSTATUS status = OpenPath(path, DELETE, &handle);
  if (NT_SUCCESS(status)) {
    status = ZwDeleteKey(handle);
    ZwClose(handle);
  }
  return NT_SUCCESS(status) ? ERROR_SUCCESS : static_cast<LONG>(Win32ErrorFromStatus(status));
}

namespace {

// A subkey's name and last write time, from the host or the kernel.
LONG EnumerateKey(HKEY key, DWORD index, std::u16string* name, int64_t* lastWrite) {
  hostlink::RegistryRequest request;
  if (OverLink(key, hostlink::RegistryOperation::EnumKey, &request)) {
    request.Index = index;
    hostlink::RegistryAnswer answer;
    const LONG error = CallRegistryLink(request, &answer);
    *name = std::move(answer.Name);
    *lastWrite = answer.LastWrite;
    return error;
  }
  HANDLE handle = nullptr;
  LONG error = KernelHandle(key, &handle);
  if (error != ERROR_SUCCESS) return error;
  std::vector<uint8_t> record(sizeof(KEY_BASIC_INFORMATION) + 512 * sizeof(WCHAR));
  ULONG needed = 0;
  NTSTATUS status = ZwEnumerateKey(handle, index, KeyBasicInformation, record.data(),
                                   static_cast<ULONG>(record.size()), &needed);
  ReleaseKernelHandle(key, handle);
  if (!NT_SUCCESS(status)) return static_cast<LONG>(Win32ErrorFromStatus(status));
  auto* info = reinterpret_cast<PKEY_BASIC_INFORMATION>(record.data());
  name->assign(info->Name, info->NameLength / sizeof(WCHAR));
  *lastWrite = info->LastWriteTime.QuadPart;
  return ERROR_SUCCESS;
}

// A value's name, type and bytes as stored, from the host or the kernel.
LONG EnumerateValue(HKEY key, DWORD index, std::u16string* name, DWORD* type, std::vector<uint8_t>* bytes) {
  hostlink::RegistryRequest request;
  if (OverLink(key, hostlink::RegistryOperation::EnumValue, &request)) {
    request.Index = index;
    hostlink::RegistryAnswer answer;
    const LONG error = CallRegistryLink(request, &answer);
    *name = std::move(answer.Name);
    *type = answer.Type;
    *bytes = std::move(answer.Data);
    return error;
  }
  HANDLE handle = nullptr;
  LONG error = KernelHandle(key, &handle);
  if (error != ERROR_SUCCESS) return error;
  ULONG needed = 0;
  NTSTATUS status = ZwEnumerateValueKey(handle, index, KeyValueFullInformation, nullptr, 0, &needed);
  std::vector<uint8_t> record;
  if (status == STATUS_BUFFER_TOO_SMALL || status == STATUS_BUFFER_OVERFLOW) {
    record.resize(needed);
    status = ZwEnumerateValueKey(handle, index, KeyValueFullInformation, record.data(), needed, &needed);
  }
  ReleaseKernelHandle(key, handle);
  if (!NT_SUCCESS(status)) return static_cast<LONG>(Win32ErrorFromStatus(status));
  auto* info = reinterpret_cast<PKEY_VALUE_FULL_INFORMATION>(record.data());
  name->assign(info->Name, info->NameLength / sizeof(WCHAR));
  *type = info->Type;
  bytes->assign(record.data() + info->DataOffset, record.data() + info->DataOffset + info->DataLength);
  return ERROR_SUCCESS;
}

// The key's counts and last write time, from the host or the kernel.
LONG QueryKey(HKEY key, hostlink::RegistryKeyInfo* counts, int64_t* lastWrite) {
  hostlink::RegistryRequest request;
  if (OverLink(key, hostlink::RegistryOperation::QueryKey, &request)) {
    hostlink::RegistryAnswer answer;
    const LONG error = CallRegistryLink(request, &answer);
    *counts = answer.Info;
    *lastWrite = answer.LastWrite;
    return error;
  }
  HANDLE handle = nullptr;
  LONG error = KernelHandle(key, &handle);
  if (error != ERROR_SUCCESS) return error;
  std::vector<uint8_t> record(sizeof(KEY_FULL_INFORMATION) + 512);
  ULONG needed = 0;
  NTSTATUS status =
      ZwQueryKey(handle, KeyFullInformation, record.data(), static_cast<ULONG>(record.size()), &needed);
  ReleaseKernelHandle(key, handle);
  if (!NT_SUCCESS(status) && status != STATUS_BUFFER_OVERFLOW) return static_cast<LONG>(Win32ErrorFromStatus(status));
  auto* info = reinterpret_cast<PKEY_FULL_INFORMATION>(record.data());
  *counts = {info->SubKeys, info->MaxNameLen,      info->MaxClassLen,
             info->Values,  info->MaxValueNameLen, info->MaxValueDataLen};
  *lastWrite = info->LastWriteTime.QuadPart;
  return ERROR_SUCCESS;
}

void StoreFileTime(int64_t time, LPFILETIME out) {
  if (out == nullptr) return;
  out->dwLowDateTime = static_cast<DWORD>(time);
  out->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(time) >> 32);
}

}  // namespace

LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD, LPSTR className,
                   LPDWORD classSize, LPFILETIME lastWrite) {
  if (name == nullptr || nameSize == nullptr) return ERROR_INVALID_PARAMETER;
  std::u16string wide;
  int64_t written = 0;
  const LONG error = EnumerateKey(key, index, &wide, &written);
  if (error != ERROR_SUCCESS) return error;
  std::string text = WideToAnsi(wide);
  if (text.size() >= *nameSize) return ERROR_MORE_DATA;
  std::memcpy(name, text.c_str(), text.size() + 1);
  *nameSize = static_cast<DWORD>(text.size());
  if (className != nullptr && classSize != nullptr && *classSize > 0) {
    className[0] = '\0';
    *classSize = 0;
  }
  StoreFileTime(written, lastWrite);
  return ERROR_SUCCESS;
}

LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD, LPDWORD type, LPBYTE data,
                   LPDWORD dataSize) {
  if (name == nullptr || nameSize == nullptr) return ERROR_INVALID_PARAMETER;
  std::u16string wide;
  DWORD storedType = REG_NONE;
  std::vector<uint8_t> bytes;
  const LONG error = EnumerateValue(key, index, &wide, &storedType, &bytes);
  if (error != ERROR_SUCCESS) return error;
  std::string text = WideToAnsi(wide);
  if (text.size() >= *nameSize) return ERROR_MORE_DATA;
  std::memcpy(name, text.c_str(), text.size() + 1);
  *nameSize = static_cast<DWORD>(text.size());
  if (type != nullptr) *type = storedType;
  if (IsStringType(storedType)) bytes = WideBytesToAnsiBytes(bytes);
  return DeliverData(bytes, data, dataSize);
}

LONG RegQueryInfoKeyA(HKEY key, LPSTR className, LPDWORD classSize, LPDWORD, LPDWORD subKeys,
                      LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values, LPDWORD maxValueNameLength,
                      LPDWORD maxValueLength, LPDWORD securityDescriptor, LPFILETIME lastWrite) {
  hostlink::RegistryKeyInfo info;
  int64_t written = 0;
  const LONG error = QueryKey(key, &info, &written);
  if (error != ERROR_SUCCESS) return error;
  if (className != nullptr && classSize != nullptr && *classSize > 0) className[0] = '\0';
  if (classSize != nullptr) *classSize = 0;
  if (subKeys != nullptr) *subKeys = info.SubKeys;
  if (maxSubKeyLength != nullptr) *maxSubKeyLength = info.MaxNameBytes / sizeof(WCHAR);
  if (maxClassLength != nullptr) *maxClassLength = info.MaxClassBytes / sizeof(WCHAR);
  if (values != nullptr) *values = info.Values;
  if (maxValueNameLength != nullptr) *maxValueNameLength = info.MaxValueNameBytes / sizeof(WCHAR);
  if (maxValueLength != nullptr) *maxValueLength = info.MaxValueDataBytes;
  if (securityDescriptor != nullptr) *securityDescriptor = 0;
  StoreFileTime(written, lastWrite);
  return ERROR_SUCCESS;
}
