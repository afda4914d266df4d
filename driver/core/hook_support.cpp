// CHookSupport: creation with its settings and device identity, the
// connection list (opaque handles bound to the opening program), named
// connections, the command hand-over, the side gains and the release of a
// program's connections when it ends.
#include "driver/core/hook_support.h"

#include "driver/core/adapter_extension.h"
#include "driver/core/divo_requests.h"
#include "driver/core/hook_stream.h"
#include "driver/core/private_control_codes.h"
#include "driver/core/process_exit_notify.h"
#include "driver/core/registry_settings.h"
#include "driver/core/wave_miniport.h"

namespace {

constexpr ULONG kDefaultHookOnPort = 11;  // places 0, 1 and 3
// A named open needs at least this many payload bytes.
constexpr ULONG kNamedPayload = 512;
// Longest path accepted; its terminator must fall within the first 1024 bytes.
constexpr ULONG kNamedPathChars = 1023;
// FindNamedPlace's no-match result, on which HandleRequest opens place 0.
constexpr ULONG kNoPlace = 0xFFFFFFFF;
// Each connection takes pool: one program may hold this many at a time.
constexpr ULONG kConnectionsPerProgram = 256;

// Lowers A to Z only; every other character, including non-ASCII ones, is unchanged.
WCHAR Lower(WCHAR c) { return (c >= u'A' && c <= u'Z') ? static_cast<WCHAR>(c + 32) : c; }

void LowerInPlace(PWCHAR text) {
  for (; *text != 0; ++text) *text = Lower(*text);
}

// The first occurrence of `what` in `text` at or after `from`, or null.
PCWSTR Find(PCWSTR from, PCWSTR what) {
  const size_t n = wcslen(what);
  // An empty pattern matches at `from`, so an empty instance id in PathNames matches wherever the
  // search stands.
  if (n == 0) return from;
  for (PCWSTR p = from; *p != 0; ++p) {
    if (wcsncmp(p, what, n) == 0) return p;
  }
  return nullptr;
}

// hardware id, '#', three '&' in a row, instance id, '#', filter name.
bool PathNames(PCWSTR path, PCWSTR hardwareId, PCWSTR instanceId, PCWSTR filter) {
  // Each part is searched after the end of the previous one, so the order is enforced but text may
  // lie between parts. For example, "x\\hw#a&b&c&inst#filt" matches the hardware id "hw", the
  // instance id "inst" and the filter "filt".
  PCWSTR p = Find(path, hardwareId);
  if (p == nullptr) return false;
  p = Find(p + wcslen(hardwareId), u"#");
  if (p == nullptr) return false;
  for (int i = 0; i < 3; ++i) {
    p = Find(p + 1, u"&");
    if (p == nullptr) return false;
  }
  p = Find(p + 1, instanceId);
  if (p == nullptr) return false;
  p = Find(p + wcslen(instanceId), u"#");
  if (p == nullptr) return false;
  return Find(p + 1, filter) != nullptr;
}

}  // namespace

// Handles begin at 0x1000. The side gains start at 0xFFFF, the ceiling SetGains clamps to, and
// both mutes start at 0.
CHookSupport::CHookSupport(PUNKNOWN OuterUnknown, PDEVICE_OBJECT DeviceObject, ULONG Place)
    : CUnknown(OuterUnknown),
      m_pDeviceObject(DeviceObject),
      m_pDispatcher(nullptr),
      m_Place(Place),
      m_Registered(FALSE),
      m_Listening(FALSE),
      m_HookOnPort(kDefaultHookOnPort),
      m_HardwareId{},
      m_InstanceId{},
      m_pList(nullptr),
      m_NextHandle(0x1000),
      m_Gains{0xFFFF, 0xFFFF},
      m_Mutes{0, 0} {
  KeInitializeMutex(&m_Mutex, 0);
  KeInitializeMutex(&m_MembershipMutex, 0);
}

CHookSupport::~CHookSupport() {
  // The exit listener goes first so that no callback reaches a dying object, then the dispatcher
  // place is cleared so no new request arrives, and only then are all connections released.
  if (m_Listening) RemoveProcessExitListener(OnProcessExit, this);
  if (m_pDispatcher != nullptr) {
    if (m_Registered) m_pDispatcher->Register(m_Place, nullptr);
    m_pDispatcher->Release();
  }
  ReleaseAll(nullptr, true);
}

