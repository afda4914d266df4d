// CUsbControl: SET_CUR of a control's two channels, range clamping,
// followers and the restore after power-up.
#include "driver/usb/usb_control.h"

CUsbControl::CUsbControl(PUNKNOWN Adapter, ULONG NodeId, const UsbClassRequest& Request, ULONG Kind, BOOLEAN Send,
                         const UsbLevelRange* Range, UsbControlBehaviour Behaviour)
    : CUnknown(nullptr),
      m_pNextControl(nullptr),
      m_pAdapter(Adapter),
      m_Kind(Kind),
      m_Value1(0),
      m_Value2(0),
      m_pFollowers(nullptr),
      m_NodeId(NodeId),
      m_Sent1(0),
      m_Sent2(0),
      m_Request(Request),
      m_Send(Send),
      m_pRange(Range),
      m_Behaviour(Behaviour) {}

CUsbControl::~CUsbControl() {
  while (m_pFollowers != nullptr) {
    FollowerLink* link = m_pFollowers;
    m_pFollowers = link->Next;
    link->Follower->Release();
    ExFreePoolWithTag(link, USB_CONTROL_LINK_TAG);
  }
}

STDMETHODIMP_(NTSTATUS) CUsbControl::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (object == nullptr) return STATUS_INVALID_PARAMETER;
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IParameterBlock)) {
    *object = static_cast<IParameterBlock*>(this);
    AddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

STDMETHODIMP_(NTSTATUS) CUsbControl::Set(PVOID, ULONG) { return STATUS_NOT_IMPLEMENTED; }
STDMETHODIMP_(NTSTATUS) CUsbControl::Process(PVOID, ULONG) { return STATUS_NOT_IMPLEMENTED; }

void CUsbControl::SetInitialValues(USHORT Channel1, USHORT Channel2) {
  m_Sent1 = Channel1;
  m_Sent2 = Channel2;
}

void CUsbControl::SetKind(ULONG Kind, BOOLEAN Send) {
  m_Kind = Kind;
  m_Send = Send;
}

void CUsbControl::Bind(const UsbLevelRange* Range, ULONG Kind, BOOLEAN Send) {
  m_pRange = Range;
  m_Kind = Kind;
  m_Send = Send;
  if (Range != nullptr && m_Behaviour == UsbControlBehaviour::Raw) m_Behaviour = UsbControlBehaviour::Level;
}

STDMETHODIMP_(NTSTATUS) CUsbControl::SetValues(PLONG Channel1, PLONG Channel2, ULONG) {
  // Only levels clamp to their range and go out in 1/256 dB; a group passes
  // its values on as given and each follower clamps to its own range.
  const bool level = m_Behaviour == UsbControlBehaviour::Level && m_pRange != nullptr;
  auto clamp = [this, level](LONG v) {
    if (!level || v == USB_LEVEL_SILENCE) return v;
    if (v > m_pRange->Maximum) return m_pRange->Maximum;
    if (v < m_pRange->Minimum) return m_pRange->Minimum;
    return v;
  };
  if (Channel1 != nullptr) *Channel1 = clamp(*Channel1);
  // A control of kind 0 given only its first channel sets both (the rule of
  // every chip family's function-0 controls).
  LONG implied = 0;
  if (Channel1 != nullptr && Channel2 == nullptr && m_Kind == 0) {
    implied = *Channel1;
    Channel2 = &implied;
  }
  if (Channel2 != nullptr) *Channel2 = clamp(*Channel2);
  if (Channel1 != nullptr) m_Value1 = *Channel1;
  if (Channel2 != nullptr) m_Value2 = *Channel2;
  if (m_Behaviour != UsbControlBehaviour::FollowersOnly) {
    // Levels go to the device in 1/256 dB; silence has its own code.
    auto wire = [level](LONG v) -> USHORT {
      if (!level) return static_cast<USHORT>(v);
      return v == USB_LEVEL_SILENCE ? 0x8000 : static_cast<USHORT>(v >> 8);
    };
    const USHORT v1 = Channel1 ? wire(*Channel1) : 0;
    const USHORT v2 = Channel2 ? wire(*Channel2) : 0;
    const NTSTATUS status = SendClassControl(Channel1 ? &v1 : nullptr, Channel2 ? &v2 : nullptr, FALSE);
    if (!NT_SUCCESS(status)) return status;
  }
  return NotifyGiven(Channel1, Channel2);
}

NTSTATUS CUsbControl::NotifyGiven(const LONG* Channel1, const LONG* Channel2) {
  for (FollowerLink* link = m_pFollowers; link != nullptr; link = link->Next) {
    // Followers clamp in place: each gets its own copy.
    if (Channel1 != nullptr) {
      LONG v = *Channel1;
      link->Follower->SetValues(&v, nullptr, m_NodeId);
    }
    if (Channel2 != nullptr) {
      LONG v = *Channel2;
      link->Follower->SetValues(nullptr, &v, m_NodeId);
    }
  }
  return STATUS_SUCCESS;
}

void CUsbControl::NotifyListeners() { NotifyGiven(&m_Value1, &m_Value2); }

NTSTATUS CUsbControl::AddListener(CUsbControl* Follower) {
  if (Follower == nullptr) return STATUS_INVALID_PARAMETER;
  auto* link = static_cast<FollowerLink*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(FollowerLink), USB_CONTROL_LINK_TAG));
  if (link == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  link->Follower = Follower;
  link->Next = m_pFollowers;
  m_pFollowers = link;
  Follower->AddRef();
  NotifyListeners();
  return STATUS_SUCCESS;
}

