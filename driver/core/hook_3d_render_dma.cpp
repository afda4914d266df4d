// CHook3dRenderDma: the 3D set-up and tear-down, the parameter requests with
// their deferred records, the commit over the member list, and the forwarded
// property and support requests.
#include "driver/core/hook_3d_render_dma.h"

#include <ksmedia.h>

#include "driver/core/divo_requests.h"

DEFINE_GUID(DSPROPSETID_DirectSound3DBuffer, 0x437B3411, 0xD060, 0x11D0, 0x85, 0x83, 0x00, 0xC0, 0x4F, 0xD9, 0xBA, 0xF3);
DEFINE_GUID(DSPROPSETID_DirectSound3DListener, 0x437B3414, 0xD060, 0x11D0, 0x85, 0x83, 0x00, 0xC0, 0x4F, 0xD9, 0xBA,
            0xF3);

namespace {

constexpr ULONG kListenerAllocation = 8;
constexpr ULONG kSupportAnswerBytes = 40;

// Per request type: the property id, the bytes of its part and where the part sits in the kept record.
struct RecordPart {
  ULONG Id;
  ULONG Bytes;
  ULONG Offset;
};
const RecordPart kBufferParts[] = {{0, 60, 0},  {1, 12, 0},  {2, 12, 12}, {3, 8, 24}, {4, 12, 32},
                                   {5, 4, 44}, {6, 4, 48}, {7, 4, 52}, {8, 4, 56}};
const RecordPart kListenerParts[] = {{0, 60, 0}, {1, 12, 0}, {2, 12, 12}, {3, 24, 24},
                                     {4, 4, 48}, {5, 4, 52}, {6, 4, 56}};

// Copying through RtlCopyMemory lets a value land at any byte offset of the UCHAR records,
// whatever its alignment.
void PutFloat(PUCHAR record, ULONG offset, float value) { RtlCopyMemory(record + offset, &value, sizeof(value)); }
void PutLong(PUCHAR record, ULONG offset, LONG value) { RtlCopyMemory(record + offset, &value, sizeof(value)); }

}  // namespace

CHook3dRenderDma::CHook3dRenderDma(PKMUTEX Membership)
    : m_p3d(nullptr),
      m_Buffer{},
      m_Listener{},
      m_BufferDirty(FALSE),
      m_ListenerDirty(FALSE),
      m_ClaimedListener(FALSE),
      m_pMembership(Membership),
      m_pPrimary(nullptr),
      m_pMembers(nullptr),
      m_pNextMember(nullptr) {
  // DirectSound's defaults: cone 360/360 facing +z, distances 1 and 1e9; listener facing +z, top +y, factors 1.
  PutLong(m_Buffer, 24, 360);
  PutLong(m_Buffer, 28, 360);
  PutFloat(m_Buffer, 40, 1.0f);
  PutFloat(m_Buffer, 48, 1.0f);
  PutFloat(m_Buffer, 52, 1000000000.0f);
  PutFloat(m_Listener, 32, 1.0f);
  PutFloat(m_Listener, 40, 1.0f);
  PutFloat(m_Listener, 48, 1.0f);
  PutFloat(m_Listener, 52, 1.0f);
  PutFloat(m_Listener, 56, 1.0f);
}

NTSTATUS CHook3dRenderDma::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (object != nullptr && IsEqualGUID(iid, IID_IHook3dControl)) {
    return Answer(static_cast<IHook3dControl*>(this), object);
  }
  return CHookRenderDma::NonDelegatingQueryInterface(iid, object);
}

CHook3dRenderDma::~CHook3dRenderDma() {
  // A running object stops before it gives up its members, listener and 3D.
  if (m_pStream != nullptr && IsRunning()) ChangeState(FALSE);
  // Members first leave this primary, then this one leaves its own.
  KeWaitForSingleObject(m_pMembership, Executive, KernelMode, FALSE, nullptr);
  while (m_pMembers != nullptr) {
    CHook3dRenderDma* member = m_pMembers;
    m_pMembers = member->m_pNextMember;
    member->m_pPrimary = nullptr;
    member->m_pNextMember = nullptr;
  }
  if (m_pPrimary != nullptr) m_pPrimary->Leave(this);
  KeReleaseMutex(m_pMembership, FALSE);
  if (m_p3d != nullptr) {
    if (m_ClaimedListener) {
      ULONG off = 0;
      Property(true, kListenerAllocation, KSPROPERTY_TYPE_SET, &off, sizeof(off));
    }
    ULONG off = 0;
    m_p3d->VoiceFlags(STREAM_VERB_WRITE, &off);
    m_p3d->Release();
  }
}

