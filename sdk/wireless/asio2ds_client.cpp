// The helper client. The helper is started by full path from the running
// program's folder, else from the "system" folder under the Windows folder:
// two fixed places, neither taken from outside input.
#include "sdk/wireless/asio2ds_client.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>


namespace kvwireless {
namespace {

// The same text is used as both the window class and the window title, and FindHelper matches on
// both.
constexpr char kWindowName[] = "KVAS2DS_Hidden_Window";
constexpr char kMappingName[] = "KvAs2DsMapping";
constexpr char kHelperFile[] = "KVAS2DS.EXE";
// These are the window message numbers the helper answers to. They must match the helper program's
// own values.
constexpr UINT kCreate = 1175, kClose = 1176, kStop = 1178, kStart = 1180;
// The tries are spaced kTryMs apart. That gives about 100 ms to find a helper that is already
// running, about 1 s after starting one, and about 1 s for the window to close on release.
constexpr int kFindTries = 10, kStartedFindTries = 100, kCloseTries = 100;
constexpr DWORD kTryMs = 10, kStopSettleMs = 50;
// The view is at least a device record and its second text.
constexpr size_t kHelperTextBytes = 256;

// The single live handle. Create refuses while it is set, and Release acts only on this handle. It
// is read and written only under HelperLock.
Asio2DsHandle* g_current = nullptr;

// Made once per process and never deleted: a second engine of the process
// (the device object released and made again) would otherwise enter a
// deleted critical section.
CRITICAL_SECTION& HelperLock() {
  // A function-local static is initialised once even when first calls race, so
  // InitializeCriticalSection runs exactly once.
  static CRITICAL_SECTION lock;
  static const bool initialised = (InitializeCriticalSection(&lock), true);
  (void)initialised;
  return lock;
}

class HelperGuard {
 public:
  HelperGuard() { EnterCriticalSection(&HelperLock()); }
  ~HelperGuard() { LeaveCriticalSection(&HelperLock()); }
  HelperGuard(const HelperGuard&) = delete;
  HelperGuard& operator=(const HelperGuard&) = delete;
};

// error may be null. The text is cut to kHelperErrorBytes, so a non-null buffer must hold at least
// that many bytes.
void Report(char* error, const char* text) {
  if (error != nullptr) std::snprintf(error, kHelperErrorBytes, "%s", text);
}

// "<prefix> <the helper's text>", the text read within its bound.
void ReportHelperText(char* error, const char* prefix, const char* view) {
  if (error == nullptr) return;
  // The read is bounded to 255 bytes, so a view without a terminator cannot run past the helper's
  // text. An empty text gives the generic failure message instead.
  const std::string text(view, strnlen(view, kHelperTextBytes - 1));
  if (text.empty())
    std::snprintf(error, kHelperErrorBytes, "%s send message failed", prefix);
  else
    std::snprintf(error, kHelperErrorBytes, "%s %s", prefix, text.c_str());
}

HWND FindHelper(int tries) {
  for (int i = 0; i < tries; ++i) {
    if (HWND window = FindWindowA(kWindowName, kWindowName)) return window;
    Sleep(kTryMs);
  }
  return nullptr;
}

std::string ProgramFolder() {
  char path[MAX_PATH + 1] = {};
  // On failure the length is 0 and the text holds no slash, so the folder is empty and
  // StartHelperAt passes over it.
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string text(path, length);
  const size_t slash = text.find_last_of('\\');
  // The trailing backslash is kept: "C:\App\prog.exe" gives "C:\App\".
  return slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
}

std::string SystemFolder() {
  char windows[MAX_PATH + 1] = {};
  const UINT length = GetWindowsDirectoryA(windows, MAX_PATH);
  // 0 means the call failed. A value above MAX_PATH is the size the call would have needed, so the
  // buffer was too small. Either case yields an empty folder.
  if (length == 0 || length > MAX_PATH) return {};
  std::string folder(windows, length);
  if (folder.back() != '\\') folder += '\\';
  // For example, "C:\Windows" becomes "C:\Windows\system\".
  return folder + "system\\";
}

// Handles are not inherited by the helper.
bool StartHelperAt(const std::string& folder) {
  if (folder.empty()) return false;
  const std::string program = folder + kHelperFile;
  // A folder without the helper is passed over for the next one.
  if (GetFileAttributesA(program.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION process{};
  // The null command line runs the program by its path alone. It starts hidden, and FALSE means no
  // handles are inherited.
  if (!CreateProcessA(program.c_str(), nullptr, nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr, nullptr,
                      &startup, &process))
    return false;
  // Both handles are closed at once. The helper is reached later only through its window, and
  // closing these handles does not end the helper.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

// The program folder is tried first. The system folder is tried only when the helper cannot be
// started from the program folder.
bool StartHelper() { return StartHelperAt(ProgramFolder()) || StartHelperAt(SystemFolder()); }

// Works on a partly set-up handle, and clears both fields so a second call does nothing.
void Unmap(Asio2DsHandle* handle) {
  if (handle->view != nullptr) UnmapViewOfFile(handle->view);
  if (handle->mapping != nullptr) CloseHandle(handle->mapping);
  handle->view = nullptr;
  handle->mapping = nullptr;
}

void StopLocked(Asio2DsHandle* handle) {
  if (!handle->started) return;
  // started is cleared before the stop message is sent, so repeated Stop calls send it only once.
  // The sleep gives the helper time to settle after stopping.
  handle->started = 0;
  SendMessageA(handle->window, kStop, 0, 0);
  Sleep(kStopSettleMs);
}

}  // namespace

Asio2DsHandle* Asio2DsExCreate(WPARAM wParam, LPARAM lParam, char* error) {
  HelperGuard guard;
  // While a handle exists, a second Create returns null without writing error text.
  if (g_current != nullptr) return nullptr;
  auto* handle = new (std::nothrow) Asio2DsHandle{};
  if (handle == nullptr) {
    Report(error, "[Asio2DsExCreate] Failed to create handle to Asio2DsEx !");
    return nullptr;
  }
  handle->window = FindHelper(kFindTries);
  // The helper is started only when no window is found, and the search after starting waits
  // longer.
  if (handle->window == nullptr && StartHelper()) handle->window = FindHelper(kStartedFindTries);
  if (handle->window == nullptr) {
    Report(error, "[Asio2DsExCreate] Could not find ASIO2DS window");
    delete handle;
    return nullptr;
  }
  handle->mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, kMappingName);
  if (handle->mapping == nullptr) {
    Report(error, "[Asio2DsExCreate] Failed to call OpenFileMapping");
    delete handle;
    return nullptr;
  }
  // A size of 0 maps the whole shared section.
  handle->view = static_cast<char*>(MapViewOfFile(handle->mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  if (handle->view == nullptr) {
    Report(error, "[Asio2DsExCreate] Failed to call MapViewOfFile");
    Unmap(handle);
    delete handle;
    return nullptr;
  }
  // A negative reply means the helper refused. Its reason is in the view, so it is read before
  // Unmap releases that memory.
  if (static_cast<LONG>(SendMessageA(handle->window, kCreate, wParam, lParam)) < 0) {
    ReportHelperText(error, "[Asio2DsExCreate]", handle->view);
    Unmap(handle);
    delete handle;
    return nullptr;
  }
  g_current = handle;
  return handle;
}

int Asio2DsExStart(Asio2DsHandle* handle, const DsDeviceInfo* device, char* error) {
  HelperGuard guard;
  if (handle == nullptr || device == nullptr) {
    Report(error, "[Asio2DsExStart] invalid parameter");
    return 1;
  }
  // An already started handle returns success without touching the view.
  if (handle->started) return 0;
  if (handle->window == nullptr || handle->view == nullptr) {
    Report(error, "[Asio2DsExStart] invalid handle or sharing memory");
    return 1;
  }
  // The record's own size word says how long it is; only whole records go.
  std::memcpy(handle->view, device, sizeof *device);
  // The size word is overwritten with this build's record size, whatever the caller's record said.
  reinterpret_cast<DsDeviceInfo*>(handle->view)->size = sizeof *device;
  char* after = handle->view + sizeof *device;
  // The interface path is copied just after the record, bounded by its field and terminated. An
  // empty path writes nothing after the record.
  const size_t pathLength = strnlen(device->interfacePath, sizeof device->interfacePath - 1);
  if (pathLength > 0) {
    std::memcpy(after, device->interfacePath, pathLength);
    after[pathLength] = '\0';
  }
  if (static_cast<LONG>(SendMessageA(handle->window, kStart, 0, 0)) < 0) {
    ReportHelperText(error, "[Asio2DsExStart]", handle->view);
    // started is set so that StopLocked really sends the stop message and undoes the half-made
    // start. StopLocked then clears it again.
    handle->started = 1;
    StopLocked(handle);
    return 1;
  }
  handle->started = 1;
  return 0;
}

void Asio2DsExStop(Asio2DsHandle* handle) {
  HelperGuard guard;
  if (handle != nullptr) StopLocked(handle);
}

void Asio2DsExRelease(Asio2DsHandle* handle) {
  HelperGuard guard;
  // A handle other than the current one is ignored and not deleted.
  if (handle == nullptr || handle != g_current) return;
  g_current = nullptr;
  // The order is stop first, then drop the shared view, then ask the helper window to close.
  StopLocked(handle);
  Unmap(handle);
  HWND window = handle->window;
  SendMessageA(window, kClose, 0, 0);
  handle->window = nullptr;
  // Waits up to about 1 s for the helper window to go away before freeing the handle.
  for (int i = 0; i < kCloseTries && IsWindow(window); ++i) Sleep(kTryMs);
  delete handle;
}

}  // namespace kvwireless
