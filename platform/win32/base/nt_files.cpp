// Files by NT path, and GetFileAttributes on a Windows path.
#include "base/nt_files.h"

#include "base/status_errors.h"
#include "base/windows_path.h"

namespace w32::detail {

NTSTATUS OpenNtFile(const std::u16string& ntPath, ACCESS_MASK access, ULONG share, ULONG disposition,
                    ULONG options, HANDLE* handle, ULONG_PTR* information) {
  // UNICODE_STRING needs a writable buffer, so the path is copied; Length counts bytes with no
  // terminator, e.g. 12 characters make 24.
  std::u16string name = ntPath;
  UNICODE_STRING counted;
  counted.Buffer = name.data();
  counted.Length = static_cast<USHORT>(name.size() * sizeof(WCHAR));
  counted.MaximumLength = counted.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &counted, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  IO_STATUS_BLOCK io = {};
  // SYNCHRONIZE with FILE_SYNCHRONOUS_IO_NONALERT makes each later call on the handle finish
  // before it returns.
  NTSTATUS status = ZwCreateFile(handle, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                                 share, disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  // Filled even when the open fails, so the caller sees what the kernel reported, such as whether
  // the file was opened or created.
  if (information != nullptr) *information = io.Information;
  return status;
}

DWORD AttributesOf(const std::u16string& ntPath) {
  HANDLE handle = nullptr;
  NTSTATUS status = OpenNtFile(ntPath, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               FILE_OPEN, 0, &handle);
  if (!SucceededOrSetLastError(status)) return INVALID_FILE_ATTRIBUTES;
  FILE_BASIC_INFORMATION info = {};
  IO_STATUS_BLOCK io = {};
  status = ZwQueryInformationFile(handle, &io, &info, sizeof info, FileBasicInformation);
  // The handle is closed before the query's status is checked, so it is released on both paths.
  ZwClose(handle);
  if (!SucceededOrSetLastError(status)) return INVALID_FILE_ATTRIBUTES;
  return info.FileAttributes;
}

}  // namespace w32::detail

DWORD GetFileAttributesA(LPCSTR fileName) {
  std::u16string ntPath;
  if (!w32::detail::ResolveWindowsPath(fileName, &ntPath)) return INVALID_FILE_ATTRIBUTES;
  return w32::detail::AttributesOf(ntPath);
}
