// Mapped levels, the fixed microphone gain and R326's input selector.
#include "driver/usb/families/mapped_level_controls.h"

#include "driver/usb/families/r326_volume_tables.h"

namespace {

// One decibel in the 16.16 fixed-point levels, so 3 * kDb / 2 is one 1.5 dB step (98304).
constexpr LONG kDb = 65536;

}  // namespace

// ---- Mapped level -------------------------------------------------------------------------------

CMappedLevelControl::CMappedLevelControl(PUNKNOWN Adapter, ULONG NodeId, const UsbClassRequest& Request, ULONG Kind,
                                         BOOLEAN Send, const UsbLevelRange* Range, BOOLEAN CopyLeft)
    : CUsbControl(Adapter, NodeId, Request, Kind, Send, Range, UsbControlBehaviour::Level), m_CopyLeft(CopyLeft) {}

LONG CMappedLevelControl::ClampLevel(LONG Level) const {
  // Without a range the level passes untouched, and the silence marker is never clamped or
  // quantised.
  if (m_pRange == nullptr || Level == USB_LEVEL_SILENCE) return Level;
  LONG v = Level;
  if (v > m_pRange->Maximum) v = m_pRange->Maximum;
  if (v < m_pRange->Minimum) v = m_pRange->Minimum;
  // The C++ remainder keeps the dividend's sign, so the cut goes toward zero. With a 1.5 dB step,
  // -5 dB (-327680) has remainder -32768 and becomes -4.5 dB, while 5 dB becomes 4.5 dB.
  if (m_Quantise && m_pRange->Step > 0) v -= v % m_pRange->Step;
  return v;
}

LONG CMappedLevelControl::StoredLevel(LONG Level) const {
  if (!m_Quantise || m_pRange == nullptr) return Level;
  // The level is already clamped, so "at or below" means exactly the minimum. That value is stored
  // as the silence marker, which DeviceWord then turns into the kind's silence word.
  return Level <= m_pRange->Minimum ? USB_LEVEL_SILENCE : Level;
}

STDMETHODIMP_(NTSTATUS) CMappedLevelControl::SetValues(PLONG Channel1, PLONG Channel2, ULONG) {
  PAGED_CODE();
  if (Channel1 == nullptr && Channel2 == nullptr) return STATUS_UNSUCCESSFUL;
  LONG implied = 0;
  // The copy lives in a local, so channel 2 is set, sent and passed to the followers as if it were
  // given. The caller's buffers still show only channel 1.
  if (Channel1 != nullptr && Channel2 == nullptr && m_CopyLeft && m_Kind == 0) {
    implied = *Channel1;
    Channel2 = &implied;
  }
  // The caller's buffer gets the clamped level and m_Value1 the stored form. So at a quantising
  // kind's minimum the caller sees the minimum while the device gets the silence word.
  if (Channel1 != nullptr) m_Value1 = StoredLevel(*Channel1 = ClampLevel(*Channel1));
  if (Channel2 != nullptr) m_Value2 = StoredLevel(*Channel2 = ClampLevel(*Channel2));
  if (Channel1 != nullptr) {
    // If the channel 1 send fails, channel 2 is neither sent nor reported, though both stored
    // values have already changed.
    const USHORT word = DeviceWord(m_Value1);
    const NTSTATUS status = SendClassControl(&word, nullptr, FALSE);
    if (!NT_SUCCESS(status)) return status;
    // Runs only after a successful send, with the clamped level rather than the stored one.
    Channel1Sent(*Channel1, word);
  }
  if (Channel2 != nullptr) {
    const USHORT word = DeviceWord(m_Value2);
    const NTSTATUS status = SendClassControl(nullptr, &word, FALSE);
    if (!NT_SUCCESS(status)) return status;
  }
  // Followers hear the stored values.
  LONG v1 = m_Value1, v2 = m_Value2;
  // Local copies keep the caller's buffers holding the clamped levels. A channel not given reaches
  // the followers as null.
  return NotifyGiven(Channel1 ? &v1 : nullptr, Channel2 ? &v2 : nullptr);
}

