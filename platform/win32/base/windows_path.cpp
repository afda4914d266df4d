// Windows path resolution onto the kernel's NT names.
#include "base/windows_path.h"

#include <mutex>
#include <vector>

#include "base/ansi_text.h"

namespace w32::detail {
namespace {

// Guards g_currentDirectory; readers get a copy taken under the lock.
std::mutex g_lock;
std::u16string g_currentDirectory = u"C:\\";

// Folds ASCII letters only; other characters compare exactly.
char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

bool SameIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

}  // namespace

std::u16string CurrentDirectory() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_currentDirectory;
}

void SetCurrentDirectoryPath(const std::u16string& fullPath) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_currentDirectory = fullPath;
}

// Slashes are turned into backslashes first, so "//server" is also caught as a device path.
// text[0] is read only after the empty check.
bool FullWindowsPath(std::u16string_view path, std::u16string* full, DWORD* error) {
  std::u16string text(path);
  for (char16_t& c : text) {
    if (c == u'/') c = u'\\';
  }
  if (text.empty()) {
    *error = ERROR_PATH_NOT_FOUND;
    return false;
  }
  // Device and interface paths are not files.
  if (text.rfind(u"\\\\", 0) == 0) {
    *error = ERROR_BAD_PATHNAME;
    return false;
  }
  std::u16string drive;
  std::u16string rest;
  if (text.size() >= 2 && text[1] == u':') {
    drive = text.substr(0, 2);
    drive[0] = Upper(drive[0]);
    rest = text.substr(2);
    if (rest.empty() || rest[0] != u'\\') {
      // "C:name" is relative to the drive's current directory: ours when on that drive.
      std::u16string current = CurrentDirectory();
      // With current directory "C:\dir", "C:name" becomes "\dir\name". With the current directory
      // on D:, it becomes "\\name", and the empty part is dropped below.
      rest = (current.compare(0, 2, drive) == 0 ? current.substr(2) : u"\\") + u"\\" + rest;
    }
  } else {
    std::u16string current = CurrentDirectory();
    drive = current.substr(0, 2);
    // A rooted "\x" keeps the current drive. "x\y" with current "C:\a" becomes "\a\x\y".
    rest = text[0] == u'\\' ? text : current.substr(2) + u"\\" + text;
  }
  std::vector<std::u16string> parts;
  size_t start = 0;
  // Empty parts and "." are dropped, so doubled and trailing backslashes vanish. ".." pops one
  // part but never goes above the root: "C:\a\..\..\b" gives "C:\b".
  while (start <= rest.size()) {
    size_t end = rest.find(u'\\', start);
    if (end == std::u16string::npos) end = rest.size();
    std::u16string part = rest.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == u".") continue;
    if (part == u"..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  *full = drive + u"\\";
  // With no parts left the result is the root, "C:\".
  for (size_t i = 0; i < parts.size(); ++i) *full += (i == 0 ? u"" : u"\\") + parts[i];
  return true;
}

std::u16string NtPathOf(const std::u16string& fullPath) {
  constexpr std::u16string_view kWindows = u"C:\\Windows";
  if (SameIgnoringCase(std::u16string_view(fullPath).substr(0, kWindows.size()), kWindows) &&
      (fullPath.size() == kWindows.size() || fullPath[kWindows.size()] == u'\\')) {
    std::u16string below = fullPath.substr(kWindows.size());
    return u"\\SystemRoot" + below;
  }
  return u"\\??\\" + fullPath;
}

bool ResolveWindowsPath(LPCSTR path, std::u16string* ntPath, std::u16string* fullPath) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::u16string full;
  DWORD error = ERROR_SUCCESS;
  // The ANSI text is widened by AnsiToWide before resolution, and FullWindowsPath's error becomes
  // the thread's last error.
  if (!FullWindowsPath(AnsiToWide(path), &full, &error)) {
    SetLastError(error);
    return false;
  }
  *ntPath = NtPathOf(full);
  // fullPath is optional; the NT path is always written on success.
  if (fullPath != nullptr) *fullPath = full;
  return true;
}

}  // namespace w32::detail
