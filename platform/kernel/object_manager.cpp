// Object headers, references and the handle table.
#include "object_manager.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <ksim/verifier.h>

#include "process_internal.h"

void KiForgetUserEvent(PVOID body);

namespace {

struct ObjectHeader {
  std::atomic<LONG_PTR> PointerCount;
  POBJECT_TYPE Type;
  uint64_t Magic;
  // Keeps the body 16-byte aligned.
  uint64_t Pad;
};
static_assert(sizeof(ObjectHeader) % 16 == 0, "object bodies stay 16-byte aligned");
constexpr uint64_t kObjectMagic = 0x4B4F424A45435421ull;  // "KOBJECT!"

ObjectHeader* HeaderOf(PVOID body) {
  auto* h = reinterpret_cast<ObjectHeader*>(static_cast<char*>(body) - sizeof(ObjectHeader));
  if (h->Magic != kObjectMagic) {
    ksim::ReportViolation("INVALID_OBJECT", "object reference on memory that is not a kernel object");
    return nullptr;
  }
  return h;
}

struct HandleEntry {
  PVOID Body;
  ACCESS_MASK Granted;
  bool Kernel;
  uint32_t Process;  // the user process whose table holds it (0: the system's)
};

// A handle names its object only in the table of the process it was made in.
bool Visible(const HandleEntry& e) { return e.Kernel || e.Process == ksim::detail::CurrentProcessId(); }

// Handles are multiples of 4, as on Windows; kernel handles have the top bit set.
constexpr uint64_t kKernelHandleBit = 0xFFFFFFFF80000000ull;

struct HandleTable {
  std::mutex Mutex;
  std::unordered_map<uint64_t, HandleEntry> Entries;
  uint64_t Next = 4;
};

HandleTable& Table() {
  static HandleTable* t = new HandleTable;
  return *t;
}

_OBJECT_TYPE g_eventType{"Event", KiForgetUserEvent};
_OBJECT_TYPE g_threadType{"Thread", nullptr};
_OBJECT_TYPE g_fileType{"File", nullptr};
_OBJECT_TYPE g_keyType{"Key", nullptr};
POBJECT_TYPE g_eventTypePtr = &g_eventType;
POBJECT_TYPE g_threadTypePtr = &g_threadType;
POBJECT_TYPE g_fileTypePtr = &g_fileType;

}  // namespace

POBJECT_TYPE KiEventType = &g_eventType;
POBJECT_TYPE KiThreadType = &g_threadType;
POBJECT_TYPE KiFileType = &g_fileType;
POBJECT_TYPE KiKeyType = &g_keyType;
POBJECT_TYPE* ExEventObjectType = &g_eventTypePtr;
POBJECT_TYPE* PsThreadType = &g_threadTypePtr;
POBJECT_TYPE* IoFileObjectType = &g_fileTypePtr;

PVOID KiCreateObject(POBJECT_TYPE type, SIZE_T bodySize) {
  void* block = std::calloc(1, sizeof(ObjectHeader) + bodySize);
  if (block == nullptr) return nullptr;
  auto* h = new (block) ObjectHeader{};
  h->PointerCount.store(1);
  h->Type = type;
  h->Magic = kObjectMagic;
  return static_cast<char*>(block) + sizeof(ObjectHeader);
}

POBJECT_TYPE KiObjectTypeOf(PVOID body) {
  ObjectHeader* h = HeaderOf(body);
  return h ? h->Type : nullptr;
}

LONG_PTR ObReferenceObject(PVOID object) {
  ObjectHeader* h = HeaderOf(object);
  return h ? ++h->PointerCount : 0;
}

LONG_PTR ObDereferenceObject(PVOID object) {
  ObjectHeader* h = HeaderOf(object);
  if (h == nullptr) return 0;
  LONG_PTR left = --h->PointerCount;
  if (left < 0) {
    ksim::ReportViolation("REFERENCE_BY_POINTER", "object dereferenced more often than referenced");
    return left;
  }
  if (left == 0) {
    if (h->Type->Delete) h->Type->Delete(object);
    h->Magic = 0;
    h->~ObjectHeader();
    std::free(h);
  }
  return left;
}

NTSTATUS KiInsertHandle(PVOID body, ACCESS_MASK grantedAccess, ULONG attributes, PHANDLE handle) {
  HandleTable& t = Table();
  ObReferenceObject(body);
  std::lock_guard<std::mutex> lock(t.Mutex);
  const bool kernel = (attributes & OBJ_KERNEL_HANDLE) != 0;
  uint64_t value = t.Next;
  t.Next += 4;
  if (kernel) value |= kKernelHandleBit;
  t.Entries[value] = HandleEntry{body, grantedAccess, kernel, kernel ? 0 : ksim::detail::CurrentProcessId()};
  *handle = reinterpret_cast<HANDLE>(value);
  return STATUS_SUCCESS;
}

NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK desiredAccess, POBJECT_TYPE objectType,
                                   KPROCESSOR_MODE accessMode, PVOID* object,
                                   POBJECT_HANDLE_INFORMATION handleInformation) {
  ksim::RequireIrqlAtMost(DISPATCH_LEVEL, "ObReferenceObjectByHandle");
  *object = nullptr;
  HandleTable& t = Table();
  std::lock_guard<std::mutex> lock(t.Mutex);
  auto it = t.Entries.find(reinterpret_cast<uint64_t>(handle));
  if (it == t.Entries.end() || !Visible(it->second)) return STATUS_INVALID_HANDLE;
  const HandleEntry& e = it->second;
  if (accessMode == UserMode && e.Kernel) return STATUS_INVALID_HANDLE;
  if (objectType != nullptr && KiObjectTypeOf(e.Body) != objectType) return STATUS_OBJECT_TYPE_MISMATCH;
  // Kernel-mode callers are trusted with any access, as on Windows.
  if (accessMode == UserMode && (e.Granted & desiredAccess) != desiredAccess) return STATUS_ACCESS_DENIED;
  ObReferenceObject(e.Body);
  *object = e.Body;
  if (handleInformation) {
    handleInformation->HandleAttributes = e.Kernel ? OBJ_KERNEL_HANDLE : 0;
    handleInformation->GrantedAccess = e.Granted;
  }
  return STATUS_SUCCESS;
}

NTSTATUS ZwClose(HANDLE handle) {
  ksim::RequireIrqlExactly(PASSIVE_LEVEL, "ZwClose");
  HandleTable& t = Table();
  PVOID body;
  {
    std::lock_guard<std::mutex> lock(t.Mutex);
    auto it = t.Entries.find(reinterpret_cast<uint64_t>(handle));
    if (it == t.Entries.end() || !Visible(it->second)) return STATUS_INVALID_HANDLE;
    body = it->second.Body;
    t.Entries.erase(it);
  }
  ObDereferenceObject(body);
  return STATUS_SUCCESS;
}

size_t ksim::OpenHandleCount() {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> lock(t.Mutex);
  return t.Entries.size();
}

void ksim::detail::CloseProcessHandles(uint32_t processId) {
  if (processId == 0) return;
  HandleTable& t = Table();
  std::vector<PVOID> bodies;
  {
    std::lock_guard<std::mutex> lock(t.Mutex);
    for (auto it = t.Entries.begin(); it != t.Entries.end();) {
      if (!it->second.Kernel && it->second.Process == processId) {
        bodies.push_back(it->second.Body);
        it = t.Entries.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (PVOID body : bodies) ObDereferenceObject(body);
}
