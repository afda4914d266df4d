// The families' control kinds: level conversions to the device's words, the
// counted mutes and the register-bit switch.
#include "driver/usb/families/usb_control_kinds.h"

namespace {

// One dB in 16.16 fixed point.
constexpr LONG kDb = 65536;
// 34.5 dB: the gain step's zero, and 1.5 dB, one step.
constexpr LONGLONG kGainStepBase = 0x228000;
constexpr LONGLONG kGainStepUnit = 384;  // 1.5 dB in 16.16 / 256: a step lands in the high byte
// One 1.5 dB step in 16.16, which is 98304.
constexpr LONG kLevelStep = 3 * kDb / 2;

LONG Clamp(const UsbLevelRange* range, LONG v) {
  // With no range, or at silence, the value passes through unchanged, so silence stays
  // recognisable to the conversions after it.
  if (range == nullptr || v == USB_LEVEL_SILENCE) return v;
  if (v > range->Maximum) return range->Maximum;
  if (v < range->Minimum) return range->Minimum;
  return v;
}

// A kind-0 control given only its first channel sets the second to the same.
LONG* ImpliedSecond(ULONG kind, PLONG first, PLONG second, LONG* scratch) {
  // The implied value lives in the caller's scratch, so the pointer returned is valid only inside
  // that caller. Other kinds keep a missing second channel missing.
  if (first != nullptr && second == nullptr && kind == 0) {
    *scratch = *first;
    return scratch;
  }
  return second;
}

// The model reached through the adapter, uncounted.
IDeviceModel* ModelOf(PUNKNOWN adapter, NTSTATUS* status) {
  // Adapter must not be null. A query that succeeds but yields no pointer is reported as
  // STATUS_UNSUCCESSFUL.
  PVOID p = nullptr;
  *status = adapter->QueryInterface(IID_IUsbAccess, &p);
  if (!NT_SUCCESS(*status) || p == nullptr) {
    if (NT_SUCCESS(*status)) *status = STATUS_UNSUCCESSFUL;
    return nullptr;
  }
  auto* access = static_cast<IUsbAccess*>(p);
  IDeviceModel* model = access->GetDeviceModel();
  // The access reference is dropped before the model is used, so the caller holds the model
  // without a count.
  access->Release();
  return model;
}

}  // namespace

// ---- Group level ------------------------------------------------------------------------------

CGroupLevelControl::~CGroupLevelControl() {
  // Each member holds one reference, taken in AddMember.
  for (ULONG i = 0; i < m_MemberCount; ++i) m_Members[i]->Release();
  m_MemberCount = 0;
}

