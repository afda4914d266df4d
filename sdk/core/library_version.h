// A file's version from its version resource: the FileVersion string of the
// first translation that has one, or the fixed version as "%d.%d.%d.%d".
#pragma once

namespace kvsdk {

enum LibraryVersionForm : int { LIBRARY_VERSION_FIXED = 0, LIBRARY_VERSION_STRING = 1 };

// 0 for an empty path, a missing file or a directory; 1 otherwise, also
// when the file has no version resource (nothing copied then).
int GetLibraryFileVersion(const char* path, char* out, int form);
// The fixed version words (major, minor, build, revision); false without one.
bool GetFixedFileVersion(const char* path, unsigned words[4]);

}  // namespace kvsdk
