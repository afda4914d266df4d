// Device files of the user-mode world: files opened through the process's
// link to the machine (hostlink), which the I/O manager sees as requests from
// this process.
#pragma once
#include <hostlink/hostlink.h>

#include <memory>
#include <string>

#include "base/user_objects.h"

namespace w32::detail {

// True for "\\?\..." and "\\.\..." paths.
bool IsDevicePath(LPCSTR path);
// CreateFile's device branch; FILE_FLAG_OVERLAPPED in `flags` lets requests stay pending.
HANDLE OpenDevice(LPCSTR path, DWORD desiredAccess, DWORD flags = 0);
bool IsDeviceHandle(HANDLE handle);
// ReadFile and WriteFile on a device.
BOOL ReadDevice(HANDLE handle, LPVOID buffer, DWORD bytes, LPDWORD read, LPOVERLAPPED overlapped);
BOOL WriteDevice(HANDLE handle, LPCVOID buffer, DWORD bytes, LPDWORD written, LPOVERLAPPED overlapped);
// The path a device handle was opened with; false for any other handle.
bool DevicePathOf(HANDLE handle, std::string* path);

// An unnamed event whose handle value is the one the machine's kernel gave
// this process, so a driver handed the handle in a request signals the event
// the program waits on. In-process link only; null otherwise (the caller
// makes a plain event).
HANDLE CreateDriverVisibleEvent(bool manualReset, bool initialState);

// The link named objects are shared through: the kestrel-host link when this
// process uses one, else null (the namespace is this process's own).
std::shared_ptr<hostlink::Link> SharedNamespaceLink();
// The socket of that kestrel-host, for a program's other connections to it
// (empty when the process uses none).
std::string HostSocketPath();

}  // namespace w32::detail