NTSTATUS CGroupLevelControl::AddMember(CGainStepControl* Member) {
  if (Member == nullptr) return STATUS_INVALID_PARAMETER;
  // The group has a fixed number of slots. Adding the same member twice takes two references and
  // sends its level twice.
  if (m_MemberCount >= USB_GROUP_MAX_MEMBERS) return STATUS_INSUFFICIENT_RESOURCES;
  Member->AddRef();
  m_Members[m_MemberCount++] = Member;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CGroupLevelControl::SetValues(PLONG Channel1, PLONG Channel2, ULONG) {
  PAGED_CODE();
  if (Channel1 == nullptr && Channel2 == nullptr) return STATUS_UNSUCCESSFUL;
  // The clamped value is written back to the caller and stored before any member is told.
  if (Channel1 != nullptr) m_Value1 = *Channel1 = Clamp(m_pRange, *Channel1);
  if (Channel2 != nullptr) m_Value2 = *Channel2 = Clamp(m_pRange, *Channel2);
  NTSTATUS status = STATUS_SUCCESS;
  // Every member is tried even after a failure; the status returned is the last failure.
  for (ULONG i = 0; i < m_MemberCount; ++i) {
    if (Channel1 != nullptr) {
      const NTSTATUS s = m_Members[i]->ApplyGroupLevel(0, m_Value1);
      if (!NT_SUCCESS(s)) status = s;
    }
    if (Channel2 != nullptr) {
      const NTSTATUS s = m_Members[i]->ApplyGroupLevel(1, m_Value2);
      if (!NT_SUCCESS(s)) status = s;
    }
  }
  return status;
}

// ---- 5-bit gain step --------------------------------------------------------------------------

USHORT CGainStepControl::DeviceValue(LONG Level, LONG Offset) const {
  // An own level of silence mutes too: clamping it to the range would send
  // -34.5 dB for a silence request.
  if (Offset == USB_LEVEL_SILENCE || Level == USB_LEVEL_SILENCE || m_pRange == nullptr) return 0x8000;
  // The sum is 64-bit, so a large group offset cannot overflow. A sum above the range mutes
  // (0x8000), while one below it is raised to the minimum.
  LONGLONG sum = static_cast<LONGLONG>(Level) + Offset;
  if (sum > m_pRange->Maximum) return 0x8000;
  if (sum < m_pRange->Minimum) sum = m_pRange->Minimum;
  // For example, a sum of 0 gives 0x228000 / 384 = 5888 = 0x1700, with the step count 23 (34.5 /
  // 1.5) in the high byte.
  return static_cast<USHORT>((sum + kGainStepBase) / kGainStepUnit);
}

NTSTATUS CGainStepControl::SendLevels(const LONG* Channel1, const LONG* Channel2) {
  // The 0 placeholder for a missing channel is never sent: that channel's pointer goes as null.
  const USHORT v1 = Channel1 ? DeviceValue(*Channel1, m_Offset[0]) : 0;
  const USHORT v2 = Channel2 ? DeviceValue(*Channel2, m_Offset[1]) : 0;
  return SendClassControl(Channel1 ? &v1 : nullptr, Channel2 ? &v2 : nullptr, FALSE);
}

STDMETHODIMP_(NTSTATUS) CGainStepControl::SetValues(PLONG Channel1, PLONG Channel2, ULONG) {
  PAGED_CODE();
  if (Channel1 == nullptr && Channel2 == nullptr) return STATUS_UNSUCCESSFUL;
  LONG implied = 0;
  Channel2 = ImpliedSecond(m_Kind, Channel1, Channel2, &implied);
  // The control's own levels are stored unclamped, because DeviceValue handles the range after
  // adding the group offset. The offsets set by the group stay in effect.
  if (Channel1 != nullptr) m_Value1 = *Channel1;
  if (Channel2 != nullptr) m_Value2 = *Channel2;
  return SendLevels(Channel1, Channel2);
}

NTSTATUS CGainStepControl::ApplyGroupLevel(ULONG Channel, LONG GroupLevel) {
  // The group moves one channel at a time; the other keeps its own level.
  if (Channel == 0) {
    m_Offset[0] = GroupLevel;
    return SendLevels(&m_Value1, nullptr);
  }
  // Any channel number other than 0 is taken as the second channel.
  m_Offset[1] = GroupLevel;
  return SendLevels(nullptr, &m_Value2);
}

// ---- 1.5 dB stepped gain ----------------------------------------------------------------------

USHORT CLevelStepControl::DeviceValue(LONG Level) {
  // Silence sends 0xF000, and levels at or below 0 dB send 0.
  if (Level == USB_LEVEL_SILENCE) return 0xF000;
  if (Level <= 0) return 0;
  // Positive levels drop to whole 1.5 dB steps: 4 dB (262144) / 98304 = 2 steps, which gives
  // 0x100, the same as 3 dB.
  return static_cast<USHORT>((Level / kLevelStep) * 0x80);
}

STDMETHODIMP_(NTSTATUS) CLevelStepControl::SetValues(PLONG Channel1, PLONG Channel2, ULONG) {
  PAGED_CODE();
  if (Channel1 == nullptr && Channel2 == nullptr) return STATUS_UNSUCCESSFUL;
  // Both channels are clamped and written back to the caller, and the implied second is clamped
  // like a given one.
  if (Channel1 != nullptr) *Channel1 = Clamp(m_pRange, *Channel1);
  LONG implied = 0;
  Channel2 = ImpliedSecond(m_Kind, Channel1, Channel2, &implied);
  if (Channel2 != nullptr) *Channel2 = Clamp(m_pRange, *Channel2);
  if (Channel1 != nullptr) m_Value1 = *Channel1;
  if (Channel2 != nullptr) m_Value2 = *Channel2;
  const USHORT v1 = Channel1 ? DeviceValue(*Channel1) : 0;
  const USHORT v2 = Channel2 ? DeviceValue(*Channel2) : 0;
  return SendClassControl(Channel1 ? &v1 : nullptr, Channel2 ? &v2 : nullptr, FALSE);
}

NTSTATUS CLevelStepControl::Describe(PVOID Buffer, ULONG Size) {
  const NTSTATUS status = CUsbControl::Describe(Buffer, Size);
  // Reserved1 is replaced only when a word is configured; otherwise the base description stands.
  if (NT_SUCCESS(status) && m_DescribeWord1 != 0) static_cast<UsbControlDescription*>(Buffer)->Reserved1 = m_DescribeWord1;
  return status;
}

// ---- Counted mutes ----------------------------------------------------------------------------

CRefMuteControl::CRefMuteControl(PUNKNOWN Adapter, ULONG NodeId, const UsbClassRequest& Request, ULONG Kind,
                                 BOOLEAN Send, BOOLEAN Indicator)
    : CUsbControl(Adapter, NodeId, Request, Kind, Send, nullptr, UsbControlBehaviour::Raw),
      m_Count(0),
      m_Indicator(Indicator) {
  // The fast mutex is always initialised and serves whenever the kernel lock has not been chosen.
  ExInitializeFastMutex(&m_Mutex);
}

// Lock and Unlock choose the lock anew on each call, so the switch must happen before any Mute
// runs, or one lock could be taken and the other released.
void CRefMuteControl::SerialiseWithKernelMutex() { m_pLock = &m_KernelLock; }

void CRefMuteControl::Lock() {
  if (m_pLock != nullptr) {
    m_pLock->Acquire();
  } else {
    ExAcquireFastMutex(&m_Mutex);
  }
}

void CRefMuteControl::Unlock() {
  if (m_pLock != nullptr) {
    m_pLock->Release();
  } else {
    ExReleaseFastMutex(&m_Mutex);
  }
}

// Mutes are counted: each On adds one and each Off takes one away, and the device is written only
// on 0 to 1 and 1 to 0. On, On, Off leaves 1 with only the first write sent. An Off at 0 sends
// nothing and stays at 0.
NTSTATUS CRefMuteControl::Mute(BOOLEAN On) {
  PAGED_CODE();
  Lock();
  const LONG before = m_Count;
  m_Count += On ? 1 : -1;
  const bool transition = On ? m_Count == 1 : m_Count == 0;
  if (m_Count < 0) m_Count = 0;
  NTSTATUS status = STATUS_SUCCESS;
  if (transition) {
    const USHORT value = On ? 1 : 0;
    // The same state goes to both channels.
    status = SendClassControl(&value, &value, TRUE);
    if (!NT_SUCCESS(status)) {
      // The device did not follow: the count stays with what the device does.
      m_Count = before;
    } else if (m_Indicator) {
      // With the indicator on, the status returned is that of the model lookup.
      IDeviceModel* model = ModelOf(m_pAdapter, &status);
      if (model != nullptr) model->SetMuteIndicator(On);
    }
  }
  Unlock();
  return status;
}

STDMETHODIMP_(NTSTATUS) CRefMuteControl::SetValues(PLONG Channel1, PLONG Channel2, ULONG) {
  PAGED_CODE();
  if (Channel1 == nullptr && Channel2 == nullptr) return STATUS_UNSUCCESSFUL;
  // A mute set to the state it already has succeeds: failing it would report
  // an error for a request that was carried out.
  NTSTATUS status = STATUS_SUCCESS;
  // When nothing is sent, the values are only stored. Each channel whose value changes counts
  // once, so turning both on adds two mutes, and two offs are then needed.
  if (Channel1 != nullptr) {
    if (m_Send && *Channel1 != m_Value1) status = Mute(*Channel1 != 0);
    // A failure on the first channel returns before the second is looked at.
    if (!NT_SUCCESS(status)) return status;
    m_Value1 = *Channel1;
  }
  if (Channel2 != nullptr) {
    if (m_Send && *Channel2 != m_Value2) status = Mute(*Channel2 != 0);
    if (NT_SUCCESS(status)) m_Value2 = *Channel2;
  }
  return status;
}

CMuteRequestControl::CMuteRequestControl(PUNKNOWN Adapter, ULONG NodeId, const UsbClassRequest& Request, ULONG Kind,
                                         BOOLEAN Send)
    : CRefMuteControl(Adapter, NodeId, Request, Kind, Send, FALSE) {}

STDMETHODIMP_(NTSTATUS) CMuteRequestControl::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (object == nullptr) return STATUS_INVALID_PARAMETER;
  // Only the mute-request interface is added here; any other interface goes to the base, and a hit
  // is counted before it is returned.
  if (IsEqualGUID(iid, IID_IMuteRequest)) {
    *object = static_cast<IMuteRequest*>(this);
    AddRef();
    return STATUS_SUCCESS;
  }
  return CRefMuteControl::NonDelegatingQueryInterface(iid, object);
}