NTSTATUS CUsbControl::SendOne(IUsbAccess* Access, UCHAR Selector, UCHAR Channel, USHORT* Value) {
  // The value lives in a 16-bit field: a longer request would read past it.
  if (m_Request.Length == 0 || m_Request.Length > sizeof(USHORT)) return STATUS_INVALID_PARAMETER;
  UrbDescriptor* d = Access->AcquireUrb();
  if (d == nullptr) return STATUS_UNSUCCESSFUL;
  RtlZeroMemory(d->Urb, USB_CONTROL_URB_SIZE);
  auto& r = d->Urb->UrbControlVendorClassRequest;
  r.Hdr.Length = sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
  r.Hdr.Function = URB_FUNCTION_CLASS_INTERFACE;
  r.TransferFlags = USBD_TRANSFER_DIRECTION_OUT;
  r.TransferBufferLength = m_Request.Length;
  r.TransferBuffer = Value;
  r.TransferBufferMDL = nullptr;
  r.UrbLink = nullptr;
  r.RequestTypeReservedBits = 0;
  r.Request = USB_AUDIO_SET_CUR;
  r.Value = static_cast<USHORT>((Selector << 8) | Channel);
  r.Index = static_cast<USHORT>((m_Request.Unit << 8) | m_Request.Interface);
  const NTSTATUS status = Access->SubmitUrbSync(d->Urb);
  Access->ReleaseUrb(d);
  return status;
}

NTSTATUS CUsbControl::SendClassControl(const USHORT* Channel1, const USHORT* Channel2, BOOLEAN Force) {
  if (Channel1 == nullptr && Channel2 == nullptr) return STATUS_SUCCESS;
  if (!m_Send && !Force) return STATUS_SUCCESS;
  PVOID p = nullptr;
  NTSTATUS status = m_pAdapter->QueryInterface(IID_IUsbAccess, &p);
  if (!NT_SUCCESS(status)) return status;
  auto* access = static_cast<IUsbAccess*>(p);
  const UsbClassRequest& q = m_Request;
  if (Channel1 != nullptr && q.Selector1 != USB_CONTROL_ABSENT && q.Channel1 != USB_CONTROL_ABSENT) {
    m_Sent1 = *Channel1;
    status = SendOne(access, q.Selector1, q.Channel1, &m_Sent1);
  }
  // Channel 2 needs the first selector as well as its own.
  if (NT_SUCCESS(status) && Channel2 != nullptr && q.Selector1 != USB_CONTROL_ABSENT &&
      q.Selector2 != USB_CONTROL_ABSENT && q.Channel2 != USB_CONTROL_ABSENT) {
    m_Sent2 = *Channel2;
    status = SendOne(access, q.Selector2, q.Channel2, &m_Sent2);
  }
  access->Release();
  return status;
}

NTSTATUS CUsbControl::Restore() {
  PVOID p = nullptr;
  NTSTATUS status = m_pAdapter->QueryInterface(IID_IUsbAccess, &p);
  if (!NT_SUCCESS(status)) return status;
  auto* access = static_cast<IUsbAccess*>(p);
  const UsbClassRequest& q = m_Request;
  if (q.Selector1 != USB_CONTROL_ABSENT && q.Channel1 != USB_CONTROL_ABSENT) {
    status = SendOne(access, q.Selector1, q.Channel1, &m_Sent1);
  }
  if (NT_SUCCESS(status) && q.Selector2 != USB_CONTROL_ABSENT && q.Channel2 != USB_CONTROL_ABSENT) {
    status = SendOne(access, q.Selector2, q.Channel2, &m_Sent2);
  }
  access->Release();
  return status;
}

NTSTATUS CUsbControl::Describe(PVOID Buffer, ULONG Size) {
  if (Buffer == nullptr || Size != sizeof(UsbControlDescription)) return STATUS_UNSUCCESSFUL;
  auto* d = static_cast<UsbControlDescription*>(Buffer);
  if (m_pRange != nullptr) {
    RtlZeroMemory(d, sizeof *d);
    d->Maximum = m_pRange->Maximum;
    d->Minimum = m_pRange->Minimum;
    d->Step = m_pRange->Step;
  } else {
    d->Maximum = d->Minimum = d->Step = 0;
  }
  d->Kind = m_Kind;
  return STATUS_SUCCESS;
}
