// Folder and attribute calls: attributes, delete, folders, copy and the
// current directory, on the kernel's files and (for the read-only bit, which
// the kernel takes from the host) the state folder itself.
#include <sys/stat.h>

#include <ksim/files.h>

#include <vector>

#include "base/ansi_text.h"
#include "base/status_errors.h"
#include "base/windows_path.h"
#include "kernel32/file_object.h"

using namespace w32::detail;

namespace {

bool DeleteNtPath(const std::u16string& ntPath) {
  std::u16string name = ntPath;
  UNICODE_STRING counted;
  counted.Buffer = name.data();
  counted.Length = static_cast<USHORT>(name.size() * sizeof(WCHAR));
  counted.MaximumLength = counted.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &counted, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  return SucceededOrSetLastError(ZwDeleteFile(&attributes));
}

}  // namespace

BOOL SetFileAttributesA(LPCSTR fileName, DWORD attributes) {
  std::u16string ntPath;
  if (!ResolveWindowsPath(fileName, &ntPath) || AttributesOf(ntPath) == INVALID_FILE_ATTRIBUTES) return FALSE;
  std::string hostPath;
  struct stat st {};
  if (!NT_SUCCESS(ksim::NtPathToHostPath(ntPath, &hostPath)) || lstat(hostPath.c_str(), &st) != 0 ||
      !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  mode_t mode = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? (st.st_mode & ~S_IWUSR) : (st.st_mode | S_IWUSR);
  if (chmod(hostPath.c_str(), mode & 07777) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}

BOOL DeleteFileA(LPCSTR fileName) {
  std::u16string ntPath;
  if (!ResolveWindowsPath(fileName, &ntPath)) return FALSE;
  DWORD attributes = AttributesOf(ntPath);
  if (attributes == INVALID_FILE_ATTRIBUTES) return FALSE;
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return DeleteNtPath(ntPath) ? TRUE : FALSE;
}

BOOL CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES) {
  std::u16string ntPath;
  if (!ResolveWindowsPath(pathName, &ntPath)) return FALSE;
  HANDLE handle = nullptr;
  NTSTATUS status = OpenNtFile(ntPath, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_CREATE,
                               FILE_DIRECTORY_FILE, &handle);
  if (!SucceededOrSetLastError(status)) return FALSE;
  ZwClose(handle);
  return TRUE;
}

BOOL RemoveDirectoryA(LPCSTR pathName) {
  std::u16string ntPath;
  if (!ResolveWindowsPath(pathName, &ntPath)) return FALSE;
  DWORD attributes = AttributesOf(ntPath);
  if (attributes == INVALID_FILE_ATTRIBUTES) return FALSE;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    SetLastError(ERROR_DIRECTORY);
    return FALSE;
  }
  return DeleteNtPath(ntPath) ? TRUE : FALSE;
}

BOOL CopyFileA(LPCSTR existingFileName, LPCSTR newFileName, BOOL failIfExists) {
  HANDLE source = CreateFileA(existingFileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (source == INVALID_HANDLE_VALUE) return FALSE;
  HANDLE target = CreateFileA(newFileName, GENERIC_WRITE, 0, nullptr, failIfExists ? CREATE_NEW : CREATE_ALWAYS, 0,
                              nullptr);
  if (target == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    CloseHandle(source);
    SetLastError(error);
    return FALSE;
  }
  std::vector<char> chunk(64 * 1024);
  bool ok = true;
  for (;;) {
    DWORD read = 0, written = 0;
    if (!ReadFile(source, chunk.data(), static_cast<DWORD>(chunk.size()), &read, nullptr)) {
      ok = false;
      break;
    }
    if (read == 0) break;
    if (!WriteFile(target, chunk.data(), read, &written, nullptr) || written != read) {
      ok = false;
      break;
    }
  }
  DWORD error = GetLastError();
  CloseHandle(source);
  CloseHandle(target);
  if (!ok) {
    SetLastError(error);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
  return CopyOutString(WideToAnsi(CurrentDirectory()), buffer, size);
}

BOOL SetCurrentDirectoryA(LPCSTR pathName) {
  std::u16string ntPath, fullPath;
  if (!ResolveWindowsPath(pathName, &ntPath, &fullPath)) return FALSE;
  DWORD attributes = AttributesOf(ntPath);
  if (attributes == INVALID_FILE_ATTRIBUTES) return FALSE;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    SetLastError(ERROR_DIRECTORY);
    return FALSE;
  }
  SetCurrentDirectoryPath(fullPath);
  return TRUE;
}
