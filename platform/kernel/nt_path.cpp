// NT paths in the state folder: name checks, the case-insensitive walk on
// the host (openat from directory to directory, links never followed) and
// the state folder itself.
#include "nt_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include <ksim/files.h>
#include <ksim/unicode.h>

namespace ksim::files {
namespace {

// Upper-cases each UTF-16 unit on its own with towupper, so the result always has the same length
// as the input; names are compared in this form wherever case must not matter.
std::u16string Fold(std::u16string_view s) {
  std::u16string folded(s);
  for (char16_t& c : folded) c = towupper(c);
  return folded;
}

// The size test rejects names of different lengths before either string is folded and copied.
bool SameName(std::u16string_view a, std::u16string_view b) { return a.size() == b.size() && Fold(a) == Fold(b); }

// Keeps empty pieces and always returns at least one part. For example, "a\\b" gives "a", "", "b",
// a trailing backslash gives a trailing "", and "" gives a single "". Callers rely on parts[0]
// existing.
std::vector<std::u16string_view> SplitRaw(std::u16string_view s) {
  std::vector<std::u16string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = s.find(u'\\', start);
    parts.push_back(s.substr(start, end == s.npos ? s.npos : end - start));
    if (end == s.npos) return parts;
    start = end + 1;
  }
}

// Rejects an empty piece, so doubled or stray backslashes fail here. Also rejects a piece of more
// than 255 units, one made only of dots (".", ".." and "..."), and one holding a control character
// or one of the listed characters. A backslash cannot occur because SplitRaw has already split on
// it.
NTSTATUS CheckComponent(std::u16string_view c) {
  if (c.empty() || c.size() > 255) return STATUS_OBJECT_NAME_INVALID;
  if (c.find_first_not_of(u'.') == c.npos) return STATUS_OBJECT_NAME_INVALID;
  for (char16_t ch : c) {
    if (ch < 0x20 || std::u16string_view(u"\"*/:<>?|").find(ch) != std::u16string_view::npos) {
      return STATUS_OBJECT_NAME_INVALID;
    }
  }
  std::string utf8;
  // The name must also convert exactly to UTF-8, because that converted form is the one used on
  // the host.
  if (!Utf16ToUtf8Exact(c, &utf8)) return STATUS_OBJECT_NAME_INVALID;
  return STATUS_SUCCESS;
}

// Stops at the first bad piece and returns its status; `out` then holds only the pieces checked
// before it.
NTSTATUS CheckComponents(const std::vector<std::u16string_view>& parts, std::vector<std::u16string>* out) {
  out->clear();
  for (std::u16string_view c : parts) {
    NTSTATUS status = CheckComponent(c);
    if (!NT_SUCCESS(status)) return status;
    out->emplace_back(c);
  }
  return STATUS_SUCCESS;
}

// `path` is filled lazily by StateFolderPath or set by the public setters. `temporary` is
// non-empty only between UseTemporaryStateFolder and RemoveTemporaryStateFolder. `owner` is the
// process id that last recorded a folder in `madeHere`.
struct StateFolderState {
  std::mutex mutex;
  std::string path;
  std::string temporary;
  // Folders this process made in the temp dir and has not removed yet; they
  // go at exit, so no run leaves one behind. A forked child keeps its
  // parent's (the owner is the process that made them).
  std::vector<std::string> madeHere;
  pid_t owner = 0;
};

StateFolderState& State() {
  // Allocated and never destroyed, so the atexit handler can still lock it while the process
  // exits.
  static auto* s = new StateFolderState;
  return *s;
}

void RemoveFoldersMadeHere() {
  StateFolderState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  // A forked child inherits the list and the handler, but only the process that made the folders
  // removes them.
  if (s.owner != ::getpid()) return;
  std::error_code ec;
  for (const std::string& folder : s.madeHere) std::filesystem::remove_all(folder, ec);
  s.madeHere.clear();
}

// Called with the mutex held.
void RememberFolderMadeHere(StateFolderState& s, const std::string& folder) {
  static std::once_flag registered;
  // Registers the cleanup once per process. A forked child inherits the registration along with
  // the flag.
  std::call_once(registered, [] { std::atexit(RemoveFoldersMadeHere); });
  // A forked child recording its first folder drops the parent's entries, so its own exit never
  // deletes folders the parent still uses.
  if (s.owner != ::getpid()) s.madeHere.clear();
  s.owner = ::getpid();
  s.madeHere.push_back(folder);
}

void ForgetFolderMadeHere(StateFolderState& s, const std::string& folder) {
  std::erase(s.madeHere, folder);
}

}  // namespace

