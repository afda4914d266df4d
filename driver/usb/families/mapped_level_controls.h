// Control kinds of families R326 and R307B: levels clamped to their range and
// sent as a device word that each kind maps on its own (a chip table, an
// offset, an 8.8 level, a quantised gain), R307B's stored group levels and
// the offset levels that follow them, the fixed microphone gain that only
// stores, and the input selectors. Levels are 16.16 fixed-point dB; the
// silence marker (USB_LEVEL_SILENCE) is never clamped.
#pragma once
#include "driver/usb/families/usb_control_kinds.h"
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
  // The range's clamp; quantising kinds also cut to a multiple of the step
  // (toward zero) and keep the range minimum as the silence marker.
  LONG ClampLevel(LONG Level) const;
  // What is stored of a clamped level: quantising kinds keep the minimum as silence.
  LONG StoredLevel(LONG Level) const;
  // After channel 1 went out (debug output of some kinds).
  virtual void Channel1Sent(LONG, USHORT) {}

  BOOLEAN m_CopyLeft;
  BOOLEAN m_Quantise = FALSE;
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

// R307B nodes 26, 23 and 31: quantised levels sent as whole 1.5 dB steps
// from 0 dB in units of 0x80 (silence 0).
class CQuantisedGainControl : public CMappedLevelControl {
 public:
  CQuantisedGainControl(PUNKNOWN Adapter, ULONG NodeId, const UsbClassRequest& Request, ULONG Kind,
                        const UsbLevelRange* Range);
  USHORT DeviceWord(LONG Level) const override;
};

// R307B nodes 8, 33, 34 and 35: a quantised level that is only stored and
// passed to the followers (Restore still sends the initial word).
class CStoredLevelControl : public CMappedLevelControl {
 public:
  CStoredLevelControl(PUNKNOWN Adapter, ULONG NodeId, const UsbClassRequest& Request, ULONG Kind,
                      const UsbLevelRange* Range);
  STDMETHODIMP_(NTSTATUS) SetValues(PLONG Channel1, PLONG Channel2, ULONG Flags) override;
  USHORT DeviceWord(LONG) const override { return 0; }
};

// R307B nodes 4 and 1: a level with node 8's level added as a group offset.
// A call from node 8 (Flags 8) sets the offsets of the channels it gives and
// sends those channels again; any other call sets the control's own levels.
class COffsetLevelControl : public CMappedLevelControl {
 public:
  COffsetLevelControl(PUNKNOWN Adapter, ULONG NodeId, const UsbClassRequest& Request, ULONG Kind,
                      const UsbLevelRange* Range);
  STDMETHODIMP_(NTSTATUS) SetValues(PLONG Channel1, PLONG Channel2, ULONG Flags) override;
  USHORT DeviceWord(LONG Level) const override { return CombinedWord(Level, 0); }
  // Level plus offset: 0x8000 for silence or above the range; 1 dB units below
  // 0 dB and 0.5 dB units from 0 dB of whole 1.5 dB steps from -36 dB.
  USHORT CombinedWord(LONG Level, LONG Offset) const;
  LONG GetOffset(ULONG Channel) const { return m_Offset[Channel & 1]; }

 private:
  LONG m_Offset[2] = {0, 0};
};

// R307B node 22: the selector of R307 whose followers hear every input it took.
class CFollowedInputSelector : public CInputSelectControl {
 public:
  using CInputSelectControl::CInputSelectControl;
  STDMETHODIMP_(NTSTATUS) SetValues(PLONG Channel1, PLONG Channel2, ULONG Flags) override;
};

// The fixed microphone gains of the echo-cancelling families, converted once
// from the 16.16 dB registry value to the device word.
// R326: silence 0xF000; else 0 .. 22.5 dB in steps of 0x180 per 1.5 dB.
USHORT R326FixedMicGainWord(LONG Gain);
// R307B: silence 0xF000; else -6 .. +33 dB in 1.5 dB steps c from -6 dB:
// (c - 4) x 0x400 below 0 dB, (c - 4) x 0x80 from 0 dB.
USHORT R307BFixedMicGainWord(LONG Gain);