NTSTATUS CHook3dRenderDma::Forward(const GUID& Set, ULONG Id, ULONG Verb, PVOID Value, ULONG Size) {
  if (m_p3d == nullptr) return STATUS_INVALID_PARAMETER;
  PCPROPERTY_ITEM item = {&Set, Id, Verb, nullptr};
  ULONGLONG instance = 0;  // node -1, an 8-byte instance
  PCPROPERTY_REQUEST request = {};
  // Node -1 with an 8-byte zero instance is the request shape that every forwarded property uses,
  // whichever handler takes it.
  request.Node = static_cast<ULONG>(-1);
  request.PropertyItem = &item;
  request.Verb = Verb;
  request.InstanceSize = sizeof(instance);
  request.Instance = &instance;
  request.ValueSize = Size;
  request.Value = Value;
  // A basic-support query goes to BasicSupport whatever its set; any other verb is routed by set,
  // and a set that is neither 3D set goes to OtherProperty.
  if (Verb & KSPROPERTY_TYPE_BASICSUPPORT) return m_p3d->BasicSupport(&request);
  if (IsEqualGUID(Set, DSPROPSETID_DirectSound3DBuffer)) return m_p3d->Buffer3DProperty(&request);
  if (IsEqualGUID(Set, DSPROPSETID_DirectSound3DListener)) return m_p3d->Listener3DProperty(&request);
  return m_p3d->OtherProperty(&request);
}

NTSTATUS CHook3dRenderDma::Property(bool Listener, ULONG Id, ULONG Verb, PVOID Value, ULONG Size) {
  return Forward(Listener ? DSPROPSETID_DirectSound3DListener : DSPROPSETID_DirectSound3DBuffer, Id, Verb, Value,
                 Size);
}

// Only PCM and extensible formats get 3D. A failure after Attach returns with the stream, and
// possibly m_p3d, still held; the destructor gives them up.
NTSTATUS CHook3dRenderDma::Attach3D(PMINIPORTPRIVATE Miniport, const HookStreamFormat& Format, ULONG Frames,
                                    BOOLEAN Rmaa, const HookSidePair& Gains, const HookSidePair& Mutes,
                                    BOOLEAN IsPrimary, CHook3dRenderDma* Primary) {
  if (Format.FormatTag != WAVE_FORMAT_PCM && Format.FormatTag != WAVE_FORMAT_EXTENSIBLE) {
    return STATUS_INVALID_PARAMETER;
  }
  NTSTATUS status = Attach(Miniport, Format, Frames, Rmaa, Gains, Mutes);
  if (!NT_SUCCESS(status)) return status;
  status = m_pStream->QueryInterface(IID_IStream3DControl, reinterpret_cast<PVOID*>(&m_p3d));
  if (!NT_SUCCESS(status)) return status;
  ULONG on = 1;
  status = m_p3d->VoiceFlags(STREAM_VERB_WRITE, &on);
  if (!NT_SUCCESS(status)) return status;
  if (IsPrimary) {
    ULONG claim = 1;
    // Claiming is setting listener property 8 to 1. If it fails, no error is returned and the kept
    // records keep the constructor's defaults. If it succeeds, both whole records are read back
    // from the stream and replace those defaults.
    if (NT_SUCCESS(Property(true, kListenerAllocation, KSPROPERTY_TYPE_SET, &claim, sizeof(claim)))) {
      m_ClaimedListener = TRUE;
      Property(false, 0, KSPROPERTY_TYPE_GET, m_Buffer, sizeof(m_Buffer));
      Property(true, 0, KSPROPERTY_TYPE_GET, m_Listener, sizeof(m_Listener));
    }
  } else if (Primary != nullptr) {
    Primary->Join(this);
  }
  return STATUS_SUCCESS;
}

void CHook3dRenderDma::Join(CHook3dRenderDma* Member) {
  KeWaitForSingleObject(m_pMembership, Executive, KernelMode, FALSE, nullptr);
  // The members' list is walked under the shared membership mutex, so a member leaving at the same
  // moment cannot cut the chain mid-walk.
  CHook3dRenderDma** tail = &m_pMembers;  // commits go in joining order
  while (*tail != nullptr) tail = &(*tail)->m_pNextMember;
  Member->m_pNextMember = nullptr;
  *tail = Member;
  Member->m_pPrimary = this;
  KeReleaseMutex(m_pMembership, FALSE);
}

// Under the membership mutex.
void CHook3dRenderDma::Leave(CHook3dRenderDma* Member) {
  // Walking the links rather than the nodes unlinks the head and inner nodes alike. A Member that
  // is not in the chain only has its own links cleared.
  for (CHook3dRenderDma** link = &m_pMembers; *link != nullptr; link = &(*link)->m_pNextMember) {
    if (*link == Member) {
      *link = Member->m_pNextMember;
      break;
    }
  }
  Member->m_pPrimary = nullptr;
  Member->m_pNextMember = nullptr;
}

NTSTATUS CHook3dRenderDma::Commit() {
  // The listener record goes before the buffer record. Each dirty flag is cleared before its set,
  // so a set that fails is not sent again by the next commit unless a new deferred change marks
  // it.
  if (m_ListenerDirty) {
    m_ListenerDirty = FALSE;
    NTSTATUS status = Property(true, 0, KSPROPERTY_TYPE_SET, m_Listener, sizeof(m_Listener));
    if (!NT_SUCCESS(status)) return status;
  }
  if (m_BufferDirty) {
    m_BufferDirty = FALSE;
    NTSTATUS status = Property(false, 0, KSPROPERTY_TYPE_SET, m_Buffer, sizeof(m_Buffer));
    if (!NT_SUCCESS(status)) return status;
  }
  return STATUS_SUCCESS;
}

