// The Zw* file calls on NT paths: real host files in the machine's state
// folder, with the handle's access, the share modes of the other open
// handles and the synchronous file position kept as Windows keeps them.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include <ksim/files.h>
#include <ntifs.h>
#include <ksim/verifier.h>

#include "nt_path.h"
#include "object_manager.h"

namespace {

using ksim::files::Fd;
using ksim::files::Resolved;

// ---- Share modes ----------------------------------------------------------------

using FileId = std::pair<dev_t, ino_t>;

// One open that takes part in share checks: its handle's id, its mapped access and the share modes
// it allows.
struct ShareEntry {
  uint64_t id;
  ACCESS_MASK access;
  ULONG share;
};

// Keyed by device and inode, so every name of one file shares one list. nextId starts at 1 because
// id 0 means "not recorded".
struct ShareTable {
  std::mutex mutex;
  std::map<FileId, std::vector<ShareEntry>> files;
  uint64_t nextId = 1;
};

// Created on first use and never freed.
ShareTable& Shares() {
  static auto* t = new ShareTable;
  return *t;
}

// FILE_EXECUTE counts as reading data for sharing purposes.
bool ReadsData(ACCESS_MASK a) { return (a & (FILE_READ_DATA | FILE_EXECUTE)) != 0; }
bool WritesData(ACCESS_MASK a) { return (a & (FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0; }
bool Deletes(ACCESS_MASK a) { return (a & DELETE) != 0; }

// Records an open; STATUS_SHARING_VIOLATION when it and an open already
// there do not allow each other. Opens that touch no data (attributes
// only) take no part, as on Windows.
NTSTATUS AddShare(const FileId& file, ACCESS_MASK access, ULONG share, uint64_t* id) {
  *id = 0;
  // An attributes-only open is not recorded and gets id 0, which RemoveShare ignores.
  if (!ReadsData(access) && !WritesData(access) && !Deletes(access)) return STATUS_SUCCESS;
  ShareTable& t = Shares();
  std::lock_guard<std::mutex> lock(t.mutex);
  std::vector<ShareEntry>& opens = t.files[file];
  for (const ShareEntry& e : opens) {
    // The check runs both ways: each existing open must allow what the new one does, and the new
    // one must allow what each existing one does. For example, an existing reader that shares only
    // READ refuses a new writer.
    if ((ReadsData(access) && !(e.share & FILE_SHARE_READ)) || (WritesData(access) && !(e.share & FILE_SHARE_WRITE)) ||
        (Deletes(access) && !(e.share & FILE_SHARE_DELETE)) || (ReadsData(e.access) && !(share & FILE_SHARE_READ)) ||
        (WritesData(e.access) && !(share & FILE_SHARE_WRITE)) || (Deletes(e.access) && !(share & FILE_SHARE_DELETE))) {
      return STATUS_SHARING_VIOLATION;
    }
  }
  *id = t.nextId++;
  opens.push_back(ShareEntry{*id, access, share});
  return STATUS_SUCCESS;
}

void RemoveShare(const FileId& file, uint64_t id) {
  // Id 0 marks an open that was never recorded.
  if (id == 0) return;
  ShareTable& t = Shares();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.files.find(file);
  if (it == t.files.end()) return;
  std::erase_if(it->second, [id](const ShareEntry& e) { return e.id == id; });
  // An empty list is erased, so AllOpensShareDelete then finds no entry and returns true.
  if (it->second.empty()) t.files.erase(it);
}

// True when no recorded open refuses FILE_SHARE_DELETE, including when the file has no recorded
// opens. Deletes and replacing renames go ahead only then.
bool AllOpensShareDelete(const FileId& file) {
  ShareTable& t = Shares();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.files.find(file);
  if (it == t.files.end()) return true;
  for (const ShareEntry& e : it->second) {
    if (!(e.share & FILE_SHARE_DELETE)) return false;
  }
  return true;
}

// ---- File objects ---------------------------------------------------------------

struct NtFile {
  // Held for reads, writes, queries, sets and renames, so the position and the name fields change
  // under it.
  std::mutex mutex;  // the position
  Fd fd;
  bool directory = false;
  // Only synchronous handles keep and use a current position.
  bool synchronous = false;
  ACCESS_MASK access = 0;
  // Advanced by reads and writes on synchronous handles and set by FilePositionInformation.
  int64_t position = 0;
  FileId id{};
  // Zero when the open was not recorded in the share table.
  uint64_t shareId = 0;
  // Where the file is named, kept for handles that may rename it (DELETE access).
  Fd parent;
  std::string leaf;
};

// Counts constructed NtFile bodies not yet destroyed; OpenFileObjectCount reports it.
std::atomic<size_t> g_openFiles{0};

// Runs when the object's body is destroyed. It drops the share entry before the members go, so
// later opens are no longer checked against this one.
void DeleteFileBody(PVOID body) {
  auto* file = static_cast<NtFile*>(body);
  RemoveShare(file->id, file->shareId);
  // Explicit destructor call matching the placement new in ZwCreateFile.
  file->~NtFile();
  --g_openFiles;
}

// Host files are objects of their own type: the I/O manager's FILE_OBJECTs
// (device opens) are a different body behind IoFileObjectType.
_OBJECT_TYPE g_hostFileType{"File", DeleteFileBody};

// A referenced file object for the length of one call.
class FileRef {
 public:
  // Asks for no particular access and only this object type, so handles of other types fail.
  // Callers check the granted access for each operation themselves.
  NTSTATUS Open(HANDLE handle, ACCESS_MASK* granted) {
    OBJECT_HANDLE_INFORMATION info{};
    NTSTATUS status = ObReferenceObjectByHandle(handle, 0, &g_hostFileType, KernelMode, &body_, &info);
    if (NT_SUCCESS(status) && granted) *granted = info.GrantedAccess;
    return status;
  }
  ~FileRef() {
    // Dereferences only a body that Open obtained.
    if (body_) ObDereferenceObject(body_);
  }
  NtFile* operator->() const { return static_cast<NtFile*>(body_); }
  NtFile& operator*() const { return *static_cast<NtFile*>(body_); }

 private:
  PVOID body_ = nullptr;
};

// Expands generic rights to file rights and removes the generic bits. MAXIMUM_ALLOWED counts as
// full access; GENERIC_READ alone becomes FILE_GENERIC_READ.
ACCESS_MASK MapFileAccess(ACCESS_MASK access) {
  if (access & (MAXIMUM_ALLOWED | GENERIC_ALL)) access |= FILE_ALL_ACCESS;
  if (access & GENERIC_READ) access |= FILE_GENERIC_READ;
  if (access & GENERIC_WRITE) access |= FILE_GENERIC_WRITE;
  if (access & GENERIC_EXECUTE) access |= FILE_GENERIC_EXECUTE;
  return access & ~(MAXIMUM_ALLOWED | GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
}

// A null string gives an empty name. An odd byte length, a length above MaximumLength, or a
// nonempty name with a null buffer is refused. A Length of 10 bytes gives 5 characters.
bool NameOf(PCUNICODE_STRING s, std::u16string_view* name) {
  if (s == nullptr) {
    *name = {};
    return true;
  }
  if ((s->Length & 1) != 0 || s->Length > s->MaximumLength || (s->Length != 0 && s->Buffer == nullptr)) return false;
  *name = std::u16string_view(s->Buffer, s->Length / sizeof(WCHAR));
  return true;
}

// Resolves the object name of `attributes` (absolute, or relative to an
// open directory) down to its last component.
NTSTATUS ResolveAttributes(POBJECT_ATTRIBUTES attributes, Resolved* out) {
  std::u16string_view name;
  if (!NameOf(attributes->ObjectName, &name)) return STATUS_OBJECT_NAME_INVALID;
  if (attributes->RootDirectory != nullptr) {
    FileRef root;
    NTSTATUS status = root.Open(attributes->RootDirectory, nullptr);
    if (!NT_SUCCESS(status)) return status;
    // A relative name must start from a host directory handle; a file handle as root is invalid.
    if (!root->directory) return STATUS_INVALID_PARAMETER;
    std::vector<std::u16string> components;
    status = ksim::files::ParseRelativePath(name, &components);
    if (!NT_SUCCESS(status)) return status;
    // Walks without creating directories; the result names the last component's parent and leaf.
    return ksim::files::Walk(root->fd.get(), components, false, out);
  }
  ksim::files::NtPath path;
  NTSTATUS status = ksim::files::ParseAbsolutePath(name, &path);
  if (!NT_SUCCESS(status)) return status;
  Fd area;
  status = ksim::files::OpenArea(path.area, &area);
  if (!NT_SUCCESS(status)) return status;
  return ksim::files::Walk(area.get(), path.components, false, out);
}

// The offset a read or write starts at: the given one, or the file's
// position (synchronous handles only), or for writes the end of the file.
NTSTATUS StartOffset(NtFile& file, PLARGE_INTEGER byteOffset, bool write, bool appendOnly, int64_t* offset) {
  // Offset -1:FILE_USE_FILE_POINTER_POSITION, like a null offset, means the current position.
  const bool usePosition =
      byteOffset == nullptr || (byteOffset->HighPart == -1 && byteOffset->LowPart == FILE_USE_FILE_POINTER_POSITION);
  const bool toEnd = appendOnly || (write && byteOffset != nullptr && byteOffset->HighPart == -1 &&
                                    byteOffset->LowPart == FILE_WRITE_TO_END_OF_FILE);
  // Checked first, so an append-only handle writes at the end whatever offset it is given.
  if (toEnd) {
    struct stat st {};
    if (::fstat(file.fd.get(), &st) != 0) return ksim::files::StatusFromErrno(errno, STATUS_UNSUCCESSFUL);
    *offset = st.st_size;
    return STATUS_SUCCESS;
  }
  if (usePosition) {
    // A handle opened without a synchronous option has no position, so it must give an explicit
    // offset.
    if (!file.synchronous) return STATUS_INVALID_PARAMETER;
    *offset = file.position;
    return STATUS_SUCCESS;
  }
  // Any other negative offset is refused.
  if (byteOffset->QuadPart < 0) return STATUS_INVALID_PARAMETER;
  *offset = byteOffset->QuadPart;
  return STATUS_SUCCESS;
}

// Fills the I/O status block and returns the same status. Paths that return without it leave the
// block untouched.
NTSTATUS Complete(PIO_STATUS_BLOCK iosb, NTSTATUS status, ULONG_PTR information) {
  iosb->Status = status;
  iosb->Information = information;
  return status;
}

// Converts to 100 ns ticks since 1601. tv_sec 0 gives 116444736000000000, and nanoseconds below
// 100 are dropped.
LONGLONG FileTime(const timespec& t) {
  constexpr LONGLONG kSecondsFrom1601To1970 = 11644473600LL;
  return (static_cast<LONGLONG>(t.tv_sec) + kSecondsFrom1601To1970) * 10000000LL + t.tv_nsec / 100;
}

// Creates or opens the host entry `r` leads to.
NTSTATUS OpenHost(Resolved& r, bool directory, bool create, bool forWrite, Fd* out) {
  if (directory) {
    // The directory is created first and then opened like an existing one. The open refuses a
    // link, so the handle is always to a real directory.
    if (create && ::mkdirat(r.parent.get(), r.leaf.c_str(), 0755) != 0) {
      return ksim::files::StatusFromErrno(errno, STATUS_OBJECT_PATH_NOT_FOUND);
    }
    Fd fd(::openat(r.parent.get(), r.leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return ksim::files::StatusFromErrno(errno, STATUS_OBJECT_NAME_NOT_FOUND);
    *out = std::move(fd);
    return STATUS_SUCCESS;
  }
  // Read-write only when the caller will write or truncate.
  int flags = (forWrite ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC;
  // O_EXCL: a name that appeared meanwhile (even a link) is not followed.
  if (create) flags |= O_CREAT | O_EXCL;
  Fd fd(::openat(r.parent.get(), r.leaf.c_str(), flags, 0644));
  if (!fd.valid()) return ksim::files::StatusFromErrno(errno, STATUS_OBJECT_NAME_NOT_FOUND);
  *out = std::move(fd);
  return STATUS_SUCCESS;
}

// makeDirectories lets Walk create missing intermediate directories.
NTSTATUS ResolveNtPath(std::u16string_view ntPath, bool makeDirectories, Resolved* out) {
  ksim::files::NtPath path;
  NTSTATUS status = ksim::files::ParseAbsolutePath(ntPath, &path);
  if (!NT_SUCCESS(status)) return status;
  Fd area;
  status = ksim::files::OpenArea(path.area, &area);
  if (!NT_SUCCESS(status)) return status;
  return ksim::files::Walk(area.get(), path.components, makeDirectories, out);
}

// An open that asks for the caller's access check is judged with a
// standard user's rights, whatever the handle's kind. Names relative to an
// open directory cannot be placed, so they are not written through it.
bool CallerMayWrite(POBJECT_ATTRIBUTES attributes) {
  // Relative names are refused, and so are names that cannot be parsed.
  if (attributes->RootDirectory != nullptr) return false;
  std::u16string_view name;
  if (!NameOf(attributes->ObjectName, &name)) return false;
  ksim::files::NtPath path;
  return NT_SUCCESS(ksim::files::ParseAbsolutePath(name, &path)) && ksim::files::UserMayWrite(path);
}

// Moves an open file to `target` in one step: whoever opens the target sees
// the file that was there or this one, never neither. The caller holds the
// file's mutex.
NTSTATUS RenameFile(NtFile& file, std::u16string_view target, bool replace) {
  // Checks that the recorded leaf still names this very file before moving it.
  struct stat now {};
  if (::fstatat(file.parent.get(), file.leaf.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      FileId{now.st_dev, now.st_ino} != file.id) {
    return STATUS_OBJECT_NAME_NOT_FOUND;  // renamed or deleted meanwhile
  }
  Resolved r;
  NTSTATUS status = ResolveNtPath(target, false, &r);
  if (!NT_SUCCESS(status)) return status;
  // A target that resolves to its own starting point is refused.
  if (r.self) return STATUS_ACCESS_DENIED;
  if (r.exists) {
    const FileId existing{r.st.st_dev, r.st.st_ino};
    // Renaming a file onto another of its own names succeeds without change.
    if (existing == file.id) return STATUS_SUCCESS;
    if (S_ISDIR(r.st.st_mode)) return STATUS_ACCESS_DENIED;
    if (!replace) return STATUS_OBJECT_NAME_COLLISION;
    // An open that does not share deletion keeps its file in place.
    if (!AllOpensShareDelete(existing)) return STATUS_ACCESS_DENIED;
  }
  if (::renameat(file.parent.get(), file.leaf.c_str(), r.parent.get(), r.leaf.c_str()) != 0) {
    return ksim::files::StatusFromErrno(errno, STATUS_ACCESS_DENIED);
  }
  // The new location is kept so later renames start from it.
  file.parent = std::move(r.parent);
  file.leaf = r.leaf;
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS ZwCreateFile(PHANDLE fileHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                      PIO_STATUS_BLOCK ioStatusBlock, PLARGE_INTEGER, ULONG, ULONG shareAccess,
                      ULONG createDisposition, ULONG createOptions, PVOID eaBuffer, ULONG eaLength) {
  ksim::RequireIrqlExactly(PASSIVE_LEVEL, "ZwCreateFile");
  if (fileHandle == nullptr || objectAttributes == nullptr || ioStatusBlock == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  *fileHandle = nullptr;
  // Both options together are refused below; neither lets an existing entry decide.
  const bool wantDirectory = (createOptions & FILE_DIRECTORY_FILE) != 0;
  const bool wantFile = (createOptions & FILE_NON_DIRECTORY_FILE) != 0;
  const bool synchronous = (createOptions & (FILE_SYNCHRONOUS_IO_ALERT | FILE_SYNCHRONOUS_IO_NONALERT)) != 0;
  const ACCESS_MASK access = MapFileAccess(desiredAccess);
  // Rejects an unknown disposition, unknown share bits, asking for both directory and file, a
  // directory disposition other than OPEN, CREATE or OPEN_IF, and synchronous I/O without
  // SYNCHRONIZE.
  if (createDisposition > FILE_MAXIMUM_DISPOSITION || (shareAccess & ~FILE_SHARE_VALID_FLAGS) != 0 ||
      (wantDirectory && wantFile) ||
      (wantDirectory && createDisposition != FILE_OPEN && createDisposition != FILE_CREATE &&
       createDisposition != FILE_OPEN_IF) ||
      (synchronous && (access & SYNCHRONIZE) == 0)) {
    return STATUS_INVALID_PARAMETER;
  }
  if (eaBuffer != nullptr && eaLength != 0) return STATUS_EAS_NOT_SUPPORTED;
  if (createOptions & (FILE_DELETE_ON_CLOSE | FILE_OPEN_BY_FILE_ID | FILE_CREATE_TREE_CONNECTION)) {
    return STATUS_NOT_SUPPORTED;
  }

  // Only opens that write data or may create or truncate are checked against the caller's rights.
  const bool changes = WritesData(access) || createDisposition != FILE_OPEN;
  if ((objectAttributes->Attributes & OBJ_FORCE_ACCESS_CHECK) && changes && !CallerMayWrite(objectAttributes)) {
    return Complete(ioStatusBlock, STATUS_ACCESS_DENIED, 0);
  }
  Resolved r;
  NTSTATUS status = ResolveAttributes(objectAttributes, &r);
  if (!NT_SUCCESS(status)) return Complete(ioStatusBlock, status, 0);

  ULONG_PTR information;
  bool create = false;
  bool truncate = false;
  bool directory = wantDirectory;
  if (r.exists) {
    // For an existing entry, the host's kind overrides the requested one.
    directory = S_ISDIR(r.st.st_mode);
    switch (createDisposition) {
      case FILE_CREATE: return Complete(ioStatusBlock, STATUS_OBJECT_NAME_COLLISION, FILE_EXISTS);
      case FILE_OPEN:
      case FILE_OPEN_IF: information = FILE_OPENED; break;
      case FILE_SUPERSEDE: information = FILE_SUPERSEDED, truncate = true; break;
      // Covers FILE_OVERWRITE and FILE_OVERWRITE_IF, the remaining valid dispositions.
      default: information = FILE_OVERWRITTEN, truncate = true; break;
    }
    // A directory can be neither opened as a file nor truncated.
    if (directory && (wantFile || truncate)) return Complete(ioStatusBlock, STATUS_FILE_IS_A_DIRECTORY, 0);
    if (!directory && wantDirectory) return Complete(ioStatusBlock, STATUS_NOT_A_DIRECTORY, 0);
  } else {
    // OPEN and OVERWRITE need an existing entry; the others create it.
    if (createDisposition == FILE_OPEN || createDisposition == FILE_OVERWRITE) {
      return Complete(ioStatusBlock, STATUS_OBJECT_NAME_NOT_FOUND, FILE_DOES_NOT_EXIST);
    }
    create = true;
    information = FILE_CREATED;
  }

  Fd fd;
  status = OpenHost(r, directory, create, WritesData(access) || truncate, &fd);
  if (!NT_SUCCESS(status)) return Complete(ioStatusBlock, status, 0);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Complete(ioStatusBlock, STATUS_UNSUCCESSFUL, 0);
  const FileId id{st.st_dev, st.st_ino};
  uint64_t shareId;
  // Checked after the open, on the file's real identity, and before truncation, so a sharing
  // violation leaves the contents as they were.
  status = AddShare(id, access, shareAccess, &shareId);
  if (!NT_SUCCESS(status)) return Complete(ioStatusBlock, status, 0);
  if (truncate && ::ftruncate(fd.get(), 0) != 0) {
    // A failed truncation takes back the share entry it had just recorded.
    RemoveShare(id, shareId);
    return Complete(ioStatusBlock, ksim::files::StatusFromErrno(errno, STATUS_UNSUCCESSFUL), 0);
  }

  PVOID body = KiCreateObject(&g_hostFileType, sizeof(NtFile));
  if (body == nullptr) {
    RemoveShare(id, shareId);
    return Complete(ioStatusBlock, STATUS_INSUFFICIENT_RESOURCES, 0);
  }
  // Constructed in place in the object body; DeleteFileBody destroys it.
  auto* file = new (body) NtFile;
  ++g_openFiles;
  file->fd = std::move(fd);
  file->directory = directory;
  file->synchronous = synchronous;
  file->access = access;
  file->id = id;
  file->shareId = shareId;
  // Only handles with DELETE keep a duplicate of the parent directory and the leaf, which renames
  // need.
  if ((access & DELETE) != 0 && !r.self) {
    file->parent = Fd(::fcntl(r.parent.get(), F_DUPFD_CLOEXEC, 0));
    file->leaf = r.leaf;
  }
  status = KiInsertHandle(body, access, objectAttributes->Attributes & OBJ_KERNEL_HANDLE, fileHandle);
  // The creation reference is dropped whether or not the handle was made.
  ObDereferenceObject(body);
  return Complete(ioStatusBlock, status, NT_SUCCESS(status) ? information : 0);
}

NTSTATUS ZwOpenFile(PHANDLE fileHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                    PIO_STATUS_BLOCK ioStatusBlock, ULONG shareAccess, ULONG openOptions) {
  // The open disposition, with the caller's options and no extended attributes.
  return ZwCreateFile(fileHandle, desiredAccess, objectAttributes, ioStatusBlock, nullptr, 0, shareAccess, FILE_OPEN,
                      openOptions, nullptr, 0);
}

NTSTATUS ZwReadFile(HANDLE fileHandle, HANDLE, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK ioStatusBlock, PVOID buffer,
                    ULONG length, PLARGE_INTEGER byteOffset, PULONG) {
  ksim::RequireIrqlExactly(PASSIVE_LEVEL, "ZwReadFile");
  if (ioStatusBlock == nullptr || (buffer == nullptr && length != 0)) return STATUS_INVALID_PARAMETER;
  FileRef file;
  ACCESS_MASK granted = 0;
  NTSTATUS status = file.Open(fileHandle, &granted);
  if (!NT_SUCCESS(status)) return status;
  if (file->directory) return STATUS_INVALID_DEVICE_REQUEST;
  // Needs FILE_READ_DATA; execute access alone does not allow reads.
  if ((granted & FILE_READ_DATA) == 0) return STATUS_ACCESS_DENIED;

  // Held from choosing the offset to storing the new position, so concurrent calls on one
  // synchronous handle do not overlap.
  std::lock_guard<std::mutex> lock(file->mutex);
  int64_t offset;
  status = StartOffset(*file, byteOffset, false, false, &offset);
  if (!NT_SUCCESS(status)) return status;
  // A zero-length read succeeds at any offset, even past the end.
  if (length == 0) return Complete(ioStatusBlock, STATUS_SUCCESS, 0);
  struct stat st {};
  if (::fstat(file->fd.get(), &st) != 0) return Complete(ioStatusBlock, STATUS_UNSUCCESSFUL, 0);
  // A file of 100 bytes read at offset 100 or beyond returns STATUS_END_OF_FILE with 0 bytes.
  if (offset >= st.st_size) return Complete(ioStatusBlock, STATUS_END_OF_FILE, 0);
  ULONG done = 0;
  while (done < length) {
    const ssize_t n = ::pread(file->fd.get(), static_cast<char*>(buffer) + done, length - done,
                              static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Complete(ioStatusBlock, ksim::files::StatusFromErrno(errno, STATUS_UNSUCCESSFUL), 0);
    // The file ended early, so fewer bytes than asked are returned as success.
    if (n == 0) break;
    done += static_cast<ULONG>(n);
  }
  if (file->synchronous) file->position = offset + done;
  return Complete(ioStatusBlock, STATUS_SUCCESS, done);
}

namespace {
// How many coming ZwWriteFile calls fail with g_WriteFaultStatus.
std::atomic<size_t> g_WriteFaults{0};
std::atomic<NTSTATUS> g_WriteFaultStatus{STATUS_DISK_FULL};

// Takes one pending write fault, if any.
bool TakeWriteFault() {
  size_t pending = g_WriteFaults.load();
  while (pending != 0 && !g_WriteFaults.compare_exchange_weak(pending, pending - 1)) {
  }
  return pending != 0;
}
}  // namespace

void ksim::FailNextWrites(size_t count, NTSTATUS status) {
  // The status is stored before the count, so a write that takes one of the new faults reports the
  // new status.
  g_WriteFaultStatus = status;
  g_WriteFaults = count;
}

// Leaves the fault status as it was.
void ksim::ClearWriteFaults() { g_WriteFaults = 0; }

NTSTATUS ZwWriteFile(HANDLE fileHandle, HANDLE, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK ioStatusBlock, PVOID buffer,
                     ULONG length, PLARGE_INTEGER byteOffset, PULONG) {
  ksim::RequireIrqlExactly(PASSIVE_LEVEL, "ZwWriteFile");
  if (ioStatusBlock == nullptr || (buffer == nullptr && length != 0)) return STATUS_INVALID_PARAMETER;
  FileRef file;
  ACCESS_MASK granted = 0;
  NTSTATUS status = file.Open(fileHandle, &granted);
  if (!NT_SUCCESS(status)) return status;
  if (file->directory) return STATUS_INVALID_DEVICE_REQUEST;
  // Either FILE_WRITE_DATA or FILE_APPEND_DATA allows writing.
  if (!WritesData(granted)) return STATUS_ACCESS_DENIED;
  // A faulted call writes nothing and leaves the position unchanged.
  if (TakeWriteFault()) return Complete(ioStatusBlock, g_WriteFaultStatus.load(), 0);
  // A handle that may only append always writes at the end.
  const bool appendOnly = (granted & FILE_WRITE_DATA) == 0;

  std::lock_guard<std::mutex> lock(file->mutex);
  int64_t offset;
  status = StartOffset(*file, byteOffset, true, appendOnly, &offset);
  if (!NT_SUCCESS(status)) return status;
  // Refuses an end offset beyond INT64_MAX: offset INT64_MAX - 5 with length 10 is invalid.
  if (offset > INT64_MAX - static_cast<int64_t>(length)) return STATUS_INVALID_PARAMETER;
  ULONG done = 0;
  while (done < length) {
    const ssize_t n = ::pwrite(file->fd.get(), static_cast<const char*>(buffer) + done, length - done,
                               static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // A write that makes no progress counts as failure; Information still reports the bytes
    // already written.
    if (n <= 0) return Complete(ioStatusBlock, ksim::files::StatusFromErrno(errno, STATUS_DISK_FULL), done);
    done += static_cast<ULONG>(n);
  }
  if (file->synchronous) file->position = offset + done;
  return Complete(ioStatusBlock, STATUS_SUCCESS, done);
}

NTSTATUS ZwQueryInformationFile(HANDLE fileHandle, PIO_STATUS_BLOCK ioStatusBlock, PVOID fileInformation,
                                ULONG length, FILE_INFORMATION_CLASS fileInformationClass) {
  ksim::RequireIrqlExactly(PASSIVE_LEVEL, "ZwQueryInformationFile");
  if (ioStatusBlock == nullptr || (fileInformation == nullptr && length != 0)) return STATUS_INVALID_PARAMETER;
  FileRef file;
  // Queries need no particular access.
  NTSTATUS status = file.Open(fileHandle, nullptr);
  if (!NT_SUCCESS(status)) return status;
  std::lock_guard<std::mutex> lock(file->mutex);
  struct stat st {};
  if (::fstat(file->fd.get(), &st) != 0) return Complete(ioStatusBlock, STATUS_UNSUCCESSFUL, 0);
  switch (fileInformationClass) {
    case FileStandardInformation: {
      if (length < sizeof(FILE_STANDARD_INFORMATION)) return STATUS_INFO_LENGTH_MISMATCH;
      FILE_STANDARD_INFORMATION info{};
      // Directories report a size of 0.
      const LONGLONG size = file->directory ? 0 : st.st_size;
      // Whole clusters of 4 KiB, the same on every host.
      info.AllocationSize.QuadPart = (size + 4095) / 4096 * 4096;
      info.EndOfFile.QuadPart = size;
      info.NumberOfLinks = static_cast<ULONG>(st.st_nlink);
      info.DeletePending = FALSE;
      info.Directory = file->directory ? TRUE : FALSE;
      std::memcpy(fileInformation, &info, sizeof(info));
      return Complete(ioStatusBlock, STATUS_SUCCESS, sizeof(info));
    }
    case FilePositionInformation: {
      if (length < sizeof(FILE_POSITION_INFORMATION)) return STATUS_INFO_LENGTH_MISMATCH;
      FILE_POSITION_INFORMATION info{};
      info.CurrentByteOffset.QuadPart = file->position;
      std::memcpy(fileInformation, &info, sizeof(info));
      return Complete(ioStatusBlock, STATUS_SUCCESS, sizeof(info));
    }
    case FileBasicInformation: {
      if (length < sizeof(FILE_BASIC_INFORMATION)) return STATUS_INFO_LENGTH_MISMATCH;
      FILE_BASIC_INFORMATION info{};
      // Creation and last write times both come from the host's modification time.
      info.CreationTime.QuadPart = FileTime(st.st_mtim);
      info.LastAccessTime.QuadPart = FileTime(st.st_atim);
      info.LastWriteTime.QuadPart = FileTime(st.st_mtim);
      info.ChangeTime.QuadPart = FileTime(st.st_ctim);
      info.FileAttributes = file->directory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
      // Read-only when the owner's write bit is clear.
      if ((st.st_mode & S_IWUSR) == 0) info.FileAttributes |= FILE_ATTRIBUTE_READONLY;
      std::memcpy(fileInformation, &info, sizeof(info));
      return Complete(ioStatusBlock, STATUS_SUCCESS, sizeof(info));
    }
    default:
      return STATUS_INVALID_INFO_CLASS;
  }
}

NTSTATUS ZwSetInformationFile(HANDLE fileHandle, PIO_STATUS_BLOCK ioStatusBlock, PVOID fileInformation,
                              ULONG length, FILE_INFORMATION_CLASS fileInformationClass) {
  ksim::RequireIrqlExactly(PASSIVE_LEVEL, "ZwSetInformationFile");
  if (ioStatusBlock == nullptr || (fileInformation == nullptr && length != 0)) return STATUS_INVALID_PARAMETER;
  FileRef file;
  ACCESS_MASK granted = 0;
  NTSTATUS status = file.Open(fileHandle, &granted);
  if (!NT_SUCCESS(status)) return status;
  std::lock_guard<std::mutex> lock(file->mutex);
  switch (fileInformationClass) {
    // Works on any handle, synchronous or not, and needs no access; a negative position is
    // refused.
    case FilePositionInformation: {
      if (length < sizeof(FILE_POSITION_INFORMATION)) return STATUS_INFO_LENGTH_MISMATCH;
      FILE_POSITION_INFORMATION info;
      std::memcpy(&info, fileInformation, sizeof(info));
      if (info.CurrentByteOffset.QuadPart < 0) return STATUS_INVALID_PARAMETER;
      file->position = info.CurrentByteOffset.QuadPart;
      return Complete(ioStatusBlock, STATUS_SUCCESS, 0);
    }
    case FileEndOfFileInformation: {
      if (length < sizeof(FILE_END_OF_FILE_INFORMATION)) return STATUS_INFO_LENGTH_MISMATCH;
      FILE_END_OF_FILE_INFORMATION info;
      std::memcpy(&info, fileInformation, sizeof(info));
      if (file->directory || info.EndOfFile.QuadPart < 0) return STATUS_INVALID_PARAMETER;
      // Append-only access cannot change the size.
      if ((granted & FILE_WRITE_DATA) == 0) return STATUS_ACCESS_DENIED;
      if (::ftruncate(file->fd.get(), static_cast<off_t>(info.EndOfFile.QuadPart)) != 0) {
        return Complete(ioStatusBlock, ksim::files::StatusFromErrno(errno, STATUS_DISK_FULL), 0);
      }
      return Complete(ioStatusBlock, STATUS_SUCCESS, 0);
    }
    case FileRenameInformation: {
      // Copies only the fixed header first; the name follows it in the caller's buffer.
      if (length < offsetof(FILE_RENAME_INFORMATION, FileName)) return STATUS_INFO_LENGTH_MISMATCH;
      FILE_RENAME_INFORMATION info;
      std::memcpy(&info, fileInformation, offsetof(FILE_RENAME_INFORMATION, FileName));
      // The name must be whole characters and lie within the buffer: with length equal to the
      // header plus 20, a FileNameLength of 20 gives 10 characters.
      if ((info.FileNameLength & 1) != 0 ||
          info.FileNameLength > length - offsetof(FILE_RENAME_INFORMATION, FileName)) {
        return STATUS_INFO_LENGTH_MISMATCH;
      }
      std::u16string target(info.FileNameLength / sizeof(WCHAR), u'\0');
      std::memcpy(target.data(), static_cast<const uint8_t*>(fileInformation) + offsetof(FILE_RENAME_INFORMATION, FileName),
                  info.FileNameLength);
      if (info.RootDirectory != nullptr) return STATUS_NOT_SUPPORTED;  // absolute names only
      // Renaming needs DELETE access and a handle that recorded its parent at open.
      if ((granted & DELETE) == 0 || !file->parent.valid()) return STATUS_ACCESS_DENIED;
      return Complete(ioStatusBlock, RenameFile(*file, target, info.ReplaceIfExists != FALSE), 0);
    }
    default:
      return STATUS_INVALID_INFO_CLASS;
  }
}

NTSTATUS ZwDeleteFile(POBJECT_ATTRIBUTES objectAttributes) {
  ksim::RequireIrqlExactly(PASSIVE_LEVEL, "ZwDeleteFile");
  if (objectAttributes == nullptr) return STATUS_INVALID_PARAMETER;
  Resolved r;
  NTSTATUS status = ResolveAttributes(objectAttributes, &r);
  if (!NT_SUCCESS(status)) return status;
  if (!r.exists) return STATUS_OBJECT_NAME_NOT_FOUND;
  if (r.self) return STATUS_ACCESS_DENIED;
  // No handle is opened: the name is removed unless an open file refuses to share deletion.
  if (!AllOpensShareDelete(FileId{r.st.st_dev, r.st.st_ino})) return STATUS_SHARING_VIOLATION;
  // unlinkat removes a link that appeared meanwhile, never what it points at.
  if (::unlinkat(r.parent.get(), r.leaf.c_str(), S_ISDIR(r.st.st_mode) ? AT_REMOVEDIR : 0) != 0) {
    return ksim::files::StatusFromErrno(errno, STATUS_OBJECT_NAME_NOT_FOUND);
  }
  return STATUS_SUCCESS;
}

// ---- Machine controls -------------------------------------------------------------

namespace ksim {

NTSTATUS NtPathToHostPath(std::u16string_view ntPath, std::string* hostPath) {
  files::NtPath path;
  // Parsed here for the area; ResolveNtPath parses the same path again to resolve it.
  NTSTATUS status = files::ParseAbsolutePath(ntPath, &path);
  if (!NT_SUCCESS(status)) return status;
  Resolved r;
  status = ResolveNtPath(ntPath, false, &r);
  if (!NT_SUCCESS(status)) return status;
  *hostPath = StateFolder() + "/" + files::AreaFolderName(path.area);
  if (!r.hostPath.empty()) *hostPath += "/" + r.hostPath;
  return STATUS_SUCCESS;
}

NTSTATUS WriteStateFile(std::u16string_view ntPath, const void* data, size_t size) {
  if (data == nullptr && size != 0) return STATUS_INVALID_PARAMETER;
  Resolved r;
  // Missing directories on the way are created, and an existing file is truncated.
  NTSTATUS status = ResolveNtPath(ntPath, true, &r);
  if (!NT_SUCCESS(status)) return status;
  if (r.self || (r.exists && S_ISDIR(r.st.st_mode))) return STATUS_FILE_IS_A_DIRECTORY;
  Fd fd(::openat(r.parent.get(), r.leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.valid()) return files::StatusFromErrno(errno, STATUS_OBJECT_NAME_NOT_FOUND);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd.get(), static_cast<const char*>(data) + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that makes no progress counts as failure.
    if (n <= 0) return files::StatusFromErrno(errno, STATUS_DISK_FULL);
    done += static_cast<size_t>(n);
  }
  return STATUS_SUCCESS;
}

NTSTATUS ReadStateFile(std::u16string_view ntPath, std::vector<uint8_t>* data) {
  Resolved r;
  NTSTATUS status = ResolveNtPath(ntPath, false, &r);
  if (!NT_SUCCESS(status)) return status;
  if (!r.exists) return STATUS_OBJECT_NAME_NOT_FOUND;
  if (S_ISDIR(r.st.st_mode)) return STATUS_FILE_IS_A_DIRECTORY;
  Fd fd(::openat(r.parent.get(), r.leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return files::StatusFromErrno(errno, STATUS_OBJECT_NAME_NOT_FOUND);
  // Reads in 64 KiB chunks until the end. On a read error, data keeps what was read so far.
  data->clear();
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return files::StatusFromErrno(errno, STATUS_UNSUCCESSFUL);
    if (n == 0) return STATUS_SUCCESS;
    data->insert(data->end(), chunk, chunk + n);
  }
}

bool StateFileExists(std::u16string_view ntPath) {
  Resolved r;
  // Any resolve failure counts as not existing.
  return NT_SUCCESS(ResolveNtPath(ntPath, false, &r)) && r.exists;
}

NTSTATUS CreateStateDirectory(std::u16string_view ntPath) {
  Resolved r;
  NTSTATUS status = ResolveNtPath(ntPath, true, &r);
  if (!NT_SUCCESS(status)) return status;
  if (r.exists) return S_ISDIR(r.st.st_mode) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_COLLISION;
  // A directory created meanwhile under the same name still counts as success.
  if (::mkdirat(r.parent.get(), r.leaf.c_str(), 0755) != 0 && errno != EEXIST) {
    return files::StatusFromErrno(errno, STATUS_OBJECT_PATH_NOT_FOUND);
  }
  return STATUS_SUCCESS;
}

size_t OpenFileObjectCount() { return g_openFiles.load(); }

}  // namespace ksim
