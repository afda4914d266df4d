// Control kinds of families R326 and R307B: levels clamped to their range and
// sent as a device word that each kind maps on its own (a chip table, an
// offset, an 8.8 level), the fixed microphone gain that only stores, and
// R326's single-input selector. Levels are 16.16 fixed-point dB; the silence
// marker (USB_LEVEL_SILENCE) is never clamped.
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

// R326 node 8: the chip's attenuation table, or the 9152 model's 1 dB curve.
class CTableLevelControl : public CMappedLevelControl {
 public:
  CTableLevelControl(PUNKNOWN Adapter, ULONG NodeId, const UsbClassRequest& Request, ULONG Kind,
                     const UsbLevelRange* Range, BOOLEAN Model9152);
  USHORT DeviceWord(LONG Level) const override;

 private:
  BOOLEAN m_Model9152;
};

// R326 node 4: the microphone output as a 1.5 dB gain step, (level >> 8) + 0x2280.
class COffsetGainControl : public CMappedLevelControl {
 public:
  using CMappedLevelControl::CMappedLevelControl;
  USHORT DeviceWord(LONG Level) const override;
};

// R326 node 4 of the 9152 model: a plain 8.8 level, each channel-1 value logged.
class CMicOutVolume9152 : public CMappedLevelControl {
 public:
  using CMappedLevelControl::CMappedLevelControl;
  USHORT DeviceWord(LONG Level) const override;

 protected:
  void Channel1Sent(LONG Level, USHORT Word) override;
};

// R326 node 26 without echo cancellation: an 8.8 level that never goes below 0 dB.
class CPositiveLevelControl : public CMappedLevelControl {
 public:
  using CMappedLevelControl::CMappedLevelControl;
  USHORT DeviceWord(LONG Level) const override;
};

// The microphone gain while echo cancellation runs: the device keeps a fixed
// gain (sent only by Restore); SetValues stores the clamped value (the range
// minimum as the silence marker) and passes it to the followers.
class CFixedMicGainControl : public CUsbControl {
 public:
  using CUsbControl::CUsbControl;
  STDMETHODIMP_(NTSTATUS) SetValues(PLONG Channel1, PLONG Channel2, ULONG Flags) override;
  NTSTATUS Describe(PVOID Buffer, ULONG Size) override;
  void SetDescribeWord1(ULONG Word) { m_DescribeWord1 = Word; }

 private:
  ULONG m_DescribeWord1 = 0;
};

// R326 node 22: inputs 4, 8 and 9 stay, any other of 1..11 becomes 4 (also in
// the caller's buffer), others fail; the unit always gets 1. The followers
// hear the resulting input.
class CSingleInputSelector : public CUsbControl {
 public:
  using CUsbControl::CUsbControl;
  STDMETHODIMP_(NTSTATUS) SetValues(PLONG Channel1, PLONG Channel2, ULONG Flags) override;
  void SetStoredInput(LONG Input) { m_Value1 = Input; }
};

// The fixed microphone gains of the echo-cancelling families, converted once
// from the 16.16 dB registry value to the device word.
// R326: silence 0xF000; else 0 .. 22.5 dB in steps of 0x180 per 1.5 dB.
USHORT R326FixedMicGainWord(LONG Gain);
