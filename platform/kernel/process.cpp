// User processes: creation and exit, the process the current thread acts for,
// the Ps/Io queries drivers make about it, and events a process shares with
// drivers through its handle table.
#include "process_internal.h"

#include <ksim/verifier.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>
#include <string>
#include <unordered_map>

#include "object_manager.h"

namespace {

thread_local PEPROCESS t_process = nullptr;

void DeleteProcessBody(PVOID body) { static_cast<_EPROCESS*>(body)->~_EPROCESS(); }
_OBJECT_TYPE g_processType{"Process", DeleteProcessBody};

// Signal descriptors of user events, by event; the event's Inserted byte
// (unused by events otherwise) says it has one, so KeSetEvent looks only then.
constexpr UCHAR kUserEventMark = 0x80;
struct UserEvent {
  int Fd;
  bool Records;  // the descriptor takes records: 1 set, 2 reset
};
struct UserEvents {
  std::mutex Mutex;
  std::unordered_map<PKEVENT, UserEvent> Fds;
};
UserEvents& Events() {
  static auto* e = new UserEvents;
  return *e;
}

struct NotifyRoutines {
  std::mutex Mutex;
  std::vector<PCREATE_PROCESS_NOTIFY_ROUTINE> Routines;
};
NotifyRoutines& Notify() {
  static auto* n = new NotifyRoutines;
  return *n;
}

void CallNotifyRoutines(PEPROCESS process, BOOLEAN create) {
  std::vector<PCREATE_PROCESS_NOTIFY_ROUTINE> routines;
  {
    std::lock_guard<std::mutex> lock(Notify().Mutex);
    routines = Notify().Routines;
  }
  ksim::ProcessScope scope(process);
  for (PCREATE_PROCESS_NOTIFY_ROUTINE routine : routines) {
    routine(nullptr, PsGetProcessId(process), create);
  }
}

}  // namespace

NTSTATUS PsSetCreateProcessNotifyRoutine(PCREATE_PROCESS_NOTIFY_ROUTINE NotifyRoutine, BOOLEAN Remove) {
  std::lock_guard<std::mutex> lock(Notify().Mutex);
  auto& routines = Notify().Routines;
  auto it = std::find(routines.begin(), routines.end(), NotifyRoutine);
  if (Remove) {
    if (it == routines.end()) return STATUS_INVALID_PARAMETER;
    routines.erase(it);
    return STATUS_SUCCESS;
  }
  if (it != routines.end() || routines.size() >= 64) return STATUS_INVALID_PARAMETER;
  routines.push_back(NotifyRoutine);
  return STATUS_SUCCESS;
}

PEPROCESS ksim::detail::CurrentProcess() { return t_process; }
uint32_t ksim::detail::CurrentProcessId() { return t_process ? t_process->Id : 0; }

void ksim::detail::SignalUserEvent(PKEVENT event) {
  if (!(event->Header.Inserted & kUserEventMark)) return;
  UserEvents& e = Events();
  std::lock_guard<std::mutex> lock(e.Mutex);
  auto it = e.Fds.find(event);
  if (it == e.Fds.end()) return;
  const uint64_t one = 1;
  (void)!write(it->second.Fd, &one, sizeof(one));
}

void ksim::detail::ResetUserEvent(PKEVENT event) {
  if (!(event->Header.Inserted & kUserEventMark)) return;
  UserEvents& e = Events();
  std::lock_guard<std::mutex> lock(e.Mutex);
  auto it = e.Fds.find(event);
  if (it == e.Fds.end() || !it->second.Records) return;
  // A full pipe means the program reads nothing: the record is dropped, never waited for.
  const uint64_t reset = 2;
  (void)!write(it->second.Fd, &reset, sizeof(reset));
}

// Called by the event type's delete routine.
void KiForgetUserEvent(PVOID body) {
  auto* event = static_cast<PKEVENT>(body);
  if (!(event->Header.Inserted & kUserEventMark)) return;
  UserEvents& e = Events();
  std::lock_guard<std::mutex> lock(e.Mutex);
  auto it = e.Fds.find(event);
  if (it == e.Fds.end()) return;
  close(it->second.Fd);
  e.Fds.erase(it);
}

PEPROCESS ksim::CreateUserProcess(uint32_t id, bool is32Bit, std::shared_ptr<UserAddressSpace> space) {
  void* body = KiCreateObject(&g_processType, sizeof(_EPROCESS));
  if (body == nullptr) return nullptr;
  auto* process = new (body) _EPROCESS;
  process->Id = id;
  process->Is32Bit = is32Bit;
  process->Space = std::move(space);
  CallNotifyRoutines(process, TRUE);
  return process;
}

void ksim::ExitUserProcess(PEPROCESS process) {
  if (process == nullptr) return;
  detail::CloseProcessHandles(process->Id);
  CallNotifyRoutines(process, FALSE);
  const size_t left = process->Mappings.load();
  if (left != 0) {
    ReportViolation("PROCESS_HAS_LOCKED_PAGES", "process " + std::to_string(process->Id) + " ended with " +
                                                    std::to_string(left) + " mapping(s) of kernel memory");
  }
  ObDereferenceObject(process);
}

uint32_t ksim::UserProcessId(PEPROCESS process) { return process ? process->Id : 0; }
size_t ksim::UserMappingCount(PEPROCESS process) { return process ? process->Mappings.load() : 0; }

ksim::ProcessScope::ProcessScope(PEPROCESS process) : m_Previous(t_process) { t_process = process; }
ksim::ProcessScope::~ProcessScope() { t_process = m_Previous; }

NTSTATUS ksim::CreateUserEvent(PEPROCESS process, EVENT_TYPE type, bool initialState, int signalFd, HANDLE* handle,
                               bool recordResets) {
  if (process == nullptr || handle == nullptr || signalFd < 0) return STATUS_INVALID_PARAMETER;
  const int fd = dup(signalFd);
  if (fd < 0) return STATUS_INSUFFICIENT_RESOURCES;
  auto* event = static_cast<PKEVENT>(KiCreateObject(KiEventType, sizeof(KEVENT)));
  if (event == nullptr) {
    close(fd);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  KeInitializeEvent(event, type, initialState ? TRUE : FALSE);
  event->Header.Inserted |= kUserEventMark;
  {
    UserEvents& e = Events();
    std::lock_guard<std::mutex> lock(e.Mutex);
    e.Fds[event] = UserEvent{fd, recordResets};
  }
  NTSTATUS status;
  {
    ProcessScope scope(process);
    status = KiInsertHandle(event, EVENT_ALL_ACCESS, 0, handle);
  }
  ObDereferenceObject(event);  // the handle holds it now
  return status;
}

NTSTATUS ksim::CloseUserHandle(PEPROCESS process, HANDLE handle) {
  ProcessScope scope(process);
  return ZwClose(handle);
}

PEPROCESS IoGetCurrentProcess() { return t_process; }
PEPROCESS PsGetCurrentProcess() { return t_process; }
HANDLE PsGetCurrentProcessId() { return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(ksim::detail::CurrentProcessId())); }
HANDLE PsGetProcessId(PEPROCESS Process) {
  return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(Process ? Process->Id : 0));
}
BOOLEAN IoIs32bitProcess(PIRP) { return t_process != nullptr && t_process->Is32Bit ? TRUE : FALSE; }

void KeStackAttachProcess(PEPROCESS Process, PRKAPC_STATE ApcState) {
  ApcState->Previous = t_process;
  t_process = Process;
}

void KeUnstackDetachProcess(PRKAPC_STATE ApcState) { t_process = ApcState->Previous; }
