// CAsioSupport: creation with its kind records and switches, the 0x222084
// routine (open, close, forwarded channel requests, removal notice) and the
// release of an ended program's channels.
#include "driver/core/asio_support.h"

#include "driver/core/adapter.h"
#include "driver/core/process_exit_notify.h"
#include "driver/core/registry_settings.h"

namespace {

// Kind indexes into kKindDefaults, kKindSwitches, m_Kinds and the Node flags.
constexpr ULONG kKindAnalogRender = 0;
constexpr ULONG kKindAnalogCapture = 1;
constexpr ULONG kKindDigitalRender = 2;
// Bytes of open data: two flags at 0 and 4, then the kind's rate, channel and bit limits written
// back at 8 through 23.
constexpr ULONG kOpenData = 24;

// Default limits and switch per kind, indexed by the kind constants. Init copies them into m_Kinds
// and reads each kind's registry switch over the last field, which Open checks as Enabled.
const AsioKindRecord kKindDefaults[3] = {
    {96000, 8, 24, 8000, 2, 16, 1},
    {192000, 2, 24, 44100, 2, 16, 1},
    {48000, 2, 16, 48000, 2, 16, 1},
};
const PCWSTR kKindSwitches[3] = {u"AsioAnalogRender", u"AsioAnalogCapture", u"AsioDigitalRender"};

}  // namespace

CAsioSupport::CAsioSupport(PUNKNOWN OuterUnknown, PDEVICE_OBJECT DeviceObject, PMINIPORTPRIVATE Miniport,
                           PCAPTUREHOST Host)
    : CUnknown(OuterUnknown),
      m_pDeviceObject(DeviceObject),
      m_pMiniport(Miniport),
      m_pHost(Host),
      m_Kinds{},
      m_Ids{},
      m_pList(nullptr),
      m_Registered(FALSE),
      m_Listening(FALSE) {
  // The mutex guards the channel list and the id slots; every path that takes it does its channel
  // work after releasing it.
  KeInitializeMutex(&m_Mutex, 0);
  if (m_pHost != nullptr) m_pHost->AddRef();
}

CAsioSupport::~CAsioSupport() {
  // The exit listener is removed first, so OnProcessExit cannot run on an object being destroyed.
  if (m_Listening) RemoveProcessExitListener(OnProcessExit, this);
  if (m_Registered) {
    AdapterExtension* ext = GetAdapterExtension(m_pDeviceObject);
    // The adapter's handler is cleared only if it still points at this object, so a handler set by
    // a newer instance stays in place.
    if (ext->AsioRequestContext == this) {
      ext->AsioRequestHandler = nullptr;
      ext->AsioRequestContext = nullptr;
    }
  }
  // Every remaining channel of every process is torn down.
  ReleaseChannels(nullptr, true);
  if (m_pHost != nullptr) m_pHost->Release();
}

NTSTATUS CAsioSupport::Init() {
  for (ULONG k = 0; k < 3; ++k) {
    m_Kinds[k] = kKindDefaults[k];
    // The switch is read as a ULONG into Enabled alone, so the rate, channel and bit limits always
    // come from the defaults.
    RegistryBinaryValue(m_pDeviceObject, REGISTRY_OPERATION_READ, &m_Kinds[k].Enabled, sizeof(ULONG), kKindSwitches[k]);
  }
  // The exit listener goes in before the request handler, so requests cannot open a channel whose
  // process end would go unseen. If it fails, no handler is installed.
  NTSTATUS status = AddProcessExitListener(OnProcessExit, this);
  if (!NT_SUCCESS(status)) return status;
  m_Listening = TRUE;
  AdapterExtension* ext = GetAdapterExtension(m_pDeviceObject);
  ext->AsioRequestContext = this;
  ext->AsioRequestHandler = RequestRoutine;
  m_Registered = TRUE;
  return STATUS_SUCCESS;
}

NTSTATUS CAsioSupport::RequestRoutine(PVOID Context, PVOID Buffer, ULONG Length) {
  if (Context == nullptr || Buffer == nullptr) return STATUS_INVALID_PARAMETER;
  // Static trampoline: the adapter stores this routine and the object as an opaque context.
  return static_cast<CAsioSupport*>(Context)->HandleRequest(static_cast<AsioRequest*>(Buffer), Length);
}

