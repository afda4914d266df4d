// What the system says about itself: its version (a machine setting, Windows
// 7 unless set), its name, language, processor and this process's identity.
#include <ksim/io.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include <w32sim/directx.h>
#include <w32sim/machine.h>

#include "base/user_objects.h"
#include "kernel32/user_mode_reset.h"

namespace {

// Everything the version functions report for one Windows version.
struct VersionFacts {
  DWORD major, minor, build;
  const char* servicePack;
  WORD servicePackMajor;
};

// An enum value outside the listed cases reports the same facts as Seven.
VersionFacts Facts(w32sim::WindowsVersion version) {
  switch (version) {
    case w32sim::WindowsVersion::XP:
      return {5, 1, 2600, "Service Pack 3", 3};
    case w32sim::WindowsVersion::Vista:
      return {6, 0, 6002, "Service Pack 2", 2};
    case w32sim::WindowsVersion::Seven:
      return {6, 1, 7601, "Service Pack 1", 1};
    case w32sim::WindowsVersion::Eight:
      return {6, 2, 9200, "", 0};
  }
  return {6, 1, 7601, "Service Pack 1", 1};
}

// Read by every version function, so a change shows up at their next call.
std::atomic<w32sim::WindowsVersion> g_version{w32sim::WindowsVersion::Seven};
constexpr LCID kEnglishUs = MAKELCID(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), SORT_DEFAULT);
std::atomic<LCID> g_systemLcid{kEnglishUs};
std::mutex g_nameLock;
// Guarded by g_nameLock, since a std::string cannot be read and written at the same time.
std::string g_computerName = "KESTREL-PC";

}  // namespace

void w32sim::SetWindowsVersion(WindowsVersion version) {
  g_version = version;
  // The kernel's WDM version of the same system: XP's is 1.20.
  VersionFacts facts = Facts(version);
  // Other versions pass their major and minor numbers as the WDM version, for example 6.1 for
  // Seven.
  if (version == WindowsVersion::XP) {
    ksim::SetWdmVersion(1, 0x20);
  } else {
    ksim::SetWdmVersion(static_cast<UCHAR>(facts.major), static_cast<UCHAR>(facts.minor));
  }
}

w32sim::WindowsVersion w32sim::CurrentWindowsVersion() { return g_version; }

void w32sim::SetComputerName(const std::string& name) {
  std::lock_guard<std::mutex> guard(g_nameLock);
  g_computerName = name;
}

void w32sim::SetSystemDefaultLcid(uint32_t lcid) { g_systemLcid = lcid; }

DWORD GetVersion() {
  VersionFacts facts = Facts(g_version);
  // Major in the low byte, minor in the next byte, build in the high word: Seven gives 6 | 1<<8 |
  // 7601<<16 = 0x1DB10106.
  return facts.major | (facts.minor << 8) | (facts.build << 16);
}

BOOL GetVersionExA(LPOSVERSIONINFOA info) {
  // Only the two structure sizes are accepted, and the size decides whether the extended fields
  // are written.
  if (info == nullptr ||
      (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA) && info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXA))) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  VersionFacts facts = Facts(g_version);
  DWORD size = info->dwOSVersionInfoSize;
  // Only the caller's stated size is cleared; the size field is then put back, since memset wipes
  // it.
  std::memset(info, 0, size);
  info->dwOSVersionInfoSize = size;
  info->dwMajorVersion = facts.major;
  info->dwMinorVersion = facts.minor;
  info->dwBuildNumber = facts.build;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  // The service pack strings are short constants that fit szCSDVersion.
  std::strcpy(info->szCSDVersion, facts.servicePack);
  if (size == sizeof(OSVERSIONINFOEXA)) {
    auto* ex = reinterpret_cast<LPOSVERSIONINFOEXA>(info);
    ex->wServicePackMajor = facts.servicePackMajor;
    ex->wProductType = VER_NT_WORKSTATION;
  }
  return TRUE;
}

BOOL IsWow64Process(HANDLE process, PBOOL wow64) {
  if (wow64 == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Any handle other than the current-process pseudo-handle must be a live user object; every
  // accepted process reports FALSE for WOW64.
  if (process != GetCurrentProcess() && w32::detail::ReferenceHandle(process) == nullptr) return FALSE;
  *wow64 = FALSE;
  return TRUE;
}

LCID GetSystemDefaultLCID() { return g_systemLcid.load(); }
LANGID GetSystemDefaultLangID() { return LANGIDFROMLCID(g_systemLcid.load()); }
// The user language is fixed to US English, unlike the system language, which SetSystemDefaultLcid
// can change.
LANGID GetUserDefaultLangID() { return MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US); }

BOOL GetComputerNameA(LPSTR buffer, LPDWORD size) {
  if (size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string name;
  {
    // The name is copied under the lock, so the copy out to the caller runs unlocked.
    std::lock_guard<std::mutex> guard(g_nameLock);
    name = g_computerName;
  }
  DWORD result = w32::detail::CopyOutString(name, buffer, *size);
  // A result longer than the name is treated as a buffer too small, and *size then carries that
  // result.
  if (result > name.size()) {
    *size = result;
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return FALSE;
  }
  *size = result;
  return TRUE;
}

void GetSystemInfo(LPSYSTEM_INFO info) {
  *info = {};
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
  info->dwPageSize = 4096;
  info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(0x10000);
  info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(0x7FFFFFFEFFFFull);
  info->dwActiveProcessorMask = 1;
  info->dwNumberOfProcessors = 1;
  info->dwProcessorType = 8664;
  info->dwAllocationGranularity = 64 * 1024;
  info->wProcessorLevel = 6;
}

namespace w32::detail {
// Puts every machine setting back to its first value: Windows 7, the first computer name, the
// first process id, default DirectX versions and US English.
void ResetSystemInfo() {
  w32sim::SetWindowsVersion(w32sim::WindowsVersion::Seven);
  w32sim::SetComputerName("KESTREL-PC");
  w32sim::SetProcessId(0x0F30);
  w32sim::SetDxDiagDirectXVersion(w32sim::DirectXVersion{});
  w32sim::SetDirectXLevel(w32sim::DirectXVersion{});
  w32sim::SetSystemDefaultLcid(kEnglishUs);
}
}  // namespace w32::detail
