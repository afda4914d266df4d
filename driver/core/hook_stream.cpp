// CHookStream: the connection commands (capability query, DMA set-up,
// release, query and state) and the typed requests of one connection.
#include "driver/core/hook_stream.h"

#include "driver/core/divo_requests.h"
#include "driver/core/hook_3d_render_dma.h"
#include "driver/core/hook_ring_writer.h"
#include "driver/core/hook_support.h"
#include "driver/core/parameter_block.h"
#include "driver/core/private_control_codes.h"
#include "driver/core/registry_settings.h"

namespace {

// Two rows of three words answer the capability query: row 0 when the query's first payload word
// is 0, row 1 for any other value.
const ULONG kCapabilities[2][3] = {{0x78, 0x3, 0x6}, {0x7F, 0x1F, 0x17}};
// Copied byte for byte into the body of a version request.
const UCHAR kHookVersion[4] = {1, 0, 0, 8};
// Index of the word, in the twelve-word record that ReadFunctionInfo fills, that is taken as the
// hook policy.
constexpr ULONG kHookPolicyWord = 11;
// A policy word of all ones makes HookSwitch fail, and on a get it writes 0 to the body first.
constexpr ULONG kHookRefused = 0xFFFFFFFF;
// The direction word at offset 0, the stream format copied from offset 4 and the frame count word
// at offset 24 make up the 28 bytes required.
constexpr ULONG kDmaSetupPayload = 28;

// Copies through a local so that the payload pointer needs no alignment; WriteWord does the same
// in reverse.
ULONG ReadWord(const UCHAR* p) {
  ULONG v;
  RtlCopyMemory(&v, p, sizeof(v));
  return v;
}
void WriteWord(PUCHAR p, ULONG v) { RtlCopyMemory(p, &v, sizeof(v)); }

// The read's status is ignored; the value starts at 0, and the callers act only on a non-zero
// result.
ULONG ReadSwitch(PDEVICE_OBJECT Device, PCWSTR Name) {
  ULONG value = 0;
  RegistryBinaryValue(Device, REGISTRY_OPERATION_READ, &value, sizeof(value), Name);
  return value;
}

}  // namespace

CHookStream::CHookStream(CHookSupport* Support, PMINIPORTPRIVATE Miniport, ULONGLONG Handle)
    : CUnknown(nullptr),
      m_pSupport(Support),
      m_pMiniport(Miniport),
      m_Handle(Handle),
      m_Setup{},
      m_pDma(nullptr),
      m_p3dDma(nullptr),
      m_PrimaryLink(0),
      m_Gains{0xFFFF, 0xFFFF},
      m_Mutes{0, 0} {
  // The connection keeps the miniport referenced for as long as it lives; the destructor releases
  // it only after ReleaseDma, because the DMA object was attached through this miniport.
  m_pMiniport->AddRef();
  KeInitializeMutex(&m_Mutex, 0);
}

CHookStream::~CHookStream() {
  ReleaseDma();
  m_pMiniport->Release();
}