NTSTATUS CAsioSupport::HandleRequest(AsioRequest* Request, ULONG Length) {
  if (Request == nullptr || Length < sizeof(AsioRequest)) return STATUS_INVALID_PARAMETER;
  // The removal notice is the driver's own: a length no request buffer can have.
  if (Request->Op == ASIO_OP_REMOVAL) {
    if (Length != REMOVAL_NOTICE_LENGTH || Request->DataSize != 0xFFFFFFFF) return STATUS_INVALID_PARAMETER;
    // SubOp is set to 2 in the notice itself before all channels are released.
    Request->SubOp = 2;
    ReleaseChannels(nullptr, true);
    return STATUS_SUCCESS;
  }
  // Length is at least the header here, so the subtraction cannot wrap.
  if (Request->DataSize > Length - sizeof(AsioRequest)) return STATUS_INVALID_PARAMETER;
  switch (Request->Op) {
    case ASIO_OP_OPEN:
      return Open(Request, Length);
    case ASIO_OP_CLOSE:
      return Close(Request->Channel);
    case 3:
    case 4:
    case 5:
    case 7: {
      const HANDLE caller = PsGetCurrentProcessId();
      CAsioChannel* channel = nullptr;
      KeWaitForSingleObject(&m_Mutex, Executive, KernelMode, FALSE, nullptr);
      for (Node* n = m_pList; n != nullptr; n = n->Next) {
        // A channel is found only by its id together with the calling process, so a program can
        // reach only the channels it opened.
        if (n->Id == Request->Channel && n->Process == caller) {
          channel = n->Channel;
          // The extra reference keeps the channel alive after the mutex is dropped, so a Close or
          // process exit during the request cannot free it mid-call.
          channel->NonDelegatingAddRef();  // alive for the call, even if closed meanwhile
          break;
        }
      }
      KeReleaseMutex(&m_Mutex, FALSE);
      if (channel == nullptr) return STATUS_INVALID_PARAMETER;
      const NTSTATUS status = channel->HandleRequest(Request, Length);
      channel->NonDelegatingRelease();
      return status;
    }
    case ASIO_OP_IGNORED:
      return STATUS_SUCCESS;
    default:
      return STATUS_INVALID_PARAMETER;
  }
}

NTSTATUS CAsioSupport::Open(AsioRequest* Request, ULONG Length) {
  if (Request->DataSize < kOpenData) return STATUS_INVALID_PARAMETER;
  auto* data = reinterpret_cast<PUCHAR>(Request + 1);
  ULONG captureFlag, digitalFlag;
  RtlCopyMemory(&captureFlag, data, sizeof(ULONG));
  RtlCopyMemory(&digitalFlag, data + 4, sizeof(ULONG));
  // Capture and digital together name no kind; one flag alone picks capture or digital, and
  // neither picks analog render.
  if (captureFlag != 0 && digitalFlag != 0) return STATUS_INVALID_PARAMETER;
  const ULONG kind = digitalFlag != 0 ? kKindDigitalRender : (captureFlag != 0 ? kKindAnalogCapture : kKindAnalogRender);
  // The node is allocated before the mutex is taken, so the list lock is not held across a pool
  // allocation.
  auto* node = static_cast<Node*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(Node), ASIO_TAG));
  if (node == nullptr) return STATUS_INSUFFICIENT_RESOURCES;

  KeWaitForSingleObject(&m_Mutex, Executive, KernelMode, FALSE, nullptr);
  NTSTATUS status = STATUS_INVALID_PARAMETER;
  ULONG id = 0;
  CAsioChannel* channel = nullptr;
  if (m_Kinds[kind].Enabled != 0) {
    // The lowest free slot gives the id, so ids run from 1 to ASIO_CHANNEL_IDS and 0 means none. A
    // disabled kind or a full table leaves id 0 and the status at invalid parameter.
    for (ULONG i = 0; i < ASIO_CHANNEL_IDS && id == 0; ++i) {
      if (!m_Ids[i]) id = i + 1;
    }
  }
  if (id != 0) {
    if (kind == kKindAnalogCapture) {
      auto* capture = new (NonPagedPool, ASIO_TAG) CAsioCaptureChannel(m_pMiniport, m_pHost);
      status = capture == nullptr ? STATUS_INSUFFICIENT_RESOURCES : STATUS_SUCCESS;
      if (capture != nullptr) {
        capture->NonDelegatingAddRef();
        // A capture channel whose Init fails keeps its creation reference in channel; the release
        // after the mutex drops it.
        status = capture->Init();
        channel = capture;
      }
    } else {
      channel = new (NonPagedPool, ASIO_TAG) CAsioRenderChannel(m_pMiniport, kind == kKindDigitalRender);
      status = channel == nullptr ? STATUS_INSUFFICIENT_RESOURCES : STATUS_SUCCESS;
      if (channel != nullptr) channel->NonDelegatingAddRef();
    }
  }
  if (NT_SUCCESS(status)) {
    // The channel learns its id through the open request itself.
    const ULONG asked = Request->Channel;
    // The channel's own op 1 stores Request->Channel as its cookie, so the new id is put there
    // first. On failure the caller's value is put back.
    Request->Channel = id;
    status = channel->HandleRequest(Request, Length);
    if (!NT_SUCCESS(status)) Request->Channel = asked;
  }
  if (NT_SUCCESS(status)) {
    m_Ids[id - 1] = TRUE;
    *node = Node{nullptr, id, kind == kKindAnalogCapture, kind == kKindDigitalRender, channel, PsGetCurrentProcessId()};
    // Appended at the tail, so the list keeps the order channels were opened.
    Node** tail = &m_pList;
    while (*tail != nullptr) tail = &(*tail)->Next;
    *tail = node;
    const AsioKindRecord& r = m_Kinds[kind];
    // The kind's limits go back in the open data at offsets 8 to 23, all within the 24 bytes
    // checked above.
    RtlCopyMemory(data + 8, &r.MaxRate, 4);
    RtlCopyMemory(data + 12, &r.MinRate, 4);
    RtlCopyMemory(data + 16, &r.MaxChannels, 2);
    RtlCopyMemory(data + 18, &r.MinChannels, 2);
    RtlCopyMemory(data + 20, &r.MaxBits, 2);
    RtlCopyMemory(data + 22, &r.MinBits, 2);
    // Ownership of the node and the channel moves to the list, so the cleanup below skips both.
    node = nullptr;
    channel = nullptr;
  }
  KeReleaseMutex(&m_Mutex, FALSE);
  // Channel release and pool free happen after the mutex is dropped, matching the other teardown
  // paths.
  if (channel != nullptr) channel->NonDelegatingRelease();
  if (node != nullptr) ExFreePoolWithTag(node, ASIO_TAG);
  return status;
}