CTableLevelControl::CTableLevelControl(PUNKNOWN Adapter, ULONG NodeId, const UsbClassRequest& Request, ULONG Kind,
                                       const UsbLevelRange* Range, BOOLEAN Model9152)
    : CMappedLevelControl(Adapter, NodeId, Request, Kind, TRUE, Range, FALSE), m_Model9152(Model9152) {}

USHORT CTableLevelControl::DeviceWord(LONG Level) const {
  // 0x8000 is this kind's silence word; any other level goes through one of the two R326 tables.
  if (Level == USB_LEVEL_SILENCE) return 0x8000;
  return m_Model9152 ? R326Level9152Word(Level) : R326TableLevelWord(Level);
}

USHORT COffsetGainControl::DeviceWord(LONG Level) const {
  if (Level == USB_LEVEL_SILENCE) return 0x8000;
  // Level >> 8 turns 16.16 into 8.8, so 1.5 dB is 0x180. The offset puts 0 dB at 0x2280, so 1.5 dB
  // gives 0x2400 and -1.5 dB gives 0x2100.
  return static_cast<USHORT>((Level >> 8) + 0x2280);
}

USHORT CMicOutVolume9152::DeviceWord(LONG Level) const {
  if (Level == USB_LEVEL_SILENCE) return 0x8000;
  // Plain 8.8: -3 dB (-196608) shifts to -768 and goes out as 0xFD00.
  return static_cast<USHORT>(Level >> 8);
}

void CMicOutVolume9152::Channel1Sent(LONG Level, USHORT Word) {
  DbgPrint("==[CMicOutVolume9152::Set] lValue=0x%x, wData=%x\n", static_cast<unsigned>(Level),
           static_cast<unsigned>(Word));
}

USHORT CPositiveLevelControl::DeviceWord(LONG Level) const {
  // Silence and negative levels both send 0; 6 dB gives 0x600.
  if (Level == USB_LEVEL_SILENCE || Level < 0) return 0;
  return static_cast<USHORT>(Level >> 8);
}

// ---- R307B levels ---------------------------------------------------------------------------------

CQuantisedGainControl::CQuantisedGainControl(PUNKNOWN Adapter, ULONG NodeId, const UsbClassRequest& Request,
                                             ULONG Kind, const UsbLevelRange* Range)
    : CMappedLevelControl(Adapter, NodeId, Request, Kind, TRUE, Range, TRUE) {
  // The base constructor has no quantise argument, so each quantising kind sets the flag here.
  // ClampLevel and StoredLevel read it on every SetValues.
  m_Quantise = TRUE;
}

USHORT CQuantisedGainControl::DeviceWord(LONG Level) const {
  if (Level == USB_LEVEL_SILENCE || Level <= 0) return 0;
  // Integer division drops a partial step: 4 dB is 2 whole steps and gives 0x100.
  return static_cast<USHORT>(Level / (3 * kDb / 2) * 0x80);
}

CStoredLevelControl::CStoredLevelControl(PUNKNOWN Adapter, ULONG NodeId, const UsbClassRequest& Request, ULONG Kind,
                                         const UsbLevelRange* Range)
    : CMappedLevelControl(Adapter, NodeId, Request, Kind, TRUE, Range, FALSE) {
  m_Quantise = TRUE;
}

STDMETHODIMP_(NTSTATUS) CStoredLevelControl::SetValues(PLONG Channel1, PLONG Channel2, ULONG) {
  PAGED_CODE();
  if (Channel1 == nullptr && Channel2 == nullptr) return STATUS_UNSUCCESSFUL;
  // Same clamp and storage as the base, but nothing goes to the device and no channel 2 is
  // implied.
  if (Channel1 != nullptr) m_Value1 = StoredLevel(*Channel1 = ClampLevel(*Channel1));
  if (Channel2 != nullptr) m_Value2 = StoredLevel(*Channel2 = ClampLevel(*Channel2));
  LONG v1 = m_Value1, v2 = m_Value2;
  return NotifyGiven(Channel1 ? &v1 : nullptr, Channel2 ? &v2 : nullptr);
}

