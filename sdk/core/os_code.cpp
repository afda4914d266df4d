// GetOsCode from GetVersionExA: platform, major and minor version, and the
// service-pack letter that tells Windows 98 SE from Windows 98.
#include "sdk/core/os_code.h"

#include <windows.h>

namespace kvsdk {

int GetOsCode() {
  OSVERSIONINFOA info = {};
  info.dwOSVersionInfoSize = sizeof info;
  if (!GetVersionExA(&info)) return OS_CODE_LATER;
  const DWORD major = info.dwMajorVersion, minor = info.dwMinorVersion;
  if (info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
    if (major != 4) return OS_CODE_LATER;
    if (minor == 0) return 0;
    if (minor == 10) return info.szCSDVersion[1] == 'A' ? 2 : 1;
    if (minor == 90) return 3;
    return OS_CODE_LATER;
  }
  if (info.dwPlatformId == VER_PLATFORM_WIN32_NT) {
    if (major <= 4) return 4;
    if (major == 5) return minor == 0 ? 5 : OS_CODE_XP;
    if (major == 6 && minor == 0) return OS_CODE_VISTA;
    return OS_CODE_LATER;
  }
  return OS_CODE_LATER;
}

}  // namespace kvsdk
