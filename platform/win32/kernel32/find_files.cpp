// FindFirstFile / FindNextFile: a folder of the state folder listed without
// following links, matched against a Windows wildcard without regard to case.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ksim/files.h>
#include <ksim/unicode.h>
#include <wide_string.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/ansi_text.h"
#include "base/user_objects.h"
#include "base/windows_path.h"

using namespace w32::detail;

namespace {

// Snapshot of one search, taken whole by FindFirstFileA; next is the index of the entry
// FindNextFileA returns next, and entries never changes after creation.
struct FindObject : UserObject {
  FindObject() : UserObject(ObjectKind::Find) {}
  std::vector<WIN32_FIND_DATAA> entries;
  size_t next = 0;
};

// Recursive wildcard match: '*' tries every split of the rest of the name, skipping 0 up to all
// remaining characters, '?' takes any one character, and other characters compare after towupper.
// Example: "A*.TXT" against "a.b.txt" matches once the star skips "." and "b" (skip 2). An empty
// pattern matches only an empty name.
bool Matches(std::u16string_view pattern, std::u16string_view name) {
  if (pattern.empty()) return name.empty();
  if (pattern[0] == u'*') {
    for (size_t skip = 0; skip <= name.size(); ++skip) {
      if (Matches(pattern.substr(1), name.substr(skip))) return true;
    }
    return false;
  }
  if (name.empty()) return false;
  if (pattern[0] != u'?' && towupper(pattern[0]) != towupper(name[0])) return false;
  return Matches(pattern.substr(1), name.substr(1));
}

// FILETIME counts 100 ns ticks since 1601. The code adds the seconds between 1601 and 1970, scales
// by 10,000,000 ticks per second and adds nanoseconds / 100, so tv_sec 0 with tv_nsec 250 gives
// 116444736000000002. It then splits the result into low and high 32 bits.
FILETIME FileTimeOf(const struct timespec& t) {
  constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
  int64_t value = (static_cast<int64_t>(t.tv_sec) + kSecondsFrom1601To1970) * 10'000'000 + t.tv_nsec / 100;
  return {static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

// Folders are marked DIRECTORY and everything else ARCHIVE, with READONLY added when the
// owner-write bit is clear. All three times come from the modification time, and only non-folders
// get a size. The name copy stops at MAX_PATH - 1 bytes, so the zeroed struct keeps its
// terminator.
WIN32_FIND_DATAA EntryOf(const std::string& ansiName, const struct stat& st) {
  WIN32_FIND_DATAA entry = {};
  entry.dwFileAttributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if ((st.st_mode & S_IWUSR) == 0) entry.dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
  entry.ftCreationTime = entry.ftLastAccessTime = entry.ftLastWriteTime = FileTimeOf(st.st_mtim);
  if (!S_ISDIR(st.st_mode)) {
    entry.nFileSizeLow = static_cast<DWORD>(st.st_size);
    entry.nFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(st.st_size) >> 32);
  }
  std::strncpy(entry.cFileName, ansiName.c_str(), MAX_PATH - 1);
  return entry;
}

// Sort key for the listing, upper-cased per UTF-16 unit.
std::u16string Folded(std::u16string text) {
  for (char16_t& c : text) c = towupper(c);
  return text;
}

}  // namespace

HANDLE FindFirstFileA(LPCSTR fileName, LPWIN32_FIND_DATAA findData) {
  if (fileName == nullptr || findData == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::u16string given = AnsiToWide(fileName);
  std::u16string full;
  DWORD error = ERROR_SUCCESS;
  // An empty name or a trailing separator is refused. A resolution failure reports
  // FullWindowsPath's error, or ERROR_FILE_NOT_FOUND if it set none.
  if (given.empty() || given.back() == u'\\' || given.back() == u'/' || !FullWindowsPath(given, &full, &error)) {
    SetLastError(error != ERROR_SUCCESS ? error : ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  size_t slash = full.rfind(u'\\');
  // A backslash at index 2 means a drive root such as "C:\*", so the folder keeps its backslash
  // ("C:\"). For "C:\dir\*.txt" the folder is "C:\dir" and the pattern is "*.txt".
  std::u16string folder = full.substr(0, slash == 2 ? 3 : slash);
  std::u16string pattern = full.substr(slash + 1);
  if (pattern == u"*.*") pattern.resize(1);  // "*": every name, with or without a dot
  std::string hostFolder;
  int fd = -1;
  // O_NOFOLLOW and O_DIRECTORY make a link or a non-folder fail here. Every failure maps to
  // ERROR_PATH_NOT_FOUND.
  if (NT_SUCCESS(ksim::NtPathToHostPath(NtPathOf(folder), &hostFolder))) {
    fd = open(hostFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // On success the DIR owns fd and closedir closes it; on failure fd is still ours to close.
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto find = std::make_shared<FindObject>();
  std::vector<std::pair<std::u16string, WIN32_FIND_DATAA>> found;
  // A three-character folder is a drive root, and root listings omit "." and "..".
  bool root = folder.size() == 3;
  while (dirent* d = readdir(dir)) {
    std::string hostName = d->d_name;
    struct stat st {};
    // Links are not followed, so a link is neither regular nor a folder and is skipped on the next
    // line. A name that vanished after readdir is skipped too.
    if (fstatat(fd, hostName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
    // The dot entries get keys of code unit 1 or 2, which put "." before "..".
    bool dots = hostName == "." || hostName == "..";
    if (dots && root) continue;
    std::u16string name;
    // Names that are not exact UTF-8 are left out.
    if (!ksim::Utf8ToUtf16Exact(hostName, &name) || !Matches(pattern, name)) continue;
    // Dots first, then the names in case-insensitive order, as NTFS lists them.
    found.emplace_back(dots ? std::u16string(hostName.size() == 1 ? u"\x01" : u"\x02") : Folded(name),
                       EntryOf(WideToAnsi(name), st));
  }
  closedir(dir);
  // No match creates no handle, and the FindObject is released.
  if (found.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // The key comparison uses UTF-16 code-unit values of the upper-cased names. Equal keys keep no
  // defined relative order.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [key, entry] : found) find->entries.push_back(entry);
  *findData = find->entries[0];
  // Entry 0 has already gone to the caller, so FindNextFileA starts at 1.
  find->next = 1;
  return InsertHandle(std::move(find));
}

// Serves the snapshot only: files made after FindFirstFileA do not appear.
BOOL FindNextFileA(HANDLE handle, LPWIN32_FIND_DATAA findData) {
  auto find = ReferenceHandleAs<FindObject>(handle, ObjectKind::Find);
  if (find == nullptr) return FALSE;
  if (findData == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // next is not advanced here, so every later call fails the same way.
  if (find->next >= find->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  *findData = find->entries[find->next++];
  return TRUE;
}

BOOL FindClose(HANDLE handle) {
  // Only a Find object is closed, so a file handle passed here returns FALSE and stays open.
  if (ReferenceHandleAs<FindObject>(handle, ObjectKind::Find) == nullptr) return FALSE;
  return CloseHandle(handle);
}
