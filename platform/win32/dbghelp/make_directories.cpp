// MakeSureDirectoryPathExists over the file calls of kernel32.
#include <dbghelp.h>

#include <string>

BOOL MakeSureDirectoryPathExists(PCSTR dirPath) {
  if (dirPath == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string path = dirPath;
  size_t last = path.find_last_of("\\/");
  // Without a separator there is no folder to make, and the call succeeds.
  if (last == std::string::npos) return TRUE;
  // Each prefix ending at a separator, skipping the drive's root.
  for (size_t at = path.find_first_of("\\/", 3); at != std::string::npos && at <= last;
       at = path.find_first_of("\\/", at + 1)) {
    std::string folder = path.substr(0, at);
    // Makes every folder up to the last separator; "C:\a\b\f" makes "C:\a" then "C:\a\b". A folder
    // that already exists is fine, and any other failure stops the call.
    if (!CreateDirectoryA(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return FALSE;
  }
  DWORD attributes = GetFileAttributesA(path.substr(0, last).c_str());
  // A file standing where the last folder should be fails with ERROR_PATH_NOT_FOUND.
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}
