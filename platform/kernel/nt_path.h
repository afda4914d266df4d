// NT file paths mapped into the machine's state folder: parsing and checking
// the NT name, and walking it on the host one component at a time without
// ever following a link or leaving the folder.
#pragma once
#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include <wdm.h>

namespace ksim::files {

// The folders of the state folder that NT names reach.
enum class Area { SystemRoot, DriveC };
const char* AreaFolderName(Area area);

// An absolute NT path split into its area and checked components.
struct NtPath {
  Area area = Area::SystemRoot;
  std::vector<std::u16string> components;
};

NTSTATUS ParseAbsolutePath(std::u16string_view path, NtPath* out);

// The rights of a standard user on a default installation: the system
// folder (\SystemRoot, C:\Windows) and C:\Program Files are read-only to it,
// the rest of drive C is its own. Used for opens that ask for the caller's
// access check (OBJ_FORCE_ACCESS_CHECK).
bool UserMayWrite(const NtPath& path);
// A path relative to an open directory: checked components, no leading '\'.
NTSTATUS ParseRelativePath(std::u16string_view path, std::vector<std::u16string>* components);

// A host file descriptor closed with the object.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// Where a path leads: the directory that holds the last component, and that
// component's host name (the existing entry whatever its case, else the name
// as given). `self` when the path names the start directory itself.
struct Resolved {
  Fd parent;
  std::string leaf;
  bool exists = false;
  bool self = false;
  struct stat st {};
  // Host names from the start directory down to the leaf, '/'-joined.
  std::string hostPath;
};

NTSTATUS OpenArea(Area area, Fd* out);
// Walks `components` from `start` (not taken over). Missing directories are
// made when `makeDirectories`, else STATUS_OBJECT_PATH_NOT_FOUND.
NTSTATUS Walk(int start, const std::vector<std::u16string>& components, bool makeDirectories, Resolved* out);
// Looks a name up in a directory without regard to case; a link or any
// entry that is neither file nor directory gives STATUS_ACCESS_DENIED.
NTSTATUS LookupEntry(int directory, std::u16string_view name, std::string* hostName, bool* exists, struct stat* st);

NTSTATUS StatusFromErrno(int error, NTSTATUS notFound);

std::string StateFolderPath();

}  // namespace ksim::files
