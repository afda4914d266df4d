// Reading a whole file with CreateFileA and ReadFile.
#include "w32internal/gdi32/file_bytes.h"

namespace w32::gdi {

// Reads in 64 KiB chunks until ReadFile reports zero bytes or fails. If the total would pass
// limit, it sets ERROR_NOT_ENOUGH_MEMORY and returns false, leaving the bytes read so far in
// place. The handle is closed on every path after the open.
bool ReadFileBytes(LPCSTR path, std::vector<uint8_t>* bytes, size_t limit) {
  bytes->clear();
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  uint8_t chunk[65536];
  DWORD got = 0;
  bool ok = true;
  while ((ok = ReadFile(file, chunk, sizeof(chunk), &got, nullptr) != FALSE) && got > 0) {
    if (bytes->size() + got > limit) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      ok = false;
      break;
    }
    bytes->insert(bytes->end(), chunk, chunk + got);
  }
  CloseHandle(file);
  return ok;
}

}  // namespace w32::gdi