STDMETHODIMP_(NTSTATUS) CMuteRequestControl::SetValues(PLONG Channel1, PLONG Channel2, ULONG) {
  PAGED_CODE();
  // One value drives both channels, with the first channel taken when both are given. It is
  // compared with the first channel's stored value only.
  const PLONG given = Channel1 != nullptr ? Channel1 : Channel2;
  if (given == nullptr) return STATUS_UNSUCCESSFUL;
  NTSTATUS status = STATUS_SUCCESS;
  if (m_Send && *given != m_Value1) status = RequestMute(*given != 0);
  if (NT_SUCCESS(status)) m_Value1 = m_Value2 = *given;
  return status;
}

// ---- Input selector ---------------------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CInputSelectControl::SetValues(PLONG Channel1, PLONG, ULONG) {
  PAGED_CODE();
  if (Channel1 == nullptr) return STATUS_UNSUCCESSFUL;
  USHORT pin = 0;
  // Only 1, 4, 7, 8 and 9 map to a pin, and 8 and 9 share pin 4. Any other value fails without
  // sending.
  switch (*Channel1) {
    case 1: pin = 2; break;
    case 4: pin = 1; break;
    case 7: pin = 3; break;
    case 8:
    case 9: pin = 4; break;
    default: return STATUS_UNSUCCESSFUL;
  }
  const NTSTATUS status = SendClassControl(&pin, nullptr, FALSE);
  // The requested value is stored, not the pin sent.
  if (NT_SUCCESS(status)) m_Value1 = *Channel1;
  return status;
}

