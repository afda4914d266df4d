// The level, capture-gain, selector and follower kinds of the families 9112,
// 9133, 9145, 9126 and R584, and their device codes.
#include "driver/usb/families/level_control_kinds.h"

#include <initializer_list>

namespace {

// Levels are 16.16 fixed-point dB: one dB is 65536, so kStep is 98304 and kBoost 753664.
constexpr LONGLONG kDb = 65536;
constexpr LONGLONG kStep = 3 * kDb / 2;  // 1.5 dB
constexpr LONGLONG kBoost = 23 * kDb / 2;  // 11.5 dB

// Rounds toward negative infinity, where C++ division truncates. FloorDiv(-1, 3) has q = 0,
// remainder -1 and differing signs, so it gives -1; FloorDiv(4, 3) stays 1.
LONGLONG FloorDiv(LONGLONG a, LONGLONG b) {
  const LONGLONG q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The silence marker and a null range pass through unchanged, so silence is never clamped into the
// range.
LONG Clamp(const UsbLevelRange* range, LONG v) {
  if (range == nullptr || v == USB_LEVEL_SILENCE) return v;
  if (v > range->Maximum) return range->Maximum;
  if (v < range->Minimum) return range->Minimum;
  return v;
}

// Clamped and cut toward zero to the step; the minimum becomes silence.
LONG Quantise(const UsbLevelRange* range, LONG v) {
  if (range == nullptr || v == USB_LEVEL_SILENCE) return v;
  v = Clamp(range, v);
  // % truncates toward zero, so a negative level moves up. With Step 98304 (1.5 dB), -150000 has
  // remainder -51696 and becomes -98304.
  if (range->Step > 0) v -= v % range->Step;
  // A level at or below the minimum after the cut, including one clamped up to it, is stored as
  // silence.
  return v <= range->Minimum ? USB_LEVEL_SILENCE : v;
}

}  // namespace

LONG StoreLevel(LevelStore Store, const UsbLevelRange* Range, LONG Level) {
  switch (Store) {
    case LevelStore::Clamped:
      return Clamp(Range, Level);
    case LevelStore::Quantised:
      return Quantise(Range, Level);
    case LevelStore::MinimumSilent: {
      const LONG v = Clamp(Range, Level);
      // This is like Quantised without the step cut. A level clamped to the minimum becomes
      // silence; a null range leaves the value as given.
      return Range != nullptr && v != USB_LEVEL_SILENCE && v <= Range->Minimum ? USB_LEVEL_SILENCE : v;
    }
    case LevelStore::AsGiven:
      break;
  }
  // AsGiven, and any value outside the enum, return the level unchanged.
  return Level;
}

namespace {

// For kind 0, a request with only the first channel gets a second channel equal to it. That copy
// is held in the caller's scratch, so the caller needs no second buffer. Other kinds keep the
// second pointer as given.
LONG* ImpliedSecond(ULONG kind, PLONG first, PLONG second, LONG* scratch) {
  if (first != nullptr && second == nullptr && kind == 0) {
    *scratch = *first;
    return scratch;
  }
  return second;
}

// Keeps the low 16 bits, so a negative code becomes its two's-complement word: -256 gives 0xFF00.
USHORT Word(LONGLONG v) { return static_cast<USHORT>(v & 0xFFFF); }

}  // namespace

// ---- Device codes ------------------------------------------------------------------------------

USHORT MicGainCode9112(LONG Level) {
  if (Level == USB_LEVEL_SILENCE) return 0xF000;
  LONGLONG x = Level;
  if (x < -6 * kDb) x = -6 * kDb;
  if (x > 33 * kDb) x = 33 * kDb;
  // Example: 0 dB gives floor(6 / 1.5) - 15 = -11, which is 256 x -11 = -2816, word 0xF500. The 33
  // dB top gives 26 - 15 = 11, word 0x0B00.
  return Word(256 * (FloorDiv(x + 6 * kDb, kStep) - 15));
}

USHORT CaptureStepCode(LONG Level, LONG Maximum) {
  // Silence gives 0xF500, the same word the 0 dB floor below produces.
  if (Level == USB_LEVEL_SILENCE) return 0xF500;
  LONGLONG x = Level;
  if (x > Maximum) x = Maximum;
  if (x < 0) x = 0;
  return Word(256 * (FloorDiv(x + 6 * kDb, kStep) - 15));
}

USHORT OffsetStepCode(LONG Offset, LONG Own, const UsbLevelRange& Range) {
  // Either part silent gives 0x8000. The sum is taken in 64 bits, so two large LONGs cannot
  // overflow it.
  if (Offset == USB_LEVEL_SILENCE || Own == USB_LEVEL_SILENCE) return 0x8000;
  LONGLONG s = static_cast<LONGLONG>(Offset) + Own;
  // A sum above the range gives 0x8000, while one below is raised to the minimum. Example: s = 0
  // gives floor(36 / 1.5) - 28 = -4, word 0xFC00.
  if (s > Range.Maximum) return 0x8000;
  if (s < Range.Minimum) s = Range.Minimum;
  return Word(256 * (FloorDiv(s + 36 * kDb, kStep) - 28));
}

USHORT BoostOffsetCode(LONG Offset, LONG Own, BOOLEAN Boost, const UsbLevelRange& Range) {
  if (Offset == USB_LEVEL_SILENCE || Own == USB_LEVEL_SILENCE) return 0x8000;
  LONGLONG s = static_cast<LONGLONG>(Offset) + Own;
  if (s > Range.Maximum) return 0x8000;
  if (s < Range.Minimum) s = Range.Minimum;
  // The boost is added after the clamp, so a boosted code can go past the range maximum.
  if (Boost) s += kBoost;
  const LONGLONG h = FloorDiv(s + 36 * kDb, kStep);
  // h falls below 24 exactly when s is under 0 dB. Below that a step is 256 units, at or above it
  // 128. s = -3 dB gives h = 22 and 256 x -2, word 0xFE00; s = +3 dB gives h = 26 and 128 x 2,
  // word 0x0100.
  return Word(h < 24 ? 256 * (h - 24) : 128 * (h - 24));
}

USHORT BoostCaptureCode(LONG Level, BOOLEAN Boost, LONG Maximum) {
  if (Level == USB_LEVEL_SILENCE) return 0;
  LONGLONG x = Level;
  if (x > Maximum) x = Maximum;
  if (x < 0) x = 0;
  if (Boost) x += kBoost;
  // Example: 3 dB with boost is 14.5 dB, and floor(14.5 / 1.5) = 9 gives 128 x 9 = 0x0480.
  return Word(128 * FloorDiv(x, kStep));
}

USHORT LevelStepCode(LONG Level, LONG Maximum) { return BoostCaptureCode(Level, FALSE, Maximum); }

USHORT CaptureLevelCode9145(LONG Level, const UsbLevelRange& Range) {
  if (Level == USB_LEVEL_SILENCE) return 0xF000;
  LONG x = Level > Range.Maximum ? Range.Maximum : Level;
  // A level below the minimum also gives the silence word. The shift turns 16.16 dB into 1/256 dB:
  // -6 dB (-393216) becomes -1536, word 0xFA00.
  if (x < Range.Minimum) return 0xF000;
  return Word(x >> 8);
}

USHORT MicGainCode9145(LONG Level) {
  if (Level == USB_LEVEL_SILENCE) return 0xF000;
  LONGLONG x = Level;
  if (x < -16 * kDb) x = -16 * kDb;
  if (x > 45 * kDb) x = 45 * kDb;
  // Example: 0 dB gives floor(16 / 1.5) - 15 = -5, which is -1280, word 0xFB00.
  return Word(256 * (FloorDiv(x + 16 * kDb, kStep) - 15));
}

// ---- Stored level ------------------------------------------------------------------------------

CStoredLevelControl::CStoredLevelControl(PUNKNOWN Adapter, ULONG NodeId, const UsbClassRequest& Request, ULONG Kind,
                                         BOOLEAN Send, const UsbLevelRange* Range, LevelStore Store)
    : CUsbControl(Adapter, NodeId, Request, Kind, Send, Range, UsbControlBehaviour::FollowersOnly), m_Store(Store) {}

STDMETHODIMP_(NTSTATUS) CStoredLevelControl::SetValues(PLONG Channel1, PLONG Channel2, ULONG) {
  PAGED_CODE();
  // Fails only when neither channel is given.
  if (Channel1 == nullptr && Channel2 == nullptr) return STATUS_UNSUCCESSFUL;
  LONG implied = 0;
  Channel2 = ImpliedSecond(m_Kind, Channel1, Channel2, &implied);
  // The stored form is written back through the pointers, so the followers receive exactly what
  // was kept.
  for (PLONG v : {Channel1, Channel2}) {
    if (v != nullptr) *v = StoreLevel(m_Store, m_pRange, *v);
  }
  if (Channel1 != nullptr) m_Value1 = *Channel1;
  if (Channel2 != nullptr) m_Value2 = *Channel2;
  // Nothing is sent to the device here. NotifyGiven passes on the stored values, including an
  // implied second channel.
  return NotifyGiven(Channel1, Channel2);
}

NTSTATUS CStoredLevelControl::Describe(PVOID Buffer, ULONG Size) {
  const NTSTATUS status = CUsbControl::Describe(Buffer, Size);
  // Word 1 is overwritten only after the base describe succeeded, so the buffer is not written
  // here when that call fails.
  if (NT_SUCCESS(status) && m_DescribeWord1 != 0) static_cast<UsbControlDescription*>(Buffer)->Reserved1 = m_DescribeWord1;
  return status;
}

// ---- Offset level ------------------------------------------------------------------------------

COffsetLevelControl::COffsetLevelControl(PUNKNOWN Adapter, ULONG NodeId, const UsbClassRequest& Request, ULONG Kind,
                                         BOOLEAN Send, const UsbLevelRange* Range, OffsetCode Code, LevelStore Own)
    : CUsbControl(Adapter, NodeId, Request, Kind, Send, Range, UsbControlBehaviour::Level), m_Code(Code), m_Own(Own) {}

USHORT COffsetLevelControl::DeviceValue(ULONG Channel) const {
  // With no range, the word is the same 0x8000 that a silent offset code gives.
  if (m_pRange == nullptr) return 0x8000;
  const LONG own = Channel == 0 ? m_Value1 : m_Value2;
  // The channel is masked to index the two offsets, while any nonzero channel reads m_Value2.
  const LONG offset = m_Offset[Channel & 1];
  return m_Code == OffsetCode::Boost ? BoostOffsetCode(offset, own, m_Boost, *m_pRange)
                                     : OffsetStepCode(offset, own, *m_pRange);
}

STDMETHODIMP_(NTSTATUS) COffsetLevelControl::SetValues(PLONG Channel1, PLONG Channel2, ULONG Flags) {
  PAGED_CODE();
  if (Channel1 == nullptr && Channel2 == nullptr) return STATUS_UNSUCCESSFUL;
  bool both = false;
  // Flags carries the sending node's id. Node 8 supplies the master offset, node 14 switches the
  // boost, and any other value sets this control's own level.
  if (Flags == 8) {
    if (Channel1 != nullptr) m_Offset[0] = *Channel1;
    if (Channel2 != nullptr) m_Offset[1] = *Channel2;
  } else if (Flags == 14 && m_Code == OffsetCode::Boost) {
    const PLONG given = Channel1 != nullptr ? Channel1 : Channel2;
    // The switch reads whichever channel was given. Both channels are then resent, because the
    // boost changes every code.
    m_Boost = *given != 0 ? TRUE : FALSE;
    both = true;
  } else {
    // Own levels are kept as m_Own says and written back through the caller's pointers.
    if (Channel1 != nullptr) m_Value1 = *Channel1 = StoreLevel(m_Own, m_pRange, *Channel1);
    if (Channel2 != nullptr) m_Value2 = *Channel2 = StoreLevel(m_Own, m_pRange, *Channel2);
  }
  const USHORT v1 = DeviceValue(0);
  const USHORT v2 = DeviceValue(1);
  // Each channel sent is recomputed from the stored own level plus the stored offset. An offset or
  // level change resends only the channels it carried.
  return SendClassControl(both || Channel1 ? &v1 : nullptr, both || Channel2 ? &v2 : nullptr, FALSE);
}

// ---- Capture levels ----------------------------------------------------------------------------

CCaptureLevelControl::CCaptureLevelControl(PUNKNOWN Adapter, ULONG NodeId, const UsbClassRequest& Request, ULONG Kind,
                                           BOOLEAN Send, const UsbLevelRange* Range, CaptureCode Code)
    : CUsbControl(Adapter, NodeId, Request, Kind, Send, Range, UsbControlBehaviour::Level), m_Code(Code) {}

USHORT CCaptureLevelControl::DeviceValue(LONG Level) const {
  // With no range the maximum is 0 dB, so the stepped codes give the 0 dB code for every level
  // except silence.
  const LONG maximum = m_pRange != nullptr ? m_pRange->Maximum : 0;
  switch (m_Code) {
    case CaptureCode::Step9112:
      return CaptureStepCode(Level, maximum);
    case CaptureCode::Boost9126:
      return BoostCaptureCode(Level, m_Boost, maximum);
    case CaptureCode::Quantised:
      return LevelStepCode(Level, maximum);
    case CaptureCode::Plain9145:
    default:
      // Plain9145, and any other code value, take the 9145 path. Without a range that path gives
      // its silence word.
      return m_pRange != nullptr ? CaptureLevelCode9145(Level, *m_pRange) : 0xF000;
  }
}

NTSTATUS CCaptureLevelControl::Send(const LONG* Channel1, const LONG* Channel2) {
  const USHORT v1 = Channel1 ? DeviceValue(*Channel1) : 0;
  const USHORT v2 = Channel2 ? DeviceValue(*Channel2) : 0;
  const NTSTATUS status = SendClassControl(Channel1 ? &v1 : nullptr, Channel2 ? &v2 : nullptr, FALSE);
  // Only the Quantised and Boost9126 kinds tell their followers, and only after the device took
  // the values. The notice's own status is not returned.
  if (NT_SUCCESS(status) && (m_Code == CaptureCode::Quantised || m_Code == CaptureCode::Boost9126)) {
    NotifyGiven(Channel1, Channel2);
  }
  return status;
}

STDMETHODIMP_(NTSTATUS) CCaptureLevelControl::SetValues(PLONG Channel1, PLONG Channel2, ULONG Flags) {
  PAGED_CODE();
  if (Channel1 == nullptr && Channel2 == nullptr) return STATUS_UNSUCCESSFUL;
  if (Flags == 14 && m_Code == CaptureCode::Boost9126) {
    const PLONG given = Channel1 != nullptr ? Channel1 : Channel2;
    m_Boost = *given != 0 ? TRUE : FALSE;
    // A boost switch resends both stored levels, so the new code applies without a new level being
    // set.
    return Send(&m_Value1, &m_Value2);
  }
  LONG implied = 0;
  Channel2 = ImpliedSecond(m_Kind, Channel1, Channel2, &implied);
  for (PLONG v : {Channel1, Channel2}) {
    if (v == nullptr) continue;
    switch (m_Code) {
      case CaptureCode::Quantised:
      case CaptureCode::Step9112:
        *v = Quantise(m_pRange, *v);
        break;
      default:
        break;
    }
  }
  // Values are stored before the send, so the new levels stay stored even when the send fails.
  if (Channel1 != nullptr) m_Value1 = *Channel1;
  if (Channel2 != nullptr) m_Value2 = *Channel2;
  return Send(Channel1, Channel2);
}

NTSTATUS CCaptureLevelControl::Describe(PVOID Buffer, ULONG Size) {
  const NTSTATUS status = CUsbControl::Describe(Buffer, Size);
  if (NT_SUCCESS(status) && m_DescribeWord1 != 0) static_cast<UsbControlDescription*>(Buffer)->Reserved1 = m_DescribeWord1;
  return status;
}

// ---- Input selector ----------------------------------------------------------------------------

CMappedInputSelectControl::CMappedInputSelectControl(PUNKNOWN Adapter, ULONG NodeId, const UsbClassRequest& Request,
                                                     const InputPinRow* Map, ULONG MapCount, BOOLEAN NotifyAlways)
    : CInputSelectControl(Adapter, NodeId, Request, 0, TRUE, nullptr, UsbControlBehaviour::Raw),
      m_Map(Map),
      m_MapCount(MapCount),
      m_NotifyAlways(NotifyAlways) {}

STDMETHODIMP_(NTSTATUS) CMappedInputSelectControl::SetValues(PLONG Channel1, PLONG, ULONG) {
  PAGED_CODE();
  if (Channel1 == nullptr) return STATUS_UNSUCCESSFUL;
  const InputPinRow* row = nullptr;
  // The whole map is scanned, so when inputs repeat, the last matching row wins.
  for (ULONG i = 0; i < m_MapCount; ++i) {
    if (m_Map[i].Input == *Channel1) row = &m_Map[i];
  }
  if (row == nullptr) return STATUS_UNSUCCESSFUL;
  // The requested input is stored, not the pin, and it is stored before the send, whatever the
  // send's result.
  m_Value1 = *Channel1;
  const USHORT pin = row->Pin;
  const NTSTATUS status = SendClassControl(&pin, nullptr, FALSE);
  // With NotifyAlways, followers are told even after a failed send. Either way the send's status
  // is returned.
  if (NT_SUCCESS(status) || m_NotifyAlways) NotifyGiven(Channel1, nullptr);
  return status;
}

// ---- Register bit ------------------------------------------------------------------------------

CNotifyingRegisterBitControl::CNotifyingRegisterBitControl(PUNKNOWN Adapter, ULONG NodeId, IChipRegisterWriter* Owner,
                                                           ULONG Register, ULONG Position, BOOLEAN Notify)
    : CRegisterBitControl(Adapter, NodeId, Owner, Register, Position, 1, RegisterBitInversion::None),
      m_Notify(Notify) {}

STDMETHODIMP_(NTSTATUS) CNotifyingRegisterBitControl::SetValues(PLONG Channel1, PLONG, ULONG) {
  PAGED_CODE();
  if (Channel1 == nullptr || m_pOwner == nullptr) return STATUS_UNSUCCESSFUL;
  // Cut to the field before the write: a chip that takes only byte values would refuse 0xFF or -1 meant as "on".
  const USHORT mask = static_cast<USHORT>(1u << m_Position);
  // Example: Position 3 gives mask 0x0008. A value of 0xFF becomes 0x7F8 after the shift and
  // 0x0008 under the mask; a value of 2 becomes 0.
  const USHORT value = static_cast<USHORT>(((static_cast<ULONG>(*Channel1) & 0xFF) << m_Position) & mask);
  const NTSTATUS status = m_pOwner->WriteChipRegister(m_Register, value, mask);
  if (!NT_SUCCESS(status)) return status;
  // The value is stored and the followers told only after the chip write succeeded.
  m_Value1 = *Channel1;
  if (m_Notify) NotifyGiven(Channel1, nullptr);
  return status;
}

// ---- Pipe follower -----------------------------------------------------------------------------

CPipeFollowerControl::CPipeFollowerControl(PUNKNOWN Adapter, IControlFollower* Follower)
    : CUsbControl(Adapter, 0, {USB_CONTROL_ABSENT, USB_CONTROL_ABSENT, USB_CONTROL_ABSENT, USB_CONTROL_ABSENT, 0, 0, 1},
                  1, FALSE, nullptr, UsbControlBehaviour::Raw),
      m_pFollower(Follower) {}

STDMETHODIMP_(NTSTATUS) CPipeFollowerControl::SetValues(PLONG Channel1, PLONG Channel2, ULONG Flags) {
  // Flags reaches the follower as the node id. A detached link drops the values but still reports
  // success.
  if (m_pFollower != nullptr) m_pFollower->FollowControl(Channel1, Channel2, Flags);
  return STATUS_SUCCESS;
}

CPipeFollowerControl* FollowControl(CUsbControl* Control, IControlFollower* Follower, PUNKNOWN Adapter, ULONG PoolTag,
                                    NTSTATUS* Status) {
  *Status = STATUS_INVALID_PARAMETER;
  // Status stays STATUS_INVALID_PARAMETER for a null control or follower.
  if (Control == nullptr || Follower == nullptr) return nullptr;
  auto* link = new (NonPagedPool, PoolTag) CPipeFollowerControl(Adapter, Follower);
  if (link == nullptr) {
    *Status = STATUS_INSUFFICIENT_RESOURCES;
    return nullptr;
  }
  // The temporary count keeps the link alive while AddListener runs. On failure null is returned,
  // so the caller receives a link only when the list took it.
  link->AddRef();
  *Status = Control->AddListener(link);
  link->Release();  // the control's follower list holds it
  return NT_SUCCESS(*Status) ? link : nullptr;
}