COffsetLevelControl::COffsetLevelControl(PUNKNOWN Adapter, ULONG NodeId, const UsbClassRequest& Request, ULONG Kind,
                                         const UsbLevelRange* Range)
    : CMappedLevelControl(Adapter, NodeId, Request, Kind, TRUE, Range, TRUE) {
  m_Quantise = TRUE;
}

USHORT COffsetLevelControl::CombinedWord(LONG Level, LONG Offset) const {
  if (Level == USB_LEVEL_SILENCE || Offset == USB_LEVEL_SILENCE || m_pRange == nullptr) return 0x8000;
  // Widened so that adding two 16.16 levels cannot overflow LONG.
  LONGLONG sum = static_cast<LONGLONG>(Level) + Offset;
  // A sum above the range sends 0x8000 instead of being clamped, while a sum below it is raised to
  // the minimum.
  if (sum > m_pRange->Maximum) return 0x8000;
  if (sum < m_pRange->Minimum) sum = m_pRange->Minimum;
  const LONGLONG base = 36LL * kDb;
  // Below -36 dB the word is 0xE800, the same as -36 dB itself, since step 0 gives (0 - 24) x
  // 0x100.
  if (sum < -base) return 0xE800;
  const LONG step = static_cast<LONG>((sum + base) / (3 * kDb / 2));
  // Step 24 is 0 dB and gives 0. For example, -6 dB is step 20 and gives 0xFC00, and +3 dB is step
  // 26 and gives 0x100.
  return static_cast<USHORT>(step < 24 ? (step - 24) * 0x100 : (step - 24) * 0x80);
}

STDMETHODIMP_(NTSTATUS) COffsetLevelControl::SetValues(PLONG Channel1, PLONG Channel2, ULONG Flags) {
  PAGED_CODE();
  if (Channel1 == nullptr && Channel2 == nullptr) return STATUS_UNSUCCESSFUL;
  // Offsets are taken as given, neither clamped nor quantised, and the control's own levels stay
  // as they were.
  if (Flags == 8) {
    // The group moved: only the channels it gave take the new offset.
    if (Channel1 != nullptr) m_Offset[0] = *Channel1;
    if (Channel2 != nullptr) m_Offset[1] = *Channel2;
  } else {
    LONG implied = 0;
    // Unlike the base, this copy to channel 2 does not look at m_CopyLeft.
    if (Channel1 != nullptr && Channel2 == nullptr && m_Kind == 0) {
      implied = *Channel1;
      Channel2 = &implied;
    }
    if (Channel1 != nullptr) m_Value1 = StoredLevel(*Channel1 = ClampLevel(*Channel1));
    if (Channel2 != nullptr) m_Value2 = StoredLevel(*Channel2 = ClampLevel(*Channel2));
  }
  if (Channel1 != nullptr) {
    // Channel 1 pairs with offset 0 and channel 2 with offset 1. A stored silence sends 0x8000
    // whatever the offset.
    const USHORT word = CombinedWord(m_Value1, m_Offset[0]);
    const NTSTATUS status = SendClassControl(&word, nullptr, FALSE);
    if (!NT_SUCCESS(status)) return status;
  }
  if (Channel2 != nullptr) {
    const USHORT word = CombinedWord(m_Value2, m_Offset[1]);
    const NTSTATUS status = SendClassControl(nullptr, &word, FALSE);
    if (!NT_SUCCESS(status)) return status;
  }
  // No follower is notified by this kind.
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CFollowedInputSelector::SetValues(PLONG Channel1, PLONG Channel2, ULONG Flags) {
  const NTSTATUS status = CInputSelectControl::SetValues(Channel1, Channel2, Flags);
  if (!NT_SUCCESS(status)) return status;
  // The base call may have rewritten the caller's buffer, so the followers hear the input as it
  // now stands; channel 2 is never passed on.
  return NotifyGiven(Channel1, nullptr);
}

// ---- Fixed microphone gain ----------------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CFixedMicGainControl::SetValues(PLONG Channel1, PLONG Channel2, ULONG) {
  PAGED_CODE();
  if (Channel1 == nullptr && Channel2 == nullptr) return STATUS_UNSUCCESSFUL;
  // No lower clamp is needed, because anything at or below the minimum becomes the silence marker.
  auto store = [this](LONG v) {
    if (m_pRange == nullptr || v == USB_LEVEL_SILENCE) return v;
    if (v > m_pRange->Maximum) v = m_pRange->Maximum;
    return v <= m_pRange->Minimum ? USB_LEVEL_SILENCE : v;
  };
  // Buffer and stored value get the same result; nothing is sent.
  if (Channel1 != nullptr) m_Value1 = *Channel1 = store(*Channel1);
  if (Channel2 != nullptr) m_Value2 = *Channel2 = store(*Channel2);
  return NotifyGiven(Channel1, Channel2);
}

