// Control kinds of family R326: levels clamped to their range and sent as a
// device word each kind maps on its own (the chip's attenuation table, a gain
// offset, an 8.8 level), and the single-input selector. Levels are 16.16
// fixed-point dB; the silence marker (USB_LEVEL_SILENCE) is never clamped.
#pragma once
#include "driver/usb/usb_control.h"

// A level clamped to its range (the clamped value goes back into the
// caller's buffer and is stored), sent as DeviceWord(level), channel 1 first;
// a failure ends the call. A call with neither value fails. Given only
// channel 1, a kind-0 control sets channel 2 too when `CopyLeft` is set.
class CMappedLevelControl : public CUsbControl {
 public:
  CMappedLevelControl(PUNKNOWN Adapter, ULONG NodeId, const UsbClassRequest& Request, ULONG Kind, BOOLEAN Send,
                      const UsbLevelRange* Range, BOOLEAN CopyLeft);
  STDMETHODIMP_(NTSTATUS) SetValues(PLONG Channel1, PLONG Channel2, ULONG Flags) override;
  virtual USHORT DeviceWord(LONG Level) const = 0;

 protected:
  LONG ClampLevel(LONG Level) const;
  // After channel 1 went out (debug output of some kinds).
  virtual void Channel1Sent(LONG, USHORT) {}

  BOOLEAN m_CopyLeft;
};

// Node 8: the chip's attenuation table, or the 9152 model's 1 dB curve.
class CTableLevelControl : public CMappedLevelControl {
 public:
  CTableLevelControl(PUNKNOWN Adapter, ULONG NodeId, const UsbClassRequest& Request, ULONG Kind,
                     const UsbLevelRange* Range, BOOLEAN Model9152);
  USHORT DeviceWord(LONG Level) const override;

 private:
  BOOLEAN m_Model9152;
};

// Node 4: the microphone output as a 1.5 dB gain step, (level >> 8) + 0x2280.
class COffsetGainControl : public CMappedLevelControl {
 public:
  using CMappedLevelControl::CMappedLevelControl;
  USHORT DeviceWord(LONG Level) const override;
};

// Node 4 of the 9152 model: a plain 8.8 level, each channel-1 value logged.
class CMicOutVolume9152 : public CMappedLevelControl {
 public:
  using CMappedLevelControl::CMappedLevelControl;
  USHORT DeviceWord(LONG Level) const override;

 protected:
  void Channel1Sent(LONG Level, USHORT Word) override;
};

// Node 26 without echo cancellation: an 8.8 level that never goes below 0 dB.
class CPositiveLevelControl : public CMappedLevelControl {
 public:
  using CMappedLevelControl::CMappedLevelControl;
  USHORT DeviceWord(LONG Level) const override;
};

// Node 22: inputs 4, 8 and 9 stay, any other of 1..11 becomes 4 (also in the
// caller's buffer), others fail; the unit always gets 1. The followers hear
// the resulting input.
class CSingleInputSelector : public CUsbControl {
 public:
  using CUsbControl::CUsbControl;
  STDMETHODIMP_(NTSTATUS) SetValues(PLONG Channel1, PLONG Channel2, ULONG Flags) override;
  void SetStoredInput(LONG Input) { m_Value1 = Input; }
};

// The fixed microphone gain the device keeps while the echo canceller runs,
// converted once from the 16.16 dB registry value: silence 0xF000; else
// 0 .. 22.5 dB in steps of 0x180 per 1.5 dB.
USHORT R326FixedMicGainWord(LONG Gain);
