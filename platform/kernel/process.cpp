// User processes: creation and exit, the process the current thread acts for,
// the Ps/Io queries drivers make about it, and events a process shares with
// drivers through its handle table.
#include "process_internal.h"

#include <ksim/verifier.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>
#include <string>
#include <string_view>
#include <unordered_map>

#include "object_manager.h"

namespace {

thread_local PEPROCESS t_process = nullptr;

void DeleteProcessBody(PVOID body) { static_cast<_EPROCESS*>(body)->~_EPROCESS(); }
_OBJECT_TYPE g_processType{"Process", DeleteProcessBody};

// Signal descriptors of user events, by event; the event's Inserted byte
// (unused by events otherwise) says it has one, so KeSetEvent looks only then.
constexpr UCHAR kUserEventMark = 0x80;
// One event's descriptor. A socket may be a program's: it is written without
// ever waiting or raising SIGPIPE, a full one drops the record (the program
// reads nothing) and a broken one is let go, which ends only this event's
// signals. Each has its own lock, so no write holds up another event's.
struct UserSignal {
  std::mutex Lock;
  int Fd = -1;
  bool Socket = false;
  bool Records = false;  // the descriptor takes records: 1 set, 2 reset
  ~UserSignal() {
    if (Fd >= 0) close(Fd);
  }
  void Post(uint64_t record) {
    std::lock_guard<std::mutex> lock(Lock);
    if (Fd < 0) return;
    const ssize_t n = Socket ? send(Fd, &record, sizeof record, MSG_NOSIGNAL | MSG_DONTWAIT)
                             : write(Fd, &record, sizeof record);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      close(Fd);
      Fd = -1;
    }
  }
};
struct UserEvents {
  std::mutex Mutex;
  std::unordered_map<PKEVENT, std::shared_ptr<UserSignal>> Signals;
};
UserEvents& Events() {
  static auto* e = new UserEvents;
  return *e;
}

std::shared_ptr<UserSignal> SignalOf(PKEVENT event) {
  if (!(event->Header.Inserted & kUserEventMark)) return nullptr;
  UserEvents& e = Events();
  std::lock_guard<std::mutex> lock(e.Mutex);
  auto it = e.Signals.find(event);
  return it == e.Signals.end() ? nullptr : it->second;
}

bool IsEventFd(int fd) {
  char target[32] = {};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  return n > 0 && std::string_view(target, static_cast<size_t>(n)) == "anon_inode:[eventfd]";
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
  if (std::shared_ptr<UserSignal> signal = SignalOf(event)) signal->Post(1);
}

void ksim::detail::ResetUserEvent(PKEVENT event) {
  std::shared_ptr<UserSignal> signal = SignalOf(event);
  if (signal != nullptr && signal->Records) signal->Post(2);
}

// Called by the event type's delete routine.
void KiForgetUserEvent(PVOID body) {
  auto* event = static_cast<PKEVENT>(body);
  if (!(event->Header.Inserted & kUserEventMark)) return;
  UserEvents& e = Events();
  std::lock_guard<std::mutex> lock(e.Mutex);
  e.Signals.erase(event);  // its descriptor closes with the last write under way
}

bool ksim::IsSignalSocket(int fd) {
  int domain = 0, type = 0;
  socklen_t size = sizeof domain;
  if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0 || domain != AF_UNIX) return false;
  size = sizeof type;
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_STREAM;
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
  auto signal = std::make_shared<UserSignal>();
  signal->Socket = IsSignalSocket(signalFd);
  signal->Records = recordResets;
  // Records need a stream; a count, a stream or the program's own eventfd.
  if (!signal->Socket && (recordResets || !IsEventFd(signalFd))) return STATUS_INVALID_PARAMETER;
  signal->Fd = fcntl(signalFd, F_DUPFD_CLOEXEC, 0);
  if (signal->Fd < 0) return STATUS_INSUFFICIENT_RESOURCES;
  auto* event = static_cast<PKEVENT>(KiCreateObject(KiEventType, sizeof(KEVENT)));
  if (event == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  KeInitializeEvent(event, type, initialState ? TRUE : FALSE);
  event->Header.Inserted |= kUserEventMark;
  {
    UserEvents& e = Events();
    std::lock_guard<std::mutex> lock(e.Mutex);
    e.Signals[event] = std::move(signal);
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