NTSTATUS CInputSelectControl::Describe(PVOID Buffer, ULONG Size) {
  const NTSTATUS status = CUsbControl::Describe(Buffer, Size);
  // On success, Reserved1 is always 1 for a selector.
  if (NT_SUCCESS(status)) static_cast<UsbControlDescription*>(Buffer)->Reserved1 = 1;
  return status;
}

// ---- Register-bit switch ----------------------------------------------------------------------

CRegisterBitControl::CRegisterBitControl(PUNKNOWN Adapter, ULONG NodeId, IChipRegisterWriter* Owner, ULONG Register,
                                         ULONG Position, ULONG Count, RegisterBitInversion Inversion)
    : CUsbControl(Adapter, NodeId, {USB_CONTROL_ABSENT, USB_CONTROL_ABSENT, USB_CONTROL_ABSENT, USB_CONTROL_ABSENT, 0, 0, 1},
                  0, FALSE, nullptr, UsbControlBehaviour::Raw),
      m_pOwner(Owner),
      m_Register(Register),
      m_Position(Position),
      m_Count(Count),
      m_Inversion(Inversion) {}

STDMETHODIMP_(NTSTATUS) CRegisterBitControl::SetValues(PLONG Channel1, PLONG, ULONG Flags) {
  PAGED_CODE();
  // The field must fit in 16 bits, so the mask below fits a USHORT. This control sends no class
  // request; writes go through the owner.
  if (Channel1 == nullptr || m_pOwner == nullptr || m_Count == 0 || m_Position + m_Count > 16) {
    return STATUS_UNSUCCESSFUL;
  }
  ULONG bit = *Channel1 != 0 ? 1 : 0;
  // For example, with Position 3 and Count 2 the mask is 0x18, and an on value writes 0x08. Only
  // the field's lowest bit is ever set, and the mask clears the rest of it.
  if (m_Inversion == RegisterBitInversion::Always || (m_Inversion == RegisterBitInversion::ForNode53 && Flags == 53)) {
    bit ^= 1;
  }
  const USHORT mask = static_cast<USHORT>(((1u << m_Count) - 1) << m_Position);
  const NTSTATUS status = m_pOwner->WriteChipRegister(m_Register, static_cast<USHORT>(bit << m_Position), mask);
  // The stored value is the caller's, before any inversion.
  if (NT_SUCCESS(status)) m_Value1 = *Channel1;
  return status;
}
