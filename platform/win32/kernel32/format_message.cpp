// FormatMessage for the system's own messages.
#include <algorithm>
#include <cstring>
#include <string>

#include "kernel32/system_messages.h"

// Only FORMAT_MESSAGE_FROM_SYSTEM is served. Source, language and arguments are ignored, and the
// text is copied verbatim.
DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPSTR buffer, DWORD size, va_list*) {
  if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char* found = nullptr;
  for (size_t i = 0; i < w32::detail::kSystemMessageCount; ++i) {
    // The whole table is scanned, so a duplicate code resolves to its last entry.
    if (w32::detail::kSystemMessages[i].code == messageId) found = w32::detail::kSystemMessages[i].text;
  }
  if (found == nullptr) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  std::string text = std::string(found) + "\r\n";  // system messages end with a line break
  if ((flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0) {
    // Here buffer really points to an LPSTR, which receives a LocalAlloc block of at least size
    // bytes for the caller to LocalFree.
    auto* block = static_cast<LPSTR>(LocalAlloc(LMEM_FIXED, std::max<size_t>(text.size() + 1, size)));
    if (block == nullptr) return 0;
    std::memcpy(block, text.c_str(), text.size() + 1);
    *reinterpret_cast<LPSTR*>(buffer) = block;
    return static_cast<DWORD>(text.size());
  }
  // size counts the terminator: a 4-character message plus "\r\n" needs 7.
  if (size < text.size() + 1) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}