STDMETHODIMP_(NTSTATUS) CHookSupport::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (object == nullptr) return STATUS_INVALID_PARAMETER;
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IPrivateRequestHandler)) {
    *object = static_cast<IPrivateRequestHandler*>(this);
  } else if (IsEqualGUID(iid, IID_IHookConnections)) {
    *object = static_cast<IHookConnections*>(this);
  } else if (IsEqualGUID(iid, IID_IHookSupport)) {
    *object = static_cast<IHookSupport*>(this);
  } else {
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  NonDelegatingAddRef();
  return STATUS_SUCCESS;
}

NTSTATUS CHookSupport::Init(PPRIVATEREQUESTREGISTRY Dispatcher) {
  RegistryBinaryValue(m_pDeviceObject, REGISTRY_OPERATION_READ, &m_HookOnPort, sizeof(m_HookOnPort), u"HookOnPort");
  // The place indexes the dispatcher's table and must be below its count; HookOnPort has already
  // been read by then.
  if (m_Place >= PRIVATE_REQUEST_PLACES) return STATUS_UNSUCCESSFUL;
  m_pDispatcher = Dispatcher;
  m_pDispatcher->AddRef();
  NTSTATUS status = m_pDispatcher->Register(m_Place, this);
  // A failed registration leaves the place to the object registered there
  // (the place was taken); only this object's own registration is undone.
  if (!NT_SUCCESS(status)) return status;
  // Only a successful registration is recorded, so the destructor clears the place only when this
  // object holds it.
  m_Registered = TRUE;
  status = AddProcessExitListener(OnProcessExit, this);
  if (!NT_SUCCESS(status)) return status;
  m_Listening = TRUE;

  // The device's identity for named connections; without it names never match.
  ULONG length = 0;
  // One WCHAR is kept back so a terminator always fits. The loop stops at the first NUL, so only
  // the first hardware id is used, lowered and with backslashes turned into '#'.
  if (NT_SUCCESS(PcGetDeviceProperty(m_pDeviceObject, DevicePropertyHardwareID, sizeof(m_HardwareId) - sizeof(WCHAR),
                                     m_HardwareId, &length))) {
    for (PWCHAR p = m_HardwareId; *p != 0; ++p) *p = *p == u'\\' ? u'#' : Lower(*p);
  } else {
    m_HardwareId[0] = 0;
  }
  WCHAR instance[INSTANCE_ID_BUFFER_SIZE / sizeof(WCHAR)] = {};
  // The copy is terminated before wcscpy_s. If the query fails, m_InstanceId stays all zeros from
  // construction.
  if (NT_SUCCESS(QueryInstanceId(m_pDeviceObject, instance, nullptr))) {
    instance[ARRAYSIZE(instance) - 1] = 0;
    wcscpy_s(m_InstanceId, ARRAYSIZE(m_InstanceId), instance);
    LowerInPlace(m_InstanceId);
  }
  return STATUS_SUCCESS;
}

CHookStream* CHookSupport::FindConnection(ULONGLONG Handle) {
  // A connection is found only by the program that opened it. It is returned with a reference that
  // the caller must release.
  const HANDLE caller = PsGetCurrentProcessId();
  CHookStream* found = nullptr;
  KeWaitForSingleObject(&m_Mutex, Executive, KernelMode, FALSE, nullptr);
  for (Node* n = m_pList; n != nullptr; n = n->Next) {
    if (n->Handle == Handle && n->Process == caller) {
      found = n->Connection;
      found->AddRef();
      break;
    }
  }
  KeReleaseMutex(&m_Mutex, FALSE);
  return found;
}

STDMETHODIMP_(NTSTATUS) CHookSupport::IsOpen(ULONGLONG Handle) {
  CHookStream* connection = FindConnection(Handle);
  if (connection == nullptr) return STATUS_INVALID_PARAMETER;
  connection->Release();
  return STATUS_SUCCESS;
}