NTSTATUS CHook3dRenderDma::Request3D(ULONG Type, ULONG Subtype, PUCHAR Body, ULONG BodySize) {
  if (Type == DIVO_REQ_3DCOMMIT) {
    NTSTATUS status = Commit();
    if (!NT_SUCCESS(status)) return status;
    // The primary commits itself first, then each member in joining order; the loop stops at the
    // first failure and returns that status.
    KeWaitForSingleObject(m_pMembership, Executive, KernelMode, FALSE, nullptr);
    for (CHook3dRenderDma* m = m_pMembers; m != nullptr && NT_SUCCESS(status); m = m->m_pNextMember) {
      status = m->Commit();
    }
    KeReleaseMutex(m_pMembership, FALSE);
    return status;
  }
  // The body holds the property set GUID in bytes 0..15, the id in 16..19, a 32-bit word in 20..23
  // and data from byte 24.
  if (Type == DIVO_REQ_KSPROPERTY || Type == DIVO_REQ_KSPROPERTY_SUPPORT) {
    if (BodySize < 24) return STATUS_INVALID_PARAMETER;
    GUID set;
    ULONG id, word;
    RtlCopyMemory(&set, Body, sizeof(set));
    RtlCopyMemory(&id, Body + 16, sizeof(id));
    RtlCopyMemory(&word, Body + 20, sizeof(word));
    if (Type == DIVO_REQ_KSPROPERTY_SUPPORT) {
      UCHAR answer[kSupportAnswerBytes] = {};
      NTSTATUS status = Forward(set, id, KSPROPERTY_TYPE_BASICSUPPORT, answer, sizeof(answer));
      // Only the first ULONG of the 40-byte support answer goes back, over the body's word at byte
      // 20.
      if (NT_SUCCESS(status)) RtlCopyMemory(Body + 20, answer, sizeof(ULONG));
      return status;
    }
    // The data length must fit in the body (compared without wrapping).
    if (word > BodySize - 24) return STATUS_INVALID_PARAMETER;
    // BodySize is at least 24 here, so the subtraction cannot wrap. For example, a 32-byte body
    // allows a word of up to 8, and a word of 9 is refused. Subtype DIVO_GET reads; any other
    // subtype sets.
    return Forward(set, id, Subtype == DIVO_GET ? KSPROPERTY_TYPE_GET : KSPROPERTY_TYPE_SET, Body + 24, word);
  }
  // The request type indexes the parts table from the first type of its range, so type FIRST+3
  // uses entry 3.
  const bool listener = Type >= DIVO_REQ_3DLISTENER_FIRST && Type <= DIVO_REQ_3DLISTENER_LAST;
  const bool buffer = Type >= DIVO_REQ_3DBUFFER_FIRST && Type <= DIVO_REQ_3DBUFFER_LAST;
  if (!listener && !buffer) return STATUS_INVALID_PARAMETER;
  const RecordPart& part =
      listener ? kListenerParts[Type - DIVO_REQ_3DLISTENER_FIRST] : kBufferParts[Type - DIVO_REQ_3DBUFFER_FIRST];
  // The "all" requests carry a 32-bit size before the record.
  const ULONG lead = part.Id == 0 ? sizeof(ULONG) : 0;
  // A buffer "all" request needs 60 + 4 = 64 bytes; a buffer cone-angles request (id 3) needs 8.
  if (BodySize < part.Bytes + lead) return STATUS_INVALID_PARAMETER;
  PUCHAR value = Body + lead;
  PUCHAR kept = (listener ? m_Listener : m_Buffer) + part.Offset;
  switch (Subtype) {
    case DIVO_GET: {
      NTSTATUS status = Property(listener, part.Id, KSPROPERTY_TYPE_GET, value, part.Bytes);
      // Only the listener's "all" answers its size; the buffer's leaves the body's word as it was.
      if (NT_SUCCESS(status) && listener && lead != 0) {
        const ULONG size = part.Bytes + sizeof(ULONG);
        RtlCopyMemory(Body, &size, sizeof(size));
      }
      return status;
    }
    case DIVO_SET: {
      NTSTATUS status = Property(listener, part.Id, KSPROPERTY_TYPE_SET, value, part.Bytes);
      // The kept record takes the value only when the stream accepted it, so the record keeps
      // tracking what the stream holds.
      if (NT_SUCCESS(status)) RtlCopyMemory(kept, value, part.Bytes);
      return status;
    }
    // A deferred set reaches the stream only at the next commit. That commit sends the whole
    // 60-byte record, including parts set earlier.
    case DIVO_SET_DEFERRED:
      RtlCopyMemory(kept, value, part.Bytes);
      (listener ? m_ListenerDirty : m_BufferDirty) = TRUE;
      return STATUS_SUCCESS;
    default:
      return STATUS_INVALID_PARAMETER;
  }
}