const char* AreaFolderName(Area area) { return area == Area::SystemRoot ? "SystemRoot" : "C"; }

NTSTATUS ParseAbsolutePath(std::u16string_view path, NtPath* out) {
  // An embedded NUL is rejected before splitting so it cannot hide inside a component.
  if (path.find(u'\0') != path.npos) return STATUS_OBJECT_NAME_INVALID;
  if (path.empty() || path[0] != u'\\') return STATUS_OBJECT_PATH_SYNTAX_BAD;
  std::vector<std::u16string_view> parts = SplitRaw(path.substr(1));
  size_t first;
  if (SameName(parts[0], u"SystemRoot")) {
    out->area = Area::SystemRoot;
    first = 1;
  } else if (SameName(parts[0], u"DosDevices") || SameName(parts[0], u"??") || SameName(parts[0], u"GLOBAL??")) {
    if (parts.size() < 2 || parts[1].empty()) return STATUS_OBJECT_NAME_INVALID;
    // Only drive C: exists on this machine.
    if (!SameName(parts[1], u"C:")) return parts.size() == 2 ? STATUS_OBJECT_NAME_NOT_FOUND : STATUS_OBJECT_PATH_NOT_FOUND;
    // The volume itself is not opened as a file.
    if (parts.size() == 2) return STATUS_ACCESS_DENIED;
    out->area = Area::DriveC;
    first = 2;
  } else {
    // Other object directories and devices do not exist here; \Device is
    // there but empty.
    const size_t missing = SameName(parts[0], u"Device") ? 1 : 0;
    // "\" gives parts {""}, so missing is 0 and the size is 1, giving NAME_NOT_FOUND. "\Foo\bar"
    // gives PATH_NOT_FOUND. "\Device\X" has size 2, which equals missing + 1, giving
    // NAME_NOT_FOUND.
    return parts.size() == missing + 1 ? STATUS_OBJECT_NAME_NOT_FOUND : STATUS_OBJECT_PATH_NOT_FOUND;
  }
  // `out->area` is already set here even if the component check below fails.
  std::vector<std::u16string_view> rest(parts.begin() + static_cast<std::ptrdiff_t>(first), parts.end());
  // "\SystemRoot", "\SystemRoot\" and "\??\C:\" name the area's root directory.
  if (rest.size() == 1 && rest[0].empty()) rest.clear();
  return CheckComponents(rest, &out->components);
}

// Only the top-level folder is tested, case-insensitively; anything under the other folders of
// drive C is writable.
bool UserMayWrite(const NtPath& path) {
  if (path.area == Area::SystemRoot) return false;
  if (path.components.empty()) return false;  // the root of drive C itself
  const std::u16string& top = path.components.front();
  return !SameName(top, u"Windows") && !SameName(top, u"Program Files") && !SameName(top, u"Program Files (x86)");
}

