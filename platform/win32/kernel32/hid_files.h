// Open HID collections: CreateFile on a collection's path gives a file of
// the HID class stand-in with its own queue of input reports; ReadFile,
// WriteFile and CancelIo on it behave as on Windows' HID class (overlapped
// reads stay pending until a report comes, one report per read).
#pragma once
#include <ksim/hid_collections.h>

#include <memory>

#include "kernel32/user_objects.h"

namespace w32::detail {

// INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND when no collection has the path.
HANDLE OpenHidCollection(LPCSTR path, DWORD desiredAccess);
bool IsHidCollectionPath(LPCSTR path);
// The collection behind a handle, or null (last error set).
std::shared_ptr<ksim::HidCollection> HidCollectionOf(HANDLE handle);
// Drops the handle's queued input reports.
bool FlushHidInput(HANDLE handle);

bool IsHidHandle(HANDLE handle);
BOOL ReadHid(HANDLE handle, LPVOID buffer, DWORD bytes, LPDWORD read, LPOVERLAPPED overlapped);
BOOL WriteHid(HANDLE handle, LPCVOID buffer, DWORD bytes, LPDWORD written, LPOVERLAPPED overlapped);
// Cancels the reads the calling thread has pending on the handle.
BOOL CancelHidIo(HANDLE handle);

}  // namespace w32::detail
