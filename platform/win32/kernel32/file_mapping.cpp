// File mappings backed by the paging file: shared memory objects (memfd) that
// named handles find across the user-mode world, and the views mapped from them.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include <sys/stat.h>

#include "base/ansi_text.h"
#include "base/device_io.h"
#include "base/remote_objects.h"
#include "base/status_errors.h"
#include "base/user_objects.h"

using namespace w32::detail;

namespace {

constexpr uint64_t kAllocationGranularity = 64 * 1024;

struct MappingObject : UserObject {
  MappingObject() : UserObject(ObjectKind::Mapping) {}
  ~MappingObject() override {
    if (fd >= 0) close(fd);
  }
  int fd = -1;
  uint64_t size = 0;
  bool writable = true;
  std::shared_ptr<UserObject> hostHold;  // a mapping shared through kestrel-host: its name there
};

std::shared_ptr<UserObject> MakeMapping(uint64_t size, bool writable) {
  auto mapping = std::make_shared<MappingObject>();
  mapping->fd = memfd_create("kestrel-file-mapping", MFD_CLOEXEC);
  if (mapping->fd < 0 || ftruncate(mapping->fd, static_cast<off_t>(size)) != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  mapping->size = size;
  mapping->writable = writable;
  return mapping;
}

// Views by base address, with their length (the mapping stays alive in the
// view itself, as the host keeps the memory while it is mapped).
std::mutex g_viewLock;
std::map<uintptr_t, size_t> g_views;

// A mapping kestrel-host shares by name: its memory arrives as a descriptor.
HANDLE RemoteMapping(const std::shared_ptr<hostlink::Link>& link, LPCSTR name, bool create, uint64_t size,
                     bool writable) {
  hostlink::NamedObject answer;
  std::u16string wide = AnsiToWide(name);
  hostlink::Status status = create ? link->CreateNamed(hostlink::NamedKind::Mapping, wide, writable ? 0 : 1, size, &answer)
                                   : link->OpenNamed(hostlink::NamedKind::Mapping, wide, &answer);
  if (status != STATUS_SUCCESS || answer.MappingFd < 0) {
    if (answer.MappingFd >= 0) close(answer.MappingFd);
    if (status == STATUS_SUCCESS) status = STATUS_INSUFFICIENT_RESOURCES;
    SetLastError(status == STATUS_OBJECT_TYPE_MISMATCH ? ERROR_INVALID_HANDLE
                 : status == STATUS_OBJECT_NAME_NOT_FOUND ? ERROR_FILE_NOT_FOUND
                                                          : Win32ErrorFromStatus(status));
    return nullptr;
  }
  auto mapping = std::make_shared<MappingObject>();
  mapping->hostHold = std::make_shared<RemoteNamedObject>(ObjectKind::Mapping, link, answer.Object);
  mapping->fd = answer.MappingFd;
  struct stat st {};
  fstat(mapping->fd, &st);
  mapping->size = static_cast<uint64_t>(st.st_size);
  // A mapping its creator made read-only comes with its writes sealed.
  mapping->writable = writable && (fcntl(mapping->fd, F_GET_SEALS) & F_SEAL_WRITE) == 0;
  HANDLE handle = InsertHandle(std::move(mapping));
  SetLastError(create && answer.Existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

}  // namespace

HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCSTR name) {
  if (file != INVALID_HANDLE_VALUE) {
    // Only mappings of the paging file are asked for by our programs.
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  uint64_t size = (static_cast<uint64_t>(maximumSizeHigh) << 32) | maximumSizeLow;
  if (size == 0 || (protect != PAGE_READWRITE && protect != PAGE_READONLY)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool writable = protect == PAGE_READWRITE;
  if (name == nullptr || *name == '\0') {
    std::shared_ptr<UserObject> mapping = MakeMapping(size, writable);
    return HandleForCreated(mapping, false);
  }
  if (auto link = SharedNamespaceLink()) return RemoteMapping(link, name, true, size, writable);
  bool existed = false;
  std::shared_ptr<UserObject> mapping =
      CreateNamed(name, ObjectKind::Mapping, [&] { return MakeMapping(size, writable); }, &existed);
  return HandleForCreated(mapping, existed);
}

HANDLE OpenFileMappingA(DWORD, BOOL, LPCSTR name) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (auto link = SharedNamespaceLink()) return RemoteMapping(link, name, false, 0, true);
  std::shared_ptr<UserObject> mapping = OpenNamed(name, ObjectKind::Mapping);
  return mapping != nullptr ? InsertHandle(std::move(mapping)) : nullptr;
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow,
                     SIZE_T numberOfBytes) {
  auto object = ReferenceHandleAs<MappingObject>(mapping, ObjectKind::Mapping);
  if (object == nullptr) return nullptr;
  uint64_t offset = (static_cast<uint64_t>(offsetHigh) << 32) | offsetLow;
  if (offset % kAllocationGranularity != 0) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  bool write = (desiredAccess & FILE_MAP_WRITE) != 0;
  if (write && !object->writable) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (offset >= object->size || numberOfBytes > object->size - offset) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  size_t length = numberOfBytes != 0 ? numberOfBytes : static_cast<size_t>(object->size - offset);
  int protection = PROT_READ | (write ? PROT_WRITE : 0);
  void* view = mmap(nullptr, length, protection, MAP_SHARED, object->fd, static_cast<off_t>(offset));
  if (view == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(g_viewLock);
  g_views[reinterpret_cast<uintptr_t>(view)] = length;
  return view;
}

BOOL UnmapViewOfFile(LPCVOID baseAddress) {
  size_t length = 0;
  {
    std::lock_guard<std::mutex> guard(g_viewLock);
    auto it = g_views.find(reinterpret_cast<uintptr_t>(baseAddress));
    if (it == g_views.end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    length = it->second;
    g_views.erase(it);
  }
  munmap(const_cast<void*>(baseAddress), length);
  return TRUE;
}
