// Named events, mutexes and paging-file mappings shared by kestrel-host's
// programs. Each session is served by one thread, so a program's mutex is
// owned by that thread in the kernel's sense.
#include "named_objects.h"

#include "give_back.h"

#include <ksim/clock.h>
#include <ksim/shared_memory.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wdm.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

namespace hostlink {

struct SharedNamedObject {
  NamedKind Kind = NamedKind::Event;
  KEVENT Event;
  KMUTEX Mutex;
  int MappingFd = -1;
  bool ReadOnly = false;
  std::atomic<bool> Abandoned{false};  // its owner ended holding it; the next taker hears so
  uint32_t ProcessId = 0;              // a process: the session's id
  Charge Descriptor;                   // a mapping: its descriptor, charged to the program that made it
  ~SharedNamedObject() {
    if (MappingFd >= 0) close(MappingFd);
  }
};

namespace {

// Bounds on what one program may ask of the shared namespace.
constexpr uint64_t kMaxMappingBytes = uint64_t{256} << 20;
constexpr size_t kMaxNameChars = 260;
// A named object's records as the host holds them (its name, its entry),
// give or take the allocator's own, for giving memory back.
constexpr size_t kObjectRecordBytes = 256;
constexpr Status kStatusSectionTooBig = static_cast<Status>(0xC0000040);

std::mutex g_lock;
std::map<std::u16string, std::weak_ptr<SharedNamedObject>>& Names() {
  static auto* names = new std::map<std::u16string, std::weak_ptr<SharedNamedObject>>;
  return *names;
}

// Names whose objects are gone are swept out as the table grows (at twice
// what was left by the last sweep), so programs that come and go with names
// of their own leave nothing behind, at a constant cost per name.
size_t g_sweepAt = 64;
void SweepNamesLocked(bool now = false) {
  if (!now && Names().size() < g_sweepAt) return;
  std::erase_if(Names(), [](const auto& entry) { return entry.second.expired(); });
  g_sweepAt = std::max<size_t>(64, Names().size() * 2);
}

std::shared_ptr<SharedNamedObject> Make(NamedKind kind, uint32_t flags, uint64_t size,
                                        const ProgramAccount& account, Status* status) {
  auto object = std::make_shared<SharedNamedObject>();
  object->Kind = kind;
  *status = STATUS_SUCCESS;
  switch (kind) {
    case NamedKind::Event:
      KeInitializeEvent(&object->Event, (flags & 1) ? NotificationEvent : SynchronizationEvent, (flags & 2) ? TRUE : FALSE);
      break;
    case NamedKind::Mutex:
      KeInitializeMutex(&object->Mutex, 0);
      break;
    case NamedKind::Mapping:
      object->ReadOnly = (flags & 1) != 0;
      if (size == 0 || size > kMaxMappingBytes) {
        *status = size == 0 ? STATUS_INVALID_PARAMETER : kStatusSectionTooBig;
        return nullptr;
      }
      // Its descriptor is one of the host's: charged to the program first.
      object->Descriptor = account.Take(PeerResource::Descriptor, 1, status);
      if (*status != STATUS_SUCCESS) return nullptr;
      // Sealed: no opener resizes it, and a read-only one is written by nobody.
      object->MappingFd = ksim::CreateSealedMemory("kestrel-named-mapping", size, object->ReadOnly);
      if (object->MappingFd < 0) {
        *status = STATUS_INSUFFICIENT_RESOURCES;
        return nullptr;
      }
      break;
    default:
      *status = STATUS_INVALID_PARAMETER;
      return nullptr;
  }
  return object;
}

// Sessions alive, by process id (a later session of the same id replaces
// the entry; the ended one stays signalled for whoever holds it).
std::map<uint32_t, std::weak_ptr<SharedNamedObject>>& Processes() {
  static auto* processes = new std::map<uint32_t, std::weak_ptr<SharedNamedObject>>;
  return *processes;
}

// A process by its id as decimal text (no sign, no leading zero); null when
// the text is none or no session has the id.
std::shared_ptr<SharedNamedObject> FindProcessLocked(const std::u16string& name) {
  if (name.empty() || name.size() > 10 || (name[0] == u'0' && name.size() > 1)) return nullptr;
  uint64_t id = 0;
  for (char16_t c : name) {
    if (c < u'0' || c > u'9') return nullptr;
    id = id * 10 + static_cast<uint64_t>(c - u'0');
  }
  if (id == 0 || id > 0xFFFFFFFFu) return nullptr;
  auto it = Processes().find(static_cast<uint32_t>(id));
  return it != Processes().end() ? it->second.lock() : nullptr;
}

PVOID Waitable(SharedNamedObject& object) {
  if (object.Kind == NamedKind::Event || object.Kind == NamedKind::Process) return &object.Event;
  if (object.Kind == NamedKind::Mutex) return &object.Mutex;
  return nullptr;
}

}  // namespace

std::shared_ptr<SharedNamedObject> StartSessionProcess(uint32_t processId) {
  auto process = std::make_shared<SharedNamedObject>();
  process->Kind = NamedKind::Process;
  process->ProcessId = processId;
  KeInitializeEvent(&process->Event, NotificationEvent, FALSE);
  std::lock_guard<std::mutex> lock(g_lock);
  Processes()[processId] = process;
  return process;
}

size_t SharedNameCount() {
  std::lock_guard<std::mutex> lock(g_lock);
  return Names().size();
}

void EndSessionProcess(const std::shared_ptr<SharedNamedObject>& process) {
  if (process == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = Processes().find(process->ProcessId);
    if (it != Processes().end() && it->second.lock() == process) Processes().erase(it);
  }
  KeSetEvent(&process->Event, 0, FALSE);
}

SessionNamedObjects::~SessionNamedObjects() {
  for (auto& [id, handle] : m_Objects) {
    const std::shared_ptr<SharedNamedObject>& object = handle.Object;
    if (object->Kind != NamedKind::Mutex) continue;
    if (object->Mutex.OwnerThread != KeGetCurrentThread() || object->Mutex.Header.SignalState > 0) continue;
    object->Abandoned.store(true);  // before the release, so the next taker sees it
    while (object->Mutex.OwnerThread == KeGetCurrentThread() && object->Mutex.Header.SignalState <= 0) {
      KeReleaseMutex(&object->Mutex, FALSE);  // the program ended holding it
    }
  }
  // Its objects go with their last holder; the names of those gone with it.
  const size_t held = m_Objects.size();
  m_Objects.clear();
  if (held * kObjectRecordBytes >= kGiveBackAfterBytes) {
    {
      std::lock_guard<std::mutex> lock(g_lock);
      SweepNamesLocked(true);
    }
    GiveMemoryBackAfter(held * kObjectRecordBytes);
  }
}

void SessionNamedObjects::Handle(const wire::Message& request, uint32_t* answerType, std::vector<uint8_t>* answer,
                                 int* fd) {
  *fd = -1;
  *answerType = request.Type + 1;
  switch (request.Type) {
    case wire::NamedCreate:
    case wire::NamedOpen: {
      wire::NamedBody body{};
      wire::NamedAnswerBody result{STATUS_INVALID_PARAMETER, 0, 0};
      size_t nameBytes = request.Body.size() - std::min(request.Body.size(), sizeof(body));
      // Each handle is charged before anything is made for it.
      Status charged = STATUS_SUCCESS;
      Charge charge = m_Account.Take(PeerResource::NamedObject, 1, &charged);
      if (charged != STATUS_SUCCESS) {
        result.Status = charged;
      } else if (wire::Read(request.Body, &body) && nameBytes % 2 == 0 && nameBytes > 0 &&
                 nameBytes / 2 <= kMaxNameChars) {
        std::u16string name(nameBytes / 2, u'\0');
        std::memcpy(name.data(), request.Body.data() + sizeof(body), nameBytes);
        auto kind = static_cast<NamedKind>(body.Kind);
        std::shared_ptr<SharedNamedObject> object;
        if (kind == NamedKind::Process) {
          // Opened only, from the sessions' own table: no name a program
          // makes can stand for a process.
          std::lock_guard<std::mutex> lock(g_lock);
          if (request.Type == wire::NamedOpen) object = FindProcessLocked(name);
          result.Status = object != nullptr ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
          result.Existed = object != nullptr ? 1 : 0;
        } else {
          std::lock_guard<std::mutex> lock(g_lock);
          auto it = Names().find(name);
          if (it != Names().end()) object = it->second.lock();
          if (object != nullptr && object->Kind != kind) {
            result.Status = STATUS_OBJECT_TYPE_MISMATCH;
            object = nullptr;
          } else if (object != nullptr) {
            result.Status = STATUS_SUCCESS;
            result.Existed = 1;
          } else if (request.Type == wire::NamedOpen) {
            result.Status = STATUS_OBJECT_NAME_NOT_FOUND;
          } else {
            object = Make(kind, body.Flags, body.Size, m_Account, &result.Status);
            if (object != nullptr) {
              SweepNamesLocked();
              Names()[name] = object;
            }
          }
        }
        if (object != nullptr) {
          // A new mutex asked for "initially owned" belongs to its creator.
          if (object->Kind == NamedKind::Mutex && !result.Existed && (body.Flags & 1) != 0) {
            LARGE_INTEGER now = {};
            KeWaitForSingleObject(&object->Mutex, UserRequest, UserMode, FALSE, &now);
          }
          result.Object = m_Next++;
          m_Objects[result.Object] = HeldObject{object, std::move(charge)};
          if (object->MappingFd >= 0) *fd = dup(object->MappingFd);
        }
      }
      *answerType = request.Type == wire::NamedCreate ? wire::NamedAnswer : wire::NamedOpenAnswer;
      *answer = wire::Bytes(result);
      break;
    }
    case wire::NamedSignal: {
      wire::NamedSignalBody body{};
      Status status = STATUS_INVALID_HANDLE;
      if (wire::Read(request.Body, &body) && m_Objects.count(body.Object) != 0) {
        SharedNamedObject& object = *m_Objects[body.Object].Object;
        auto operation = static_cast<NamedOperation>(body.Operation);
        status = STATUS_SUCCESS;
        if (object.Kind == NamedKind::Event && operation == NamedOperation::SetEvent) {
          KeSetEvent(&object.Event, 0, FALSE);
        } else if (object.Kind == NamedKind::Event && operation == NamedOperation::ResetEvent) {
          KeClearEvent(&object.Event);
        } else if (object.Kind == NamedKind::Event && operation == NamedOperation::PulseEvent) {
          KePulseEvent(&object.Event, 0, FALSE);
        } else if (object.Kind == NamedKind::Mutex && operation == NamedOperation::ReleaseMutex) {
          if (object.Mutex.OwnerThread != KeGetCurrentThread() || object.Mutex.Header.SignalState > 0) {
            status = STATUS_MUTANT_NOT_OWNED;
          } else {
            KeReleaseMutex(&object.Mutex, FALSE);
          }
        } else {
          status = STATUS_OBJECT_TYPE_MISMATCH;
        }
      }
      *answer = wire::Bytes(wire::StatusBody{status});
      break;
    }
    case wire::NamedWait: {
      wire::NamedWaitBody body{};
      Status status = STATUS_INVALID_HANDLE;
      if (wire::Read(request.Body, &body) && m_Objects.count(body.Object) != 0) {
        std::shared_ptr<SharedNamedObject> object = m_Objects[body.Object].Object;
        PVOID waitable = Waitable(*object);
        if (waitable == nullptr) {
          status = STATUS_OBJECT_TYPE_MISMATCH;
        } else {
          LARGE_INTEGER timeout;
          timeout.QuadPart = -static_cast<LONGLONG>(body.Milliseconds) * 10000;
          // The session's cancel event ends the wait when the program hangs up.
          PVOID objects[2] = {waitable, m_Cancel};
          // Another program ends an infinite wait, never the machine's time:
          // under a stepped clock it must not run the machine meanwhile.
          ksim::ScopedWaitWithoutDriving passive;
          status = KeWaitForMultipleObjects(m_Cancel != nullptr ? 2 : 1, objects, WaitAny, UserRequest, UserMode,
                                            FALSE, body.Milliseconds == 0xFFFFFFFFu ? nullptr : &timeout, nullptr);
          if (status == STATUS_WAIT_1) {
            status = STATUS_CANCELLED;
          } else if (status == STATUS_WAIT_0 && object->Kind == NamedKind::Mutex && object->Abandoned.exchange(false)) {
            status = STATUS_ABANDONED_WAIT_0;
          }
        }
      }
      *answer = wire::Bytes(wire::StatusBody{status});
      break;
    }
    case wire::NamedClose: {
      wire::HandleBody body{};
      Status status = STATUS_INVALID_HANDLE;
      if (wire::Read(request.Body, &body) && m_Objects.erase(body.Handle) != 0) status = STATUS_SUCCESS;
      *answer = wire::Bytes(wire::StatusBody{status});
      break;
    }
    default:
      *answer = wire::Bytes(wire::StatusBody{STATUS_INVALID_PARAMETER});
      break;
  }
}

}  // namespace hostlink