BOOLEAN CHookSupport::LinkToPrimary(CHookStream* Secondary, ULONGLONG Link) {
  const HANDLE caller = PsGetCurrentProcessId();
  BOOLEAN linked = FALSE;
  KeWaitForSingleObject(&m_Mutex, Executive, KernelMode, FALSE, nullptr);
  // The old link is cleared first, so a failed lookup leaves the connection unlinked. A link is
  // set only to another connection of the same program whose own link is 0, so chains are never
  // longer than one step.
  Secondary->SetPrimaryLink(0);
  for (Node* n = m_pList; n != nullptr && Link != 0; n = n->Next) {
    if (n->Handle == Link && n->Process == caller) {
      if (n->Connection != Secondary && n->Connection->PrimaryLink() == 0) {
        Secondary->SetPrimaryLink(Link);
        linked = TRUE;
      }
      break;
    }
  }
  KeReleaseMutex(&m_Mutex, FALSE);
  return linked;
}

NTSTATUS CHookSupport::OpenConnection(ULONG MiniportPlace, ULONGLONG* Handle) {
  IMiniportPrivate* miniport = GetAdapterExtension(m_pDeviceObject)->MiniportPrivates[MiniportPlace];
  if (miniport == nullptr) return STATUS_UNSUCCESSFUL;
  auto* node = static_cast<Node*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(Node), HOOK_CONNECTION_TAG));
  if (node == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  const HANDLE caller = PsGetCurrentProcessId();
  KeWaitForSingleObject(&m_Mutex, Executive, KernelMode, FALSE, nullptr);
  ULONG held = 0;
  // Counts only the calling program's nodes; the list mutex is held from the count through the
  // append, so two opens cannot both pass the limit.
  for (Node* n = m_pList; n != nullptr; n = n->Next) held += n->Process == caller ? 1 : 0;
  if (held >= kConnectionsPerProgram) {
    KeReleaseMutex(&m_Mutex, FALSE);
    ExFreePoolWithTag(node, HOOK_CONNECTION_TAG);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  const ULONGLONG handle = m_NextHandle;
  // Handles grow by 4 under the mutex and nodes are appended at the tail, so list order is handle
  // order; SetGains relies on this.
  m_NextHandle += 4;
  auto* connection = new (NonPagedPool, HOOK_STREAM_TAG) CHookStream(this, miniport, handle);
  if (connection == nullptr) {
    KeReleaseMutex(&m_Mutex, FALSE);
    ExFreePoolWithTag(node, HOOK_CONNECTION_TAG);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // This is the list's reference, dropped by CloseConnection or ReleaseAll.
  connection->NonDelegatingAddRef();
  // SetGains takes the connection's mutex inside the list mutex. No request can hold that mutex
  // yet, because the connection is not in the list.
  connection->SetGains(m_Gains, m_Mutes);
  *node = Node{nullptr, connection, handle, caller};
  Node** tail = &m_pList;
  while (*tail != nullptr) tail = &(*tail)->Next;
  *tail = node;
  KeReleaseMutex(&m_Mutex, FALSE);
  *Handle = handle;
  return STATUS_SUCCESS;
}

ULONG CHookSupport::FindNamedPlace(const UCHAR* Payload, ULONG Length) {
  // The path must end inside the payload and within its 1023 characters.
  const ULONG limit = Length < kNamedPathChars + 1 ? Length : kNamedPathChars + 1;
  ULONG chars = 0;
  while (chars < limit && Payload[chars] != 0) ++chars;
  // Without a hardware id no path can match, so no place is returned.
  if (chars == limit || m_HardwareId[0] == 0) return kNoPlace;
  auto* path = static_cast<PWCHAR>(ExAllocatePoolWithTag(PagedPool, (chars + 1) * sizeof(WCHAR), HOOK_SUPPORT_TAG));
  if (path == nullptr) return kNoPlace;
  // Each payload byte is widened to one character and lowered.
  for (ULONG i = 0; i < chars; ++i) path[i] = Lower(static_cast<WCHAR>(Payload[i]));
  path[chars] = 0;
  ULONG place = kNoPlace;
  AdapterExtension* ext = GetAdapterExtension(m_pDeviceObject);
  for (ULONG n = 0; n < MAX_SUBDEVICES && place == kNoPlace; ++n) {
    IMiniportPrivate* miniport = ext->MiniportPrivates[n];
    // Only places whose bit is set in m_HookOnPort are searched, and the first match ends the
    // search.
    if (miniport == nullptr || (m_HookOnPort & (1u << n)) == 0) continue;
    WCHAR wave[WAVE_SUBDEVICE_NAME_CHARS] = {};
    WCHAR topology[WAVE_SUBDEVICE_NAME_CHARS] = {};
    if (!NT_SUCCESS(miniport->GetSubdeviceNames(wave, topology))) continue;
    LowerInPlace(wave);
    LowerInPlace(topology);
    if (PathNames(path, m_HardwareId, m_InstanceId, wave) || PathNames(path, m_HardwareId, m_InstanceId, topology)) {
      place = n;
    }
  }
  ExFreePoolWithTag(path, HOOK_SUPPORT_TAG);
  return place;
}

NTSTATUS CHookSupport::CloseConnection(ULONGLONG Handle) {
  const HANDLE caller = PsGetCurrentProcessId();
  Node* found = nullptr;
  KeWaitForSingleObject(&m_Mutex, Executive, KernelMode, FALSE, nullptr);
  // The node is unlinked under the mutex and released outside it. A reference taken by
  // FindConnection in another thread keeps the connection alive until that thread releases it.
  for (Node** link = &m_pList; *link != nullptr; link = &(*link)->Next) {
    if ((*link)->Handle == Handle && (*link)->Process == caller) {
      found = *link;
      *link = found->Next;
      break;
    }
  }
  KeReleaseMutex(&m_Mutex, FALSE);
  if (found == nullptr) return STATUS_INVALID_PARAMETER;
  found->Connection->Release();
  ExFreePoolWithTag(found, HOOK_CONNECTION_TAG);
  return STATUS_SUCCESS;
}

void CHookSupport::ReleaseAll(HANDLE Process, bool everyProcess) {
  Node* taken = nullptr;
  KeWaitForSingleObject(&m_Mutex, Executive, KernelMode, FALSE, nullptr);
  // The matching nodes are moved to a private list under the mutex and released after it, so
  // connection teardown runs without the list mutex held.
  for (Node** link = &m_pList; *link != nullptr;) {
    Node* n = *link;
    if (everyProcess || n->Process == Process) {
      *link = n->Next;
      n->Next = taken;
      taken = n;
    } else {
      link = &n->Next;
    }
  }
  KeReleaseMutex(&m_Mutex, FALSE);
  while (taken != nullptr) {
    Node* next = taken->Next;
    taken->Connection->Release();
    ExFreePoolWithTag(taken, HOOK_CONNECTION_TAG);
    taken = next;
  }
}

void CHookSupport::OnProcessExit(PVOID Context, HANDLE ProcessId) {
  // Runs in the ending program's context, so its rings are unmapped where they live.
  static_cast<CHookSupport*>(Context)->ReleaseAll(ProcessId, false);
}

STDMETHODIMP_(NTSTATUS) CHookSupport::HandleRequest(PVOID Buffer, ULONG Length) {
  // Requests are refused until Init has registered this object.
  if (!m_Registered || !PrivateRequestFits(Buffer, Length)) return STATUS_INVALID_PARAMETER;
  auto* header = static_cast<PrivateRequestHeader*>(Buffer);
  const PUCHAR payload = static_cast<PUCHAR>(Buffer) + sizeof(PrivateRequestHeader);
  switch (header->Command) {
    case DIVO_CMD_OPEN:
      // The new handle is written back into the request header.
      return OpenConnection(0, &header->Handle);
    case DIVO_CMD_OPEN_NAMED: {
      if (header->PayloadLength < kNamedPayload) return STATUS_INVALID_PARAMETER;
      const ULONG place = FindNamedPlace(payload, header->PayloadLength);
      // A path that names no hooked place falls back to place 0.
      return OpenConnection(place == kNoPlace ? 0 : place, &header->Handle);
    }
    case DIVO_CMD_CLOSE:
      return CloseConnection(header->Handle);
    default: {
      // Every other command goes to the connection named by the header's handle; the reference
      // keeps it alive even if another thread closes it meanwhile.
      CHookStream* connection = FindConnection(header->Handle);
      if (connection == nullptr) return STATUS_INVALID_PARAMETER;
      const NTSTATUS status = connection->HandleRequest(Buffer, Length);
      connection->Release();
      return status;
    }
  }
}

STDMETHODIMP_(NTSTATUS) CHookSupport::Shutdown() {
  ReleaseAll(nullptr, true);
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CHookSupport::SetGains(const HookSidePair* Gains, const HookSidePair* Mutes) {
  if (Gains == nullptr || Mutes == nullptr) return STATUS_INVALID_PARAMETER;
  // Each gain is clamped to 0xFFFF, so 0x12345 becomes 0xFFFF; the mutes are stored as given.
  const HookSidePair gains{Gains->Left > 0xFFFF ? 0xFFFFu : Gains->Left, Gains->Right > 0xFFFF ? 0xFFFFu : Gains->Right};
  KeWaitForSingleObject(&m_Mutex, Executive, KernelMode, FALSE, nullptr);
  m_Gains = gains;
  m_Mutes = *Mutes;
  KeReleaseMutex(&m_Mutex, FALSE);
  // Pushed outside the list mutex (a connection's own requests take the list
  // mutex too), one connection at a time in handle order: the list is kept in
  // that order, so the walk reaches every connection without a copy of the list.
  ULONGLONG last = 0;
  for (;;) {
    CHookStream* next = nullptr;
    KeWaitForSingleObject(&m_Mutex, Executive, KernelMode, FALSE, nullptr);
    const HookSidePair current = m_Gains, currentMutes = m_Mutes;  // a later call's pairs win
    for (Node* n = m_pList; n != nullptr; n = n->Next) {
      // With handles 0x1000 and 0x1004, the first pass takes 0x1000, the second takes 0x1004 and
      // the third finds none and stops. A connection opened during the walk already received the
      // stored pairs in OpenConnection.
      if (n->Handle > last) {
        next = n->Connection;
        next->AddRef();
        last = n->Handle;
        break;
      }
    }
    KeReleaseMutex(&m_Mutex, FALSE);
    if (next == nullptr) break;
    next->SetGains(current, currentMutes);
    next->Release();
  }
  return STATUS_SUCCESS;
}

NTSTATUS CreateHookSupport(PUNKNOWN* Place, PUNKNOWN OuterUnknown, PDEVICE_OBJECT DeviceObject, PUNKNOWN Dispatcher,
                           ULONG Type) {
  if (Place == nullptr || DeviceObject == nullptr || Dispatcher == nullptr) return STATUS_INVALID_PARAMETER;
  *Place = nullptr;
  // HsSupport is consulted only when HookSupport reads as 0; support is refused only when both
  // read as 0.
  ULONG enabled = 1;
  RegistryBinaryValue(DeviceObject, REGISTRY_OPERATION_READ, &enabled, sizeof(enabled), u"HookSupport");
  if (enabled == 0) {
    enabled = 1;
    RegistryBinaryValue(DeviceObject, REGISTRY_OPERATION_READ, &enabled, sizeof(enabled), u"HsSupport");
    if (enabled == 0) return STATUS_INSUFFICIENT_RESOURCES;
  }
  PPRIVATEREQUESTREGISTRY registry = nullptr;
  NTSTATUS status = Dispatcher->QueryInterface(IID_IPrivateRequestRegistry, reinterpret_cast<PVOID*>(&registry));
  if (!NT_SUCCESS(status)) return status;
  auto* support = new (NonPagedPool, HOOK_SUPPORT_TAG) CHookSupport(OuterUnknown, DeviceObject, Type);
  if (support == nullptr) {
    registry->Release();
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // The local reference covers Init, and the query adds the caller's reference. When Init fails,
  // the final release is the last one and the destructor undoes whatever Init completed.
  support->NonDelegatingAddRef();
  status = support->Init(registry);
  registry->Release();
  if (NT_SUCCESS(status)) {
    status = support->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<PVOID*>(Place));
  }
  support->NonDelegatingRelease();
  return status;
}