NTSTATUS CAsioSupport::Close(ULONG Id) {
  const HANDLE caller = PsGetCurrentProcessId();
  Node* found = nullptr;
  KeWaitForSingleObject(&m_Mutex, Executive, KernelMode, FALSE, nullptr);
  for (Node** link = &m_pList; *link != nullptr; link = &(*link)->Next) {
    if ((*link)->Id == Id && (*link)->Process == caller) {
      found = *link;
      *link = found->Next;
      // Only a matching node frees a slot, and ids in the list are at least 1, so Id - 1 is in
      // range here.
      m_Ids[Id - 1] = FALSE;
      break;
    }
  }
  KeReleaseMutex(&m_Mutex, FALSE);
  if (found == nullptr) return STATUS_INVALID_PARAMETER;
  // Teardown runs outside the mutex. ReleaseSetup runs before the list's reference is dropped, so
  // the stream or ring goes even if a concurrent request still holds the channel.
  found->Channel->ReleaseSetup();
  found->Channel->NonDelegatingRelease();
  ExFreePoolWithTag(found, ASIO_TAG);
  return STATUS_SUCCESS;
}

void CAsioSupport::ReleaseChannels(HANDLE Process, bool everyProcess) {
  Node* taken = nullptr;
  KeWaitForSingleObject(&m_Mutex, Executive, KernelMode, FALSE, nullptr);
  for (Node** link = &m_pList; *link != nullptr;) {
    Node* n = *link;
    // everyProcess ignores Process and takes every node; otherwise only the given process's nodes
    // go.
    if (everyProcess || n->Process == Process) {
      *link = n->Next;
      m_Ids[n->Id - 1] = FALSE;
      // Taken nodes are pushed onto a private list, in reverse order, and freed after the mutex is
      // released.
      n->Next = taken;
      taken = n;
    } else {
      link = &n->Next;
    }
  }
  KeReleaseMutex(&m_Mutex, FALSE);
  while (taken != nullptr) {
    Node* next = taken->Next;
    taken->Channel->ReleaseSetup();
    taken->Channel->NonDelegatingRelease();
    ExFreePoolWithTag(taken, ASIO_TAG);
    taken = next;
  }
}

void CAsioSupport::OnProcessExit(PVOID Context, HANDLE ProcessId) {
  // Called with the ended process's id; that process's channels, mappings and streams are
  // released.
  static_cast<CAsioSupport*>(Context)->ReleaseChannels(ProcessId, false);
}

NTSTATUS CreateAsioSupport(PUNKNOWN* Place, PUNKNOWN OuterUnknown, PDEVICE_OBJECT DeviceObject,
                           PMINIPORTPRIVATE Miniport, PCAPTUREHOST CaptureHost) {
  if (Place == nullptr || DeviceObject == nullptr || Miniport == nullptr) return STATUS_INVALID_PARAMETER;
  *Place = nullptr;
  ULONG enabled = 1;
  // The AsioSupport switch defaults to on; only a stored 0 turns the object off, reported as not
  // implemented.
  RegistryBinaryValue(DeviceObject, REGISTRY_OPERATION_READ, &enabled, sizeof(enabled), u"AsioSupport");
  if (enabled == 0) return STATUS_NOT_IMPLEMENTED;
  auto* support = new (NonPagedPool, ASIO_TAG) CAsioSupport(OuterUnknown, DeviceObject, Miniport, CaptureHost);
  if (support == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  // The creation reference keeps the object alive through Init. The caller gets its own reference
  // from the query, and the creation one is dropped either way, so after a failure *Place stays
  // null.
  support->NonDelegatingAddRef();
  NTSTATUS status = support->Init();
  if (NT_SUCCESS(status)) status = support->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<PVOID*>(Place));
  support->NonDelegatingRelease();
  return status;
}