NTSTATUS ParseRelativePath(std::u16string_view path, std::vector<std::u16string>* components) {
  if (path.find(u'\0') != path.npos) return STATUS_OBJECT_NAME_INVALID;
  // An empty relative path means the start directory itself and yields no components.
  if (!path.empty() && path[0] == u'\\') return STATUS_OBJECT_PATH_SYNTAX_BAD;
  if (path.empty()) {
    components->clear();
    return STATUS_SUCCESS;
  }
  return CheckComponents(SplitRaw(path), components);
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

// The self check keeps the descriptor from being closed and then taken back.
Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

// `notFound` lets the caller choose what a missing final entry means (name or path not found).
// ELOOP maps to access denied because every open here uses O_NOFOLLOW, so a link in the way is
// refused.
NTSTATUS StatusFromErrno(int error, NTSTATUS notFound) {
  switch (error) {
    case ENOENT: return notFound;
    case ENOTDIR: return STATUS_OBJECT_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case ELOOP:
    case EROFS:
    case ETXTBSY: return STATUS_ACCESS_DENIED;
    case EEXIST: return STATUS_OBJECT_NAME_COLLISION;
    case EISDIR: return STATUS_FILE_IS_A_DIRECTORY;
    case ENOTEMPTY: return STATUS_DIRECTORY_NOT_EMPTY;
    case ENOSPC:
    case EFBIG:
    case EDQUOT: return STATUS_DISK_FULL;
    case ENAMETOOLONG: return STATUS_OBJECT_NAME_INVALID;
    case EMFILE:
    case ENFILE:
    case ENOMEM: return STATUS_INSUFFICIENT_RESOURCES;
    case EINVAL: return STATUS_INVALID_PARAMETER;
    default: return STATUS_UNSUCCESSFUL;
  }
}

// Tries the exact spelling first and scans the directory only on ENOENT. `hostName` is set to the
// name as written even when nothing is found, so a caller can create the entry under that
// spelling. `st` is filled only when the entry exists.
NTSTATUS LookupEntry(int directory, std::u16string_view name, std::string* hostName, bool* exists,
                     struct stat* st) {
  std::string utf8;
  if (!Utf16ToUtf8Exact(name, &utf8)) return STATUS_OBJECT_NAME_INVALID;
  *exists = false;
  *hostName = utf8;
  if (::fstatat(directory, utf8.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0) {
    *exists = true;
  } else if (errno != ENOENT) {
    return StatusFromErrno(errno, STATUS_OBJECT_NAME_NOT_FOUND);
  } else {
    // Not there as written: look for the same name in another case. Of
    // several, the first in byte order, so the choice does not depend on the
    // order the host lists them in.
    const int listFd = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A new descriptor is opened because fdopendir takes ownership of it and closedir closes it,
    // leaving `directory` open for the caller.
    if (listFd < 0) return StatusFromErrno(errno, STATUS_OBJECT_PATH_NOT_FOUND);
    DIR* dir = ::fdopendir(listFd);
    if (dir == nullptr) {
      ::close(listFd);
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    const std::u16string folded = Fold(name);
    std::string best;
    while (const dirent* e = ::readdir(dir)) {
      const std::string_view entry(e->d_name);
      if (entry == "." || entry == "..") continue;
      std::u16string wide;
      // A candidate must convert exactly and have the same UTF-16 length before the folded
      // comparison is made.
      if (!Utf8ToUtf16Exact(entry, &wide) || wide.size() != name.size() || Fold(wide) != folded) continue;
      // Host names are never empty, so an empty `best` means no match yet. For example, with
      // "README.txt" and "Readme.txt" present, "README.txt" wins because 'E' (0x45) sorts before
      // 'e' (0x65).
      if (best.empty() || entry < best) best = entry;
    }
    ::closedir(dir);
    if (!best.empty()) {
      if (::fstatat(directory, best.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) {
        return StatusFromErrno(errno, STATUS_OBJECT_NAME_NOT_FOUND);
      }
      *exists = true;
      *hostName = best;
    }
  }
  // Links (never followed here), devices and pipes are refused even though they exist.
  if (*exists && !S_ISREG(st->st_mode) && !S_ISDIR(st->st_mode)) return STATUS_ACCESS_DENIED;
  return STATUS_SUCCESS;
}

NTSTATUS OpenArea(Area area, Fd* out) {
  const std::string state = StateFolderPath();
  Fd stateFd(::open(state.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!stateFd.valid()) return StatusFromErrno(errno, STATUS_OBJECT_PATH_NOT_FOUND);
  const char* name = AreaFolderName(area);
  // The area folder is created on first use; EEXIST just means it is already there.
  if (::mkdirat(stateFd.get(), name, 0755) != 0 && errno != EEXIST) {
    return StatusFromErrno(errno, STATUS_OBJECT_PATH_NOT_FOUND);
  }
  Fd areaFd(::openat(stateFd.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!areaFd.valid()) {
    // A link (or anything but a directory) put in the area's place.
    if (errno == ELOOP || errno == ENOTDIR) return STATUS_ACCESS_DENIED;
    return StatusFromErrno(errno, STATUS_OBJECT_PATH_NOT_FOUND);
  }
  *out = std::move(areaFd);
  return STATUS_SUCCESS;
}

NTSTATUS Walk(int start, const std::vector<std::u16string>& components, bool makeDirectories, Resolved* out) {
  // The start directory is reopened so the result owns its own descriptor and the caller's `start`
  // stays untouched.
  Fd current(::openat(start, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!current.valid()) return StatusFromErrno(errno, STATUS_OBJECT_PATH_NOT_FOUND);
  // With no components the result describes the start directory itself: `self` is true, `leaf` is
  // "." and `hostPath` is empty.
  if (components.empty()) {
    if (::fstat(current.get(), &out->st) != 0) return StatusFromErrno(errno, STATUS_OBJECT_PATH_NOT_FOUND);
    out->parent = std::move(current);
    out->leaf = ".";
    out->exists = true;
    out->self = true;
    out->hostPath.clear();
    return STATUS_SUCCESS;
  }
  std::string hostPath;
  // Every component except the last must be a directory. Missing ones are created only if
  // `makeDirectories` is set, under the spelling given. EEXIST is tolerated when another creator
  // gets there first.
  for (size_t i = 0; i + 1 < components.size(); ++i) {
    std::string name;
    bool exists;
    struct stat st {};
    NTSTATUS status = LookupEntry(current.get(), components[i], &name, &exists, &st);
    if (!NT_SUCCESS(status)) return status;
    if (!exists) {
      if (!makeDirectories) return STATUS_OBJECT_PATH_NOT_FOUND;
      if (::mkdirat(current.get(), name.c_str(), 0755) != 0 && errno != EEXIST) {
        return StatusFromErrno(errno, STATUS_OBJECT_PATH_NOT_FOUND);
      }
    } else if (!S_ISDIR(st.st_mode)) {
      return STATUS_OBJECT_PATH_NOT_FOUND;
    }
    // O_NOFOLLOW stops a link swapped in after LookupEntry from being entered.
    Fd next(::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return StatusFromErrno(errno, STATUS_OBJECT_PATH_NOT_FOUND);
    current = std::move(next);
    // `hostPath` is relative to `start` and uses the host's actual case. For example, "users",
    // "A", "f.txt" can become "Users/a/f.txt".
    hostPath += name + "/";
  }
  // The last component is only looked up, never created; the caller decides what to do with a
  // missing leaf.
  NTSTATUS status = LookupEntry(current.get(), components.back(), &out->leaf, &out->exists, &out->st);
  if (!NT_SUCCESS(status)) return status;
  out->parent = std::move(current);
  out->self = false;
  out->hostPath = hostPath + out->leaf;
  return STATUS_SUCCESS;
}

std::string StateFolderPath() {
  StateFolderState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  // The folder is made on the first call and reused after that; the path is returned as a copy
  // taken under the lock.
  if (s.path.empty()) {
    // A fresh folder, never one a process of the same id left behind.
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) /
                           ("kestrel-state-" + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) != nullptr) {
      RememberFolderMadeHere(s, pattern);
      s.path = pattern;
    } else {
      const std::filesystem::path folder =
          std::filesystem::temp_directory_path(ec) / ("kestrel-state-" + std::to_string(::getpid()));
      // create_directories returns false for a folder that already existed, so an existing folder
      // is used but not recorded for removal at exit.
      if (std::filesystem::create_directories(folder, ec)) RememberFolderMadeHere(s, folder.string());
      s.path = folder.string();
    }
  }
  return s.path;
}

}  // namespace ksim::files

namespace ksim {

bool SetStateFolder(const std::string& hostPath, std::string* error) {
  // Never made here: the folder is the machine's disk, made by whoever sets
  // up the machine. A program that starts, or goes on, after its machine has
  // gone and its folder with it must not leave a folder of it behind.
  std::error_code ec;
  // The folder must already exist; nothing is created for it.
  if (!std::filesystem::is_directory(hostPath, ec)) {
    if (error) *error = hostPath + " is not a folder (its machine is gone, or was never set up)";
    return false;
  }
  files::StateFolderState& s = files::State();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Stored as an absolute path, so a later change of working directory does not move it. A folder
  // made earlier stays in `madeHere` and is still removed at exit.
  s.path = std::filesystem::absolute(hostPath, ec).string();
  return true;
}

// Creates the default folder on first use when none has been set.
std::string StateFolder() { return files::StateFolderPath(); }

std::string UseTemporaryStateFolder() {
  std::error_code ec;
  std::string pattern = (std::filesystem::temp_directory_path(ec) / "kestrel-state-XXXXXX").string();
  // On failure the state is left as it was and an empty string is returned.
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  files::StateFolderState& s = files::State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.path = pattern;
  s.temporary = pattern;
  // Recorded so the folder is removed at exit even if RemoveTemporaryStateFolder is never called.
  files::RememberFolderMadeHere(s, pattern);
  return pattern;
}

bool RemoveTemporaryStateFolder() {
  files::StateFolderState& s = files::State();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.temporary.empty()) return false;
  std::error_code ec;
  // remove_all removes links themselves, never what they point at.
  std::filesystem::remove_all(s.temporary, ec);
  // Forgotten so the exit handler does not try to remove it a second time.
  files::ForgetFolderMadeHere(s, s.temporary);
  // The trailing "/" keeps a sibling such as "...-abc2" from matching "...-abc". Once cleared, the
  // next StateFolderPath makes a fresh folder, while a path set elsewhere by SetStateFolder is
  // kept.
  if (s.path == s.temporary || s.path.rfind(s.temporary + "/", 0) == 0) s.path.clear();
  s.temporary.clear();
  // Returns false when no temporary folder was set or when remove_all reported an error.
  return !ec;
}

}  // namespace ksim
