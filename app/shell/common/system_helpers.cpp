// The application's system helpers. The version class and the Vista flag are
// cached because nearly every path consults them.
#include "app/shell/common/system_helpers.h"

#include <winver.h>

#include <cstdio>
#include <vector>

#include "app/shell/common/kv_log.h"

namespace {

// Zeroes the structure and sets its size field, which GetVersionExA reads first. Returns false
// when the call fails.
bool ReportVersion(OSVERSIONINFOA* info) {
  *info = {};
  info->dwOSVersionInfoSize = sizeof *info;
  return GetVersionExA(info) != FALSE;
}

// Any existing file or folder counts. A path whose attributes cannot be read counts as absent.
bool FileExists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

// For example, NT 5.0 gives class 5, NT 5.1 gives OS_CLASS_XP (6), and NT 6.1 or 10.0 gives
// OS_CLASS_VISTA.
int ClassifyOsVersion(const OSVERSIONINFOA& info) {
  const DWORD major = info.dwMajorVersion, minor = info.dwMinorVersion;
  if (info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
    if (major != 4) return OS_CLASS_UNKNOWN;
    if (minor == 0) return 0;
    // For 9x version 4.10, an 'A' as the second service-pack character selects class 2; anything
    // else selects class 1.
    if (minor == 10) return info.szCSDVersion[1] == 'A' ? 2 : 1;
    if (minor == 90) return 3;
    return OS_CLASS_UNKNOWN;
  }
  if (info.dwPlatformId == VER_PLATFORM_WIN32_NT) {
    if (major <= 4) return 4;
    if (major == 5) return minor == 0 ? 5 : OS_CLASS_XP;
    // Every system from Vista on takes the Vista paths, whatever it reports.
    return OS_CLASS_VISTA;
  }
  return OS_CLASS_UNKNOWN;
}

int GetOsVersionClass() {
  static int cached = OS_CLASS_UNKNOWN;
  // A failed query leaves the cache at OS_CLASS_UNKNOWN, so the next call asks the system again.
  // An unrecognised system is also queried on every call.
  if (cached == OS_CLASS_UNKNOWN) {
    OSVERSIONINFOA info;
    if (ReportVersion(&info)) cached = ClassifyOsVersion(info);
  }
  return cached;
}

bool IsOsVistaOrLater() {
  // A cache separate from GetOsVersionClass, with the same retry after a failed query.
  static int cached = OS_CLASS_UNKNOWN;
  if (cached == OS_CLASS_UNKNOWN) {
    OSVERSIONINFOA info;
    if (ReportVersion(&info)) cached = ClassifyOsVersion(info);
  }
  return cached == OS_CLASS_VISTA;
}

// Needs both the Vista class and an NT report. For example, 6.1 passes for minor 1 but 6.0 does
// not, and 10.0 passes through the major > 6 test.
static bool NtAtLeast(DWORD minor) {
  if (GetOsVersionClass() != OS_CLASS_VISTA) return false;
  OSVERSIONINFOA info;
  if (!ReportVersion(&info) || info.dwPlatformId != VER_PLATFORM_WIN32_NT) return false;
  return info.dwMajorVersion > 6 || (info.dwMajorVersion == 6 && info.dwMinorVersion >= minor);
}

bool IsOsWindows7OrLater() { return NtAtLeast(1); }
bool IsOsWindows8OrLater() { return NtAtLeast(2); }

// Loads kernel32 by its system-folder path first, then by bare name.
BOOL IsWow64() {
  char folder[MAX_PATH] = {};
  HMODULE kernel = nullptr;
  if (GetSystemDirectoryA(folder, MAX_PATH) != 0) {
    char path[MAX_PATH + 16];
    std::snprintf(path, sizeof path, "%s\\kernel32.dll", folder);
    kernel = LoadLibraryA(path);
  }
  if (kernel == nullptr) kernel = LoadLibraryA("kernel32.dll");
  if (kernel == nullptr) return FALSE;
  using IsWow64Fn = BOOL(WINAPI*)(HANDLE, PBOOL);
  auto isWow64 = reinterpret_cast<IsWow64Fn>(GetProcAddress(kernel, "IsWow64Process"));
  BOOL wow64 = FALSE;
  // A missing IsWow64Process, or a failing call to it, counts as not WOW64.
  if (isWow64 == nullptr || !isWow64(GetCurrentProcess(), &wow64)) wow64 = FALSE;
  FreeLibrary(kernel);
  return wow64;
}

// The caller's buffer must hold MAX_PATH characters; snprintf truncates longer paths.
int GetDriverIniPath(char* path) {
  if (path == nullptr) return 0;
  char windows[MAX_PATH] = {};
  if (GetWindowsDirectoryA(windows, MAX_PATH) == 0) return 0;
  // On Vista and later, the ".ini.imi" copy in the Windows folder wins when it exists.
  if (IsOsVistaOrLater()) {
    std::snprintf(path, MAX_PATH, "%s\\%s.imi", windows, "kestrel.ini");
    if (FileExists(path)) return 1;
  }
  // Otherwise writes the system-subfolder path and returns 1, whether or not that file exists.
  std::snprintf(path, MAX_PATH, "%s\\system\\%s", windows, "kestrel.ini");
  return 1;
}

BOOL GetFileVersionString(const char* filePath, std::string* version) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(filePath, &handle);
  // A size of zero means the file has no version resource or could not be read.
  if (size == 0) return FALSE;
  std::vector<unsigned char> block(size);
  if (!GetFileVersionInfoA(filePath, handle, size, block.data())) return FALSE;
  KvLogLine("not bOriginal, call VerQueryValue \n");
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(block.data(), "\\", reinterpret_cast<LPVOID*>(&fixed), &length) || fixed == nullptr ||
      length < sizeof(VS_FIXEDFILEINFO)) {
    return FALSE;
  }
  const unsigned last = LOWORD(fixed->dwFileVersionLS);
  char text[64];
  std::snprintf(text, sizeof text, "%d.%d.%d.%s%d", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                HIWORD(fixed->dwFileVersionLS), last < 10 ? "0" : "", last);
  *version = text;
  KvLogLine("VerQueryValue success, format sVersion(%s) \n", text);
  return TRUE;
}

std::string TruncateWithEllipsis(const std::string& text, int n) {
  // Text no longer than n comes back unchanged. A negative n always falls through to the cut.
  if (n >= 0 && static_cast<size_t>(n) >= text.size()) return text;
  // With n below 2, only "..." remains. For example, "abcdef" with n 4 gives "ab...".
  return text.substr(0, n < 2 ? 0 : n - 2) + "...";
}
