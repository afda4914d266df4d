// Outside libraries come from the folder of the running program.
#include "sdk/wireless/outside_library.h"

#include <cstring>

namespace kvwireless {

HMODULE LoadOutsideLibrary(const char* fileName) {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  char* slash = std::strrchr(path, '\\');
  if (slash == nullptr) return nullptr;
  size_t folder = static_cast<size_t>(slash - path) + 1;
  if (folder + std::strlen(fileName) >= MAX_PATH) return nullptr;
  std::strcpy(path + folder, fileName);
  return LoadLibraryA(path);
}

}  // namespace kvwireless