STDMETHODIMP_(NTSTATUS) CHookStream::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (object == nullptr) return STATUS_INVALID_PARAMETER;
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IPrivateRequestHandler) ||
      IsEqualGUID(iid, IID_IHookStreamBase) || IsEqualGUID(iid, IID_IHookStream)) {
    *object = static_cast<IPrivateRequestHandler*>(this);
    NonDelegatingAddRef();
    return STATUS_SUCCESS;
  }
  // The buffer and 3D controls are the held DMA object's (good while the connection holds it).
  if (IsEqualGUID(iid, IID_IHookBufferControl) || IsEqualGUID(iid, IID_IHook3dControl)) {
    // The lookup runs under the connection mutex so that a DMA release, which deletes the object,
    // cannot fall between the null check and the query.
    KeWaitForSingleObject(&m_Mutex, Executive, KernelMode, FALSE, nullptr);
    NTSTATUS status = STATUS_INVALID_PARAMETER;
    if (m_pDma != nullptr) {
      status = m_pDma->QueryInterface(iid, object);
    } else {
      *object = nullptr;
    }
    KeReleaseMutex(&m_Mutex, FALSE);
    return status;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

// m_p3dDma only aliases m_pDma, so only m_pDma is deleted. Outside the destructor this is called
// from HandleRequest, which holds the connection mutex.
void CHookStream::ReleaseDma() {
  delete m_pDma;
  m_pDma = nullptr;
  m_p3dDma = nullptr;
}

NTSTATUS CHookStream::SetGains(const HookSidePair& Gains, const HookSidePair& Mutes) {
  KeWaitForSingleObject(&m_Mutex, Executive, KernelMode, FALSE, nullptr);
  // The pairs are kept even when there is no DMA object yet, so that DmaSetup can hand them to a
  // render object it creates later.
  m_Gains = Gains;
  m_Mutes = Mutes;
  const NTSTATUS status = m_pDma != nullptr ? m_pDma->SetSides(Gains, Mutes) : STATUS_SUCCESS;
  KeReleaseMutex(&m_Mutex, FALSE);
  return status;
}

STDMETHODIMP_(NTSTATUS) CHookStream::HandleRequest(PVOID Buffer, ULONG Length) {
  if (!PrivateRequestFits(Buffer, Length)) return STATUS_INVALID_PARAMETER;
  const auto* header = static_cast<const PrivateRequestHeader*>(Buffer);
  const ULONG payloadLength = header->PayloadLength;
  PUCHAR payload = static_cast<PUCHAR>(Buffer) + sizeof(PrivateRequestHeader);
  // Every command of one connection runs under its mutex, so set-up, release, state changes and
  // typed requests never overlap. A command whose Kind does not match, or whose payload is too
  // short, falls through with STATUS_INVALID_PARAMETER.
  KeWaitForSingleObject(&m_Mutex, Executive, KernelMode, FALSE, nullptr);
  NTSTATUS status = STATUS_INVALID_PARAMETER;
  switch (header->Command) {
    case DIVO_CMD_REQUEST:
      if (header->Kind == PRIVATE_REQUEST_SET) status = TypedRequest(payload, payloadLength);
      break;
    case DIVO_CMD_CONN_QUERY:
      if (header->Kind == PRIVATE_REQUEST_GET && payloadLength >= 16) {
        // The answer goes into payload words 1 to 3 and leaves word 0 as it is, which is why 16
        // bytes are required.
        const ULONG* words = kCapabilities[ReadWord(payload) == 0 ? 0 : 1];
        for (ULONG i = 0; i < 3; ++i) WriteWord(payload + 4 * (i + 1), words[i]);
        status = STATUS_SUCCESS;
      }
      break;
    case DIVO_CMD_DMA_SETUP:
      if (header->Kind == PRIVATE_REQUEST_SET) status = DmaSetup(payload, payloadLength);
      break;
    case DIVO_CMD_DMA_RELEASE:
      // Release succeeds even when no DMA object is held.
      if (header->Kind == PRIVATE_REQUEST_SET) {
        ReleaseDma();
        status = STATUS_SUCCESS;
      }
      break;
    case DIVO_CMD_DMA_QUERY:
      // The 16-byte answer is frames at offset 0, ring offset at 4 and the 64-bit address at 8.
      // Nothing is written if Query fails.
      if (header->Kind == PRIVATE_REQUEST_GET && payloadLength >= 16 && m_pDma != nullptr) {
        ULONG frames = 0, offset = 0;
        ULONGLONG address = 0;
        status = m_pDma->Query(&frames, &offset, &address);
        if (NT_SUCCESS(status)) {
          WriteWord(payload, frames);
          WriteWord(payload + 4, offset);
          RtlCopyMemory(payload + 8, &address, sizeof(address));
        }
      }
      break;
    case DIVO_CMD_DMA_STATE:
      if (payloadLength >= 4 && m_pDma != nullptr) {
        if (header->Kind == PRIVATE_REQUEST_GET) {
          // State words: 2 means running and 1 means stopped. On a set, any word other than 2
          // stops the object.
          WriteWord(payload, m_pDma->IsRunning() ? 2 : 1);
          status = STATUS_SUCCESS;
        } else {
          status = m_pDma->ChangeState(ReadWord(payload) == 2 ? TRUE : FALSE);
        }
      }
      break;
    default:
      break;
  }
  KeReleaseMutex(&m_Mutex, FALSE);
  return status;
}

NTSTATUS CHookStream::DmaSetup(const UCHAR* Payload, ULONG PayloadLength) {
  // A connection holds at most one DMA object, so a second set-up fails until a release. Set-up
  // never replaces an object.
  if (PayloadLength < kDmaSetupPayload || m_pDma != nullptr) return STATUS_INVALID_PARAMETER;
  const ULONG direction = ReadWord(Payload);
  HookStreamFormat format;
  RtlCopyMemory(&format, Payload + 4, sizeof(format));
  const ULONG frames = ReadWord(Payload + 24);
  const bool is3D = (m_Setup.Flags & HOOK_STREAM_3D) != 0;
  const BOOLEAN rmaa = (m_Setup.Flags & HOOK_STREAM_RMAA) ? TRUE : FALSE;
  // The object follows the 3D flag from the stream set-up first, then the direction. A non-zero
  // direction renders and 0 captures through a ring writer. Direction 0 with the 3D flag is
  // refused because no 3D capture object exists.
  if (direction == 0 && is3D) return STATUS_INVALID_PARAMETER;
  // A zero in any of these fields gives STATUS_UNSUCCESSFUL rather than STATUS_INVALID_PARAMETER.
  if (format.Channels == 0 || format.Rate == 0 || format.BlockAlign == 0 || format.Bits == 0) {
    return STATUS_UNSUCCESSFUL;
  }
  NTSTATUS status;
  CHookDma* dma;
  if (is3D) {
    auto* render3d = new (NonPagedPool, HOOK_3D_RENDER_DMA_TAG) CHook3dRenderDma(m_pSupport->MembershipMutex());
    if (render3d == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    // The primary's mutex is held across the attach so its DMA object cannot
    // be released under it. Links only point at primaries, so mutexes are
    // always taken from secondary to primary.
    CHookStream* primary = m_PrimaryLink != 0 ? m_pSupport->FindConnection(m_PrimaryLink) : nullptr;
    // FindConnection only finds a primary opened by the calling program, and it returns that
    // primary referenced; the reference is dropped once its mutex is released.
    if (primary != nullptr) KeWaitForSingleObject(&primary->m_Mutex, Executive, KernelMode, FALSE, nullptr);
    const BOOLEAN isPrimary = (m_Setup.Flags & HOOK_STREAM_PRIMARY) ? TRUE : FALSE;
    status = render3d->Attach3D(m_pMiniport, format, frames, rmaa, m_Gains, m_Mutes, isPrimary,
                                primary != nullptr ? primary->m_p3dDma : nullptr);
    if (primary != nullptr) {
      KeReleaseMutex(&primary->m_Mutex, FALSE);
      primary->Release();
    }
    dma = render3d;
    // m_p3dDma is set only on success; after a failure the object is deleted below and no pointer
    // to it remains.
    if (NT_SUCCESS(status)) m_p3dDma = render3d;
  } else if (direction != 0) {
    auto* render = new (NonPagedPool, HOOK_RENDER_DMA_TAG) CHookRenderDma();
    if (render == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    status = render->Attach(m_pMiniport, format, frames, rmaa, m_Gains, m_Mutes);
    dma = render;
  } else {
    auto* capture = new (NonPagedPool, HOOK_RING_WRITER_TAG) CHookRingWriter();
    if (capture == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    status = capture->Attach(m_pMiniport, format, frames, rmaa);
    dma = capture;
  }
  // Deleting the partly attached object lets its destructor undo whatever steps of the attach had
  // completed.
  if (!NT_SUCCESS(status)) {
    delete dma;
    return status;
  }
  m_pDma = dma;
  return STATUS_SUCCESS;
}

NTSTATUS CHookStream::ReadFunctionInfo(ULONG* HookPolicy) {
  PMINIPORTCONTROL control = nullptr;
  NTSTATUS status = m_pMiniport->QueryInterface(IID_IMiniportControl, reinterpret_cast<PVOID*>(&control));
  if (!NT_SUCCESS(status)) return status;
  // The record starts zeroed, and the policy is written out only when GetFunctionInfo succeeds.
  ULONG record[12] = {};
  status = control->GetFunctionInfo(record);
  control->Release();
  if (NT_SUCCESS(status)) *HookPolicy = record[kHookPolicyWord];
  return status;
}

NTSTATUS CHookStream::TypedRequest(PUCHAR Payload, ULONG PayloadLength) {
  if (PayloadLength < sizeof(DivoRequestFrame)) return STATUS_INVALID_PARAMETER;
  DivoRequestFrame frame;
  RtlCopyMemory(&frame, Payload, sizeof(frame));
  // The earlier check guarantees PayloadLength is at least the frame size, so this subtraction
  // cannot wrap. The body and its BodySize bytes therefore stay inside the payload.
  if (frame.BodySize > PayloadLength - sizeof(DivoRequestFrame)) return STATUS_INVALID_PARAMETER;
  PUCHAR body = Payload + sizeof(DivoRequestFrame);
  const ULONG size = frame.BodySize;
  switch (frame.Request) {
    case DIVO_REQ_VERSION:
      // A get with at least 4 bytes only; the four version bytes are copied into the body.
      if (frame.Subtype != DIVO_GET || size < 4) return STATUS_INVALID_PARAMETER;
      RtlCopyMemory(body, kHookVersion, sizeof(kHookVersion));
      return STATUS_SUCCESS;
    case DIVO_REQ_HOOK_SWITCH:
      return HookSwitch(frame.Subtype, body, size);
    case DIVO_REQ_FOCUS_NOTICE: {
      if (frame.Subtype != DIVO_GET && frame.Subtype != DIVO_SET) return STATUS_INVALID_PARAMETER;
      PMINIPORTCONTROL control = nullptr;
      NTSTATUS status = m_pMiniport->QueryInterface(IID_IMiniportControl, reinterpret_cast<PVOID*>(&control));
      if (!NT_SUCCESS(status)) return status;
      IParameterBlock* voiceEffects = nullptr;
      // The body is handed, as a get or a set, to parameter object 1 of the miniport; the
      // reference is dropped as soon as that call returns.
      status = control->GetParameterObject(1, &voiceEffects);
      control->Release();
      if (!NT_SUCCESS(status) || voiceEffects == nullptr) return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
      status = frame.Subtype == DIVO_GET ? voiceEffects->Get(body, size) : voiceEffects->Set(body, size);
      voiceEffects->Release();
      return status;
    }
    case DIVO_REQ_HOOK_POLICY: {
      if (frame.Subtype != DIVO_GET || size < 4) return STATUS_INVALID_PARAMETER;
      ULONG policy = 0;
      NTSTATUS status = ReadFunctionInfo(&policy);
      if (NT_SUCCESS(status)) WriteWord(body, policy);
      return status;
    }
    case DIVO_REQ_STREAM_SETUP:
      return StreamSetup(body, size);
    case DIVO_REQ_FREQUENCY:
    case DIVO_REQ_VOLUME:
    case DIVO_REQ_PAN: {
      if (size < 4 || m_pDma == nullptr) return STATUS_INVALID_PARAMETER;
      // Volume and pan reuse the same word as signed. On a get, the value that the DMA object
      // leaves in it is written back to the body.
      ULONG value = ReadWord(body);
      NTSTATUS status;
      if (frame.Request == DIVO_REQ_FREQUENCY) {
        status = m_pDma->Frequency(frame.Subtype, &value);
      } else if (frame.Request == DIVO_REQ_VOLUME) {
        status = m_pDma->Volume(frame.Subtype, reinterpret_cast<PLONG>(&value));
      } else {
        status = m_pDma->Pan(frame.Subtype, reinterpret_cast<PLONG>(&value));
      }
      if (NT_SUCCESS(status) && frame.Subtype == DIVO_GET) WriteWord(body, value);
      return status;
    }
    default: {
      // Only the 3D buffer and listener ranges and the two KS property requests are passed on, and
      // only to a 3D object.
      const bool threeD = (frame.Request >= DIVO_REQ_3DBUFFER_FIRST && frame.Request <= DIVO_REQ_3DBUFFER_LAST) ||
                          (frame.Request >= DIVO_REQ_3DLISTENER_FIRST && frame.Request <= DIVO_REQ_3DCOMMIT) ||
                          frame.Request == DIVO_REQ_KSPROPERTY || frame.Request == DIVO_REQ_KSPROPERTY_SUPPORT;
      // Only a 3D DMA object has the 3D controls.
      if (!threeD || m_p3dDma == nullptr) return STATUS_INVALID_PARAMETER;
      return m_p3dDma->Request3D(frame.Request, frame.Subtype, body, size);
    }
  }
}

NTSTATUS CHookStream::HookSwitch(ULONG Subtype, PUCHAR Body, ULONG BodySize) {
  // The policy is read before the registry is touched, so a refused policy neither reads nor
  // writes HsSwitch.
  if ((Subtype != DIVO_GET && Subtype != DIVO_SET) || BodySize < 4) return STATUS_INVALID_PARAMETER;
  ULONG policy = 0;
  NTSTATUS status = ReadFunctionInfo(&policy);
  if (!NT_SUCCESS(status)) return status;
  PDEVICE_OBJECT device = m_pSupport->DeviceObject();
  if (policy == kHookRefused) {
    if (Subtype == DIVO_GET) WriteWord(Body, 0);
    return STATUS_UNSUCCESSFUL;
  }
  ULONG value = 1;
  if (Subtype == DIVO_SET) {
    value = ReadWord(Body);
    return RegistryBinaryValue(device, REGISTRY_OPERATION_WRITE, &value, sizeof(value), u"HsSwitch");
  }
  // A get whose read fails stores and returns the default 1. A set writes the body word and
  // returns the registry write's status.
  if (!NT_SUCCESS(RegistryBinaryValue(device, REGISTRY_OPERATION_READ, &value, sizeof(value), u"HsSwitch"))) {
    value = 1;
    RegistryBinaryValue(device, REGISTRY_OPERATION_WRITE, &value, sizeof(value), u"HsSwitch");
  }
  WriteWord(Body, value);
  return STATUS_SUCCESS;
}

NTSTATUS CHookStream::StreamSetup(PUCHAR Body, ULONG BodySize) {
  // Set-up is allowed only while no DMA object exists, because DmaSetup reads its flags. A body of
  // 4 to 15 bytes is a single flags word: only the 3D bit is kept and primary is forced, so 0x5
  // becomes 0x3.
  if (BodySize < 4 || m_pDma != nullptr) return STATUS_INVALID_PARAMETER;
  HookStreamSetup record = {};
  if (BodySize >= sizeof(record)) {
    RtlCopyMemory(&record, Body, sizeof(record));
  } else {
    record.Flags = (ReadWord(Body) & HOOK_STREAM_3D) | HOOK_STREAM_PRIMARY;
  }
  PDEVICE_OBJECT device = m_pSupport->DeviceObject();
  // These registry switches can only add flags and never clear them.
  if (ReadSwitch(device, u"HookVer1003") != 0 && record.Word == 1) record.Flags |= HOOK_STREAM_PRIMARY;
  if (ReadSwitch(device, u"HookForcedPrimary") != 0) record.Flags |= HOOK_STREAM_PRIMARY;
  if (ReadSwitch(device, u"HookForcedRmaa") != 0) record.Flags |= HOOK_STREAM_RMAA;
  // A primary clears its own link and reports its own handle as Link. A secondary whose Link names
  // no primary of the same program is made a primary, with Link 0.
  if (record.Flags & HOOK_STREAM_PRIMARY) {
    m_pSupport->LinkToPrimary(this, 0);
    record.Link = m_Handle;
  } else if (!m_pSupport->LinkToPrimary(this, record.Link)) {
    record.Flags |= HOOK_STREAM_PRIMARY;
    record.Link = 0;
  }
  m_Setup = record;
  // A full-size body gets the whole final record back. A short body gets only the 3D bit, so a
  // forced primary or RMAA flag is not visible in it.
  if (BodySize >= sizeof(record)) {
    RtlCopyMemory(Body, &record, sizeof(record));
  } else {
    WriteWord(Body, record.Flags & HOOK_STREAM_3D);
  }
  return STATUS_SUCCESS;
}
