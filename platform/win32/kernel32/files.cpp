// CreateFile, ReadFile, WriteFile and the file-pointer calls on ordinary files,
// through the kernel's Zw* file calls (share modes, access and positions as
// the kernel keeps them).
#include <cstring>

#include "base/device_io.h"
#include "base/status_errors.h"
#include "base/windows_path.h"
#include "kernel32/file_object.h"

using namespace w32::detail;

namespace {

ULONG DispositionOf(DWORD creation) {
  switch (creation) {
    case CREATE_NEW: return FILE_CREATE;
    case CREATE_ALWAYS: return FILE_OVERWRITE_IF;
    case OPEN_EXISTING: return FILE_OPEN;
    case OPEN_ALWAYS: return FILE_OPEN_IF;
    case TRUNCATE_EXISTING: return FILE_OVERWRITE;
    default: return ~0u;
  }
}

std::shared_ptr<FileObject> FileOf(HANDLE handle) {
  std::shared_ptr<UserObject> object = ReferenceHandle(handle);
  if (object != nullptr && object->kind == ObjectKind::Device) {
    SetLastError(ERROR_INVALID_FUNCTION);  // a device has no size or position
    return nullptr;
  }
  return ReferenceHandleAs<FileObject>(handle, ObjectKind::File);
}

bool QueryStandard(const FileObject& file, FILE_STANDARD_INFORMATION* info) {
  IO_STATUS_BLOCK io = {};
  return SucceededOrSetLastError(
      ZwQueryInformationFile(file.kernelHandle, &io, info, sizeof *info, FileStandardInformation));
}

bool QueryPosition(const FileObject& file, LONGLONG* position) {
  IO_STATUS_BLOCK io = {};
  FILE_POSITION_INFORMATION info = {};
  if (!SucceededOrSetLastError(
          ZwQueryInformationFile(file.kernelHandle, &io, &info, sizeof info, FilePositionInformation))) {
    return false;
  }
  *position = info.CurrentByteOffset.QuadPart;
  return true;
}

}  // namespace

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE) {
  ULONG disposition = DispositionOf(creationDisposition);
  if (disposition == ~0u) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  if (IsDevicePath(fileName)) {
    if (creationDisposition != OPEN_EXISTING) {
      SetLastError(ERROR_INVALID_PARAMETER);  // devices are opened, never made
      return INVALID_HANDLE_VALUE;
    }
    return OpenDevice(fileName, desiredAccess, flagsAndAttributes);
  }
  std::u16string ntPath;
  if (!ResolveWindowsPath(fileName, &ntPath)) return INVALID_HANDLE_VALUE;
  if ((flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0) {
    // Ordinary files are used synchronously by our programs.
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  auto file = std::make_shared<FileObject>();
  ULONG_PTR information = 0;
  NTSTATUS status = OpenNtFile(ntPath, desiredAccess, shareMode, disposition, FILE_NON_DIRECTORY_FILE,
                               &file->kernelHandle, &information);
  if (!NT_SUCCESS(status)) {
    file->kernelHandle = nullptr;
    SetLastError(status == STATUS_OBJECT_NAME_COLLISION ? ERROR_FILE_EXISTS : Win32ErrorFromStatus(status));
    return INVALID_HANDLE_VALUE;
  }
  bool existed = information == FILE_OPENED || information == FILE_OVERWRITTEN;
  HANDLE handle = InsertHandle(std::move(file), desiredAccess);
  bool reportsExisting = creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS;
  SetLastError(reportsExisting && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped) {
  if (IsDeviceHandle(handle)) return ReadDevice(handle, buffer, bytesToRead, bytesRead, overlapped);
  auto file = FileOf(handle);
  if (file == nullptr) return FALSE;
  if (overlapped != nullptr || (buffer == nullptr && bytesToRead != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (bytesRead != nullptr) *bytesRead = 0;
  IO_STATUS_BLOCK io = {};
  NTSTATUS status = ZwReadFile(file->kernelHandle, nullptr, nullptr, nullptr, &io, buffer, bytesToRead, nullptr, nullptr);
  if (status == STATUS_END_OF_FILE) return TRUE;  // a synchronous read at the end reads nothing
  if (!SucceededOrSetLastError(status)) return FALSE;
  if (bytesRead != nullptr) *bytesRead = static_cast<DWORD>(io.Information);
  return TRUE;
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped) {
  if (IsDeviceHandle(handle)) return WriteDevice(handle, buffer, bytesToWrite, bytesWritten, overlapped);
  auto file = FileOf(handle);
  if (file == nullptr) return FALSE;
  if (overlapped != nullptr || (buffer == nullptr && bytesToWrite != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (bytesWritten != nullptr) *bytesWritten = 0;
  IO_STATUS_BLOCK io = {};
  NTSTATUS status = ZwWriteFile(file->kernelHandle, nullptr, nullptr, nullptr, &io, const_cast<LPVOID>(buffer),
                                bytesToWrite, nullptr, nullptr);
  if (!SucceededOrSetLastError(status)) return FALSE;
  if (bytesWritten != nullptr) *bytesWritten = static_cast<DWORD>(io.Information);
  return TRUE;
}

DWORD SetFilePointer(HANDLE handle, LONG distance, PLONG distanceHigh, DWORD moveMethod) {
  auto file = FileOf(handle);
  if (file == nullptr) return INVALID_SET_FILE_POINTER;
  LONGLONG move = distanceHigh != nullptr ? (static_cast<LONGLONG>(*distanceHigh) << 32) |
                                                static_cast<ULONG>(distance)
                                          : distance;
  LONGLONG base = 0;
  if (moveMethod == FILE_CURRENT) {
    if (!QueryPosition(*file, &base)) return INVALID_SET_FILE_POINTER;
  } else if (moveMethod == FILE_END) {
    FILE_STANDARD_INFORMATION info = {};
    if (!QueryStandard(*file, &info)) return INVALID_SET_FILE_POINTER;
    base = info.EndOfFile.QuadPart;
  } else if (moveMethod != FILE_BEGIN) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  LONGLONG target = base + move;
  if (target < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  FILE_POSITION_INFORMATION position = {};
  position.CurrentByteOffset.QuadPart = target;
  IO_STATUS_BLOCK io = {};
  if (!SucceededOrSetLastError(
          ZwSetInformationFile(file->kernelHandle, &io, &position, sizeof position, FilePositionInformation))) {
    return INVALID_SET_FILE_POINTER;
  }
  if (distanceHigh != nullptr) *distanceHigh = static_cast<LONG>(target >> 32);
  SetLastError(ERROR_SUCCESS);  // a low part of 0xFFFFFFFF is then told from a failure
  return static_cast<DWORD>(target);
}

DWORD GetFileSize(HANDLE handle, LPDWORD fileSizeHigh) {
  auto file = FileOf(handle);
  FILE_STANDARD_INFORMATION info = {};
  if (file == nullptr || !QueryStandard(*file, &info)) return INVALID_FILE_SIZE;
  if (fileSizeHigh != nullptr) *fileSizeHigh = static_cast<DWORD>(info.EndOfFile.QuadPart >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(info.EndOfFile.QuadPart);
}

BOOL SetEndOfFile(HANDLE handle) {
  auto file = FileOf(handle);
  LONGLONG position = 0;
  if (file == nullptr || !QueryPosition(*file, &position)) return FALSE;
  FILE_END_OF_FILE_INFORMATION end = {};
  end.EndOfFile.QuadPart = position;
  IO_STATUS_BLOCK io = {};
  return SucceededOrSetLastError(
             ZwSetInformationFile(file->kernelHandle, &io, &end, sizeof end, FileEndOfFileInformation))
             ? TRUE
             : FALSE;
}

BOOL FlushFileBuffers(HANDLE handle) { return FileOf(handle) != nullptr ? TRUE : FALSE; }