NTSTATUS CFixedMicGainControl::Describe(PVOID Buffer, ULONG Size) {
  const NTSTATUS status = CUsbControl::Describe(Buffer, Size);
  // Reserved1 is replaced only when the base filled the buffer successfully and SetDescribeWord1
  // gave a nonzero word.
  if (NT_SUCCESS(status) && m_DescribeWord1 != 0) static_cast<UsbControlDescription*>(Buffer)->Reserved1 = m_DescribeWord1;
  return status;
}

USHORT R326FixedMicGainWord(LONG Gain) {
  if (Gain == USB_LEVEL_SILENCE) return 0xF000;
  const LONG maximum = 45 * kDb / 2;
  const LONG gain = Gain < 0 ? 0 : (Gain > maximum ? maximum : Gain);
  // Partial steps are dropped: 7 dB is 4 steps and gives 0x600, and 22.5 dB gives 0x1680.
  return static_cast<USHORT>(gain / (3 * kDb / 2) * 0x180);
}

USHORT R307BFixedMicGainWord(LONG Gain) {
  if (Gain == USB_LEVEL_SILENCE) return 0xF000;
  const LONGLONG low = -6LL * kDb, high = 33LL * kDb;
  const LONGLONG gain = Gain < low ? low : (Gain > high ? high : Gain);
  const LONG c = static_cast<LONG>((gain - low) / (3 * kDb / 2));
  // 0 dB is c = 4 and gives 0. For example, -3 dB (c = 2) gives 0xF800 and 33 dB (c = 26) gives
  // 0xB00.
  return static_cast<USHORT>(c < 4 ? (c - 4) * 0x400 : (c - 4) * 0x80);
}

// ---- R326 input selector ------------------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CSingleInputSelector::SetValues(PLONG Channel1, PLONG, ULONG) {
  PAGED_CODE();
  // A null or out-of-range input fails before anything is stored or sent.
  if (Channel1 == nullptr || *Channel1 < 1 || *Channel1 > 11) return STATUS_UNSUCCESSFUL;
  // For example, 7 becomes 4 both in the caller's buffer and in m_Value1.
  if (*Channel1 != 4 && *Channel1 != 8 && *Channel1 != 9) *Channel1 = 4;
  m_Value1 = *Channel1;
  // The chip has one input pin: the unit always selects it.
  const USHORT pin = 1;
  const NTSTATUS status = SendClassControl(&pin, nullptr, FALSE);
  if (!NT_SUCCESS(status)) return status;
  // The followers read the caller's buffer, so they hear the rewritten input.
  return NotifyGiven(Channel1, nullptr);
}
