// A whole file read through the Win32 file calls (so Windows paths resolve
// as for every other file the program opens), for the image and font loaders.
#pragma once
#include <windows.h>

#include <cstdint>
#include <vector>

namespace w32::gdi {

// False (with the last error) when the file cannot be read or is over `limit` bytes.
bool ReadFileBytes(LPCSTR path, std::vector<uint8_t>* bytes, size_t limit = 256u << 20);

}  // namespace w32::gdi
