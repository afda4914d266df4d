// Family R326's mapped levels and input selector.
#include "driver/usb/families/r326_control_kinds.h"

#include "driver/usb/families/r326_volume_tables.h"

namespace {

// One decibel in the 16.16 fixed-point levels, so 3 * kDb / 2 is one 1.5 dB step.
constexpr LONG kDb = 65536;

}  // namespace

// ---- Mapped level -------------------------------------------------------------------------------

CMappedLevelControl::CMappedLevelControl(PUNKNOWN Adapter, ULONG NodeId, const UsbClassRequest& Request, ULONG Kind,
                                         BOOLEAN Send, const UsbLevelRange* Range, BOOLEAN CopyLeft)
    : CUsbControl(Adapter, NodeId, Request, Kind, Send, Range, UsbControlBehaviour::Level), m_CopyLeft(CopyLeft) {}

LONG CMappedLevelControl::ClampLevel(LONG Level) const {
  // Without a range any level passes, and the silence marker is never clamped.
  if (m_pRange == nullptr || Level == USB_LEVEL_SILENCE) return Level;
  if (Level > m_pRange->Maximum) return m_pRange->Maximum;
  if (Level < m_pRange->Minimum) return m_pRange->Minimum;
  return Level;
}

STDMETHODIMP_(NTSTATUS) CMappedLevelControl::SetValues(PLONG Channel1, PLONG Channel2, ULONG) {
  PAGED_CODE();
  if (Channel1 == nullptr && Channel2 == nullptr) return STATUS_UNSUCCESSFUL;
  LONG implied = 0;
  // The copy lives in a local, so channel 2 is set, sent and passed to the followers as if given.
  // The caller's buffers see only channel 1.
  if (Channel1 != nullptr && Channel2 == nullptr && m_CopyLeft && m_Kind == 0) {
    implied = *Channel1;
    Channel2 = &implied;
  }
  // The clamped level goes both into the caller's buffer and into m_Value1, so the device and the
  // followers see the same value.
  if (Channel1 != nullptr) m_Value1 = *Channel1 = ClampLevel(*Channel1);
  if (Channel2 != nullptr) m_Value2 = *Channel2 = ClampLevel(*Channel2);
  // Channel 1 is sent first. A failure returns before channel 2 goes out or any follower hears,
  // though both stored values have already changed.
  if (Channel1 != nullptr) {
    const USHORT word = DeviceWord(m_Value1);
    const NTSTATUS status = SendClassControl(&word, nullptr, FALSE);
    if (!NT_SUCCESS(status)) return status;
    Channel1Sent(*Channel1, word);
  }
  if (Channel2 != nullptr) {
    const USHORT word = DeviceWord(m_Value2);
    const NTSTATUS status = SendClassControl(nullptr, &word, FALSE);
    if (!NT_SUCCESS(status)) return status;
  }
  // The followers get the caller's buffers, now holding the clamped levels, or the local copy for
  // an implied channel 2.
  return NotifyGiven(Channel1, Channel2);
}

CTableLevelControl::CTableLevelControl(PUNKNOWN Adapter, ULONG NodeId, const UsbClassRequest& Request, ULONG Kind,
                                       const UsbLevelRange* Range, BOOLEAN Model9152)
    : CMappedLevelControl(Adapter, NodeId, Request, Kind, TRUE, Range, FALSE), m_Model9152(Model9152) {}

USHORT CTableLevelControl::DeviceWord(LONG Level) const {
  if (Level == USB_LEVEL_SILENCE) return 0x8000;
  return m_Model9152 ? R326Level9152Word(Level) : R326TableLevelWord(Level);
}

USHORT COffsetGainControl::DeviceWord(LONG Level) const {
  if (Level == USB_LEVEL_SILENCE) return 0x8000;
  // For example, 0 dB gives 0x2280 and 1.5 dB (0x180 in 8.8) gives 0x2400.
  return static_cast<USHORT>((Level >> 8) + 0x2280);
}

USHORT CMicOutVolume9152::DeviceWord(LONG Level) const {
  if (Level == USB_LEVEL_SILENCE) return 0x8000;
  return static_cast<USHORT>(Level >> 8);
}

void CMicOutVolume9152::Channel1Sent(LONG Level, USHORT Word) {
  DbgPrint("==[CMicOutVolume9152::Set] lValue=0x%x, wData=%x\n", static_cast<unsigned>(Level),
           static_cast<unsigned>(Word));
}

USHORT CPositiveLevelControl::DeviceWord(LONG Level) const {
  // 6 dB gives 0x600; silence and negative levels send 0.
  if (Level == USB_LEVEL_SILENCE || Level < 0) return 0;
  return static_cast<USHORT>(Level >> 8);
}

// ---- Fixed microphone gain ----------------------------------------------------------------------

USHORT R326FixedMicGainWord(LONG Gain) {
  if (Gain == USB_LEVEL_SILENCE) return 0xF000;
  const LONG maximum = 45 * kDb / 2;
  const LONG gain = Gain < 0 ? 0 : (Gain > maximum ? maximum : Gain);
  // The gain is first held to 0 .. 22.5 dB, then partial steps are dropped: 7 dB is 4 steps and
  // gives 0x600.
  return static_cast<USHORT>(gain / (3 * kDb / 2) * 0x180);
}

// ---- R326 input selector ------------------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CSingleInputSelector::SetValues(PLONG Channel1, PLONG, ULONG) {
  PAGED_CODE();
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
