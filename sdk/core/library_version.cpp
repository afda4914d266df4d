// GetLibraryFileVersion over the version resource calls.
#include "sdk/core/library_version.h"

#include <windows.h>
#include <winver.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace kvsdk {
namespace {

// Asks for the version-info size first and sizes the buffer to match. A size of 0 means there is
// no version resource or the file can't be read, so it returns false before any allocation. The
// handle value is handed back unchanged to GetFileVersionInfoA.
bool ReadBlock(const char* path, std::vector<BYTE>* block) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(path, &handle);
  if (size == 0) return false;
  block->assign(size, 0);
  return GetFileVersionInfoA(path, handle, size, block->data()) != FALSE;
}

}  // namespace

// Reads the version block a second time, apart from any block the caller already holds. Returns
// false for a null path, a missing block, or a root value too short to hold a whole
// VS_FIXEDFILEINFO.
bool GetFixedFileVersion(const char* path, unsigned words[4]) {
  std::vector<BYTE> block;
  if (path == nullptr || !ReadBlock(path, &block)) return false;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(block.data(), "\\", reinterpret_cast<LPVOID*>(&fixed), &length) || length < sizeof *fixed) {
    return false;
  }
  // Each DWORD holds two words, high word first. For example, dwFileVersionMS 0x00050002 and
  // dwFileVersionLS 0x00010003 give 5, 2, 1, 3.
  words[0] = HIWORD(fixed->dwFileVersionMS);
  words[1] = LOWORD(fixed->dwFileVersionMS);
  words[2] = HIWORD(fixed->dwFileVersionLS);
  words[3] = LOWORD(fixed->dwFileVersionLS);
  return true;
}

int GetLibraryFileVersion(const char* path, char* out, int form) {
  if (path == nullptr || path[0] == '\0' || out == nullptr) return 0;
  const DWORD attributes = GetFileAttributesA(path);
  // A directory answers 0. A path whose attributes can't be read still goes on to the version
  // read.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return 0;
  std::vector<BYTE> block;
  // Loaded libraries answer from the module table even without a file.
  if (!ReadBlock(path, &block)) return attributes != INVALID_FILE_ATTRIBUTES ? 1 : 0;
  // The fixed form reads the file again through GetFixedFileVersion. If that fails, the result is
  // still 1 and out is left untouched.
  if (form == LIBRARY_VERSION_FIXED) {
    unsigned w[4];
    if (GetFixedFileVersion(path, w)) std::sprintf(out, "%u.%u.%u.%u", w[0], w[1], w[2], w[3]);
    return 1;
  }
  WORD* translations = nullptr;
  UINT length = 0;
  // The translation value is an array of WORD pairs, each a language followed by a code page.
  if (!VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<LPVOID*>(&translations), &length)) {
    return 1;
  }
  // Steps one pair at a time and reads a pair only if both words lie within length. For example,
  // length 4 gives one pass with i = 0; at i = 2, 8 > 4 ends the loop.
  for (UINT i = 0; (i + 2) * sizeof(WORD) <= length; i += 2) {
    char query[64];
    // Each pair becomes eight hex digits. For example, 0x0409 and 0x04b0 give "040904b0".
    std::snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\FileVersion", translations[i], translations[i + 1]);
    char* text = nullptr;
    UINT textLength = 0;
    if (VerQueryValueA(block.data(), query, reinterpret_cast<LPVOID*>(&text), &textLength) && text != nullptr) {
      std::memcpy(out, text, std::strlen(text) + 1);
      return 1;
    }
  }
  // No translation had a FileVersion string, so out is left unwritten but the call still reports
  // 1.
  return 1;
}

}  // namespace kvsdk
