// The control kinds of the vendor and HID families 9112, 9133, 9145, 9126
// and R584 on CUsbControl: levels that are only stored and passed on, levels
// offset by the master (node 8), the capture gains with their device codes,
// input selectors with a family's pin map, the register-bit switch that tells
// its followers, and the link that makes a pipe a follower of a control.
#pragma once
#include "driver/usb/families/usb_control_kinds.h"

// ---- Device codes (levels in 16.16 dB; USB_LEVEL_SILENCE the silence marker) ----
// 9112 microphone gain: silence 0xF000; else 256 x (floor((x + 6 dB) / 1.5 dB) - 15), x in -6..33 dB.
USHORT MicGainCode9112(LONG Level);
// 9112 capture gain: silence 0xF500; x limited to 0 dB..Maximum, then as the microphone gain.
USHORT CaptureStepCode(LONG Level, LONG Maximum);
// 9112 offset level: 0x8000 for silence or a sum above the range; else
// 256 x (floor((s + 36 dB) / 1.5 dB) - 28), s the clamped sum.
USHORT OffsetStepCode(LONG Offset, LONG Own, const UsbLevelRange& Range);
// 9126 / R584 offset level: as OffsetStepCode up to the clamp; with boost s
// gains 11.5 dB; h = floor((s + 36 dB) / 1.5 dB): 256 x (h - 24) below 24, else 128 x (h - 24).
USHORT BoostOffsetCode(LONG Offset, LONG Own, BOOLEAN Boost, const UsbLevelRange& Range);
// 9126 capture level: silence 0; x limited to 0 dB..Maximum, with boost +11.5 dB; 128 x floor(x / 1.5 dB).
USHORT BoostCaptureCode(LONG Level, BOOLEAN Boost, LONG Maximum);
// The quantised stepped gain: silence 0; x in 0 dB..Maximum; 128 x floor(x / 1.5 dB).
USHORT LevelStepCode(LONG Level, LONG Maximum);
// 9145 capture level: 0xF000 for silence or below the minimum; else the level in 1/256 dB.
USHORT CaptureLevelCode9145(LONG Level, const UsbLevelRange& Range);
// 9145 microphone gain: silence 0xF000; else 256 x (floor((x + 16 dB) / 1.5 dB) - 15), x in -16..45 dB.
USHORT MicGainCode9145(LONG Level);

// How a family keeps a level it is given (the silence marker always stays).
enum class LevelStore {
  Clamped,        // clamped to the range
  Quantised,      // clamped, cut toward zero to the step, the minimum as silence
  MinimumSilent,  // clamped, the minimum as silence
  AsGiven,        // kept as given; the device code limits it
};
LONG StoreLevel(LevelStore Store, const UsbLevelRange* Range, LONG Level);

// A level that is kept as `Store` says, stored and passed to the followers
// with this node's id; nothing is sent. `Restore` sends the values the family set.
class CStoredLevelControl : public CUsbControl {
 public:
  CStoredLevelControl(PUNKNOWN Adapter, ULONG NodeId, const UsbClassRequest& Request, ULONG Kind, BOOLEAN Send,
                      const UsbLevelRange* Range, LevelStore Store);
  STDMETHODIMP_(NTSTATUS) SetValues(PLONG Channel1, PLONG Channel2, ULONG Flags) override;
  // Describe reports this in word 1 when nonzero (the fixed microphone gain reports 2).
  void SetDescribeWord1(ULONG Word) { m_DescribeWord1 = Word; }
  NTSTATUS Describe(PVOID Buffer, ULONG Size) override;

 private:
  LevelStore m_Store;
  ULONG m_DescribeWord1 = 0;
};

enum class OffsetCode {
  Step9112,  // OffsetStepCode
  Boost,     // BoostOffsetCode; a Set from node 14 switches the boost
};

// A level with the master level (a Set from node 8) added as an offset; its
// own level is kept as `Own` says.
class COffsetLevelControl : public CUsbControl {
 public:
  COffsetLevelControl(PUNKNOWN Adapter, ULONG NodeId, const UsbClassRequest& Request, ULONG Kind, BOOLEAN Send,
                      const UsbLevelRange* Range, OffsetCode Code, LevelStore Own = LevelStore::Quantised);
  STDMETHODIMP_(NTSTATUS) SetValues(PLONG Channel1, PLONG Channel2, ULONG Flags) override;
  USHORT DeviceValue(ULONG Channel) const;
  LONG GetOffset(ULONG Channel) const { return m_Offset[Channel & 1]; }

 private:
  OffsetCode m_Code;
  LevelStore m_Own;
  LONG m_Offset[2] = {0, 0};
  BOOLEAN m_Boost = FALSE;
};

enum class CaptureCode {
  Step9112,     // CaptureStepCode
  Boost9126,    // BoostCaptureCode; a Set from node 14 switches the boost
  Quantised,    // LevelStepCode; the minimum is stored as silence, followers told after the send
  Plain9145,    // CaptureLevelCode9145; stored unchanged
};

// A capture-side gain sent as the family's code.
class CCaptureLevelControl : public CUsbControl {
 public:
  CCaptureLevelControl(PUNKNOWN Adapter, ULONG NodeId, const UsbClassRequest& Request, ULONG Kind, BOOLEAN Send,
                       const UsbLevelRange* Range, CaptureCode Code);
  STDMETHODIMP_(NTSTATUS) SetValues(PLONG Channel1, PLONG Channel2, ULONG Flags) override;
  NTSTATUS Describe(PVOID Buffer, ULONG Size) override;
  USHORT DeviceValue(LONG Level) const;
  void SetDescribeWord1(ULONG Word) { m_DescribeWord1 = Word; }

 private:
  NTSTATUS Send(const LONG* Channel1, const LONG* Channel2);
  CaptureCode m_Code;
  BOOLEAN m_Boost = FALSE;
  ULONG m_DescribeWord1 = 0;
};

// One requested input and the selector pin it is sent as.
struct InputPinRow {
  LONG Input;
  USHORT Pin;
};

// A selector unit with a family's input-to-pin map; an input not in the map
// fails with STATUS_UNSUCCESSFUL. The requested input is what is stored.
// With `NotifyAlways` the followers hear of every mapped request, else only
// of those the device took.
class CMappedInputSelectControl : public CInputSelectControl {
 public:
  CMappedInputSelectControl(PUNKNOWN Adapter, ULONG NodeId, const UsbClassRequest& Request, const InputPinRow* Map,
                            ULONG MapCount, BOOLEAN NotifyAlways);
  STDMETHODIMP_(NTSTATUS) SetValues(PLONG Channel1, PLONG Channel2, ULONG Flags) override;

 private:
  const InputPinRow* m_Map;
  ULONG m_MapCount;
  BOOLEAN m_NotifyAlways;
};

// The vendor families' register-bit switch: the value's low byte shifted to
// the field's position, written under the field's mask (so a one-bit field
// takes the value's lowest bit); no inversion. With `Notify` the followers
// hear of every value the chip took.
class CNotifyingRegisterBitControl : public CRegisterBitControl {
 public:
  CNotifyingRegisterBitControl(PUNKNOWN Adapter, ULONG NodeId, IChipRegisterWriter* Owner, ULONG Register,
                               ULONG Position, BOOLEAN Notify);
  STDMETHODIMP_(NTSTATUS) SetValues(PLONG Channel1, PLONG Channel2, ULONG Flags) override;

 private:
  BOOLEAN m_Notify;
};

// What a pipe does with a control's values when it follows it.
class IControlFollower {
 public:
  virtual void FollowControl(const LONG* Channel1, const LONG* Channel2, ULONG NodeId) = 0;

 protected:
  ~IControlFollower() = default;
};

// Stands for a pipe in a control's follower list. The pipe's owner cuts the
// link (Detach) before the pipe goes.
class CPipeFollowerControl : public CUsbControl {
 public:
  CPipeFollowerControl(PUNKNOWN Adapter, IControlFollower* Follower);
  STDMETHODIMP_(NTSTATUS) SetValues(PLONG Channel1, PLONG Channel2, ULONG Flags) override;
  NTSTATUS Restore() override { return STATUS_SUCCESS; }
  void Detach() { m_pFollower = nullptr; }

 private:
  IControlFollower* m_pFollower;
};

// Makes `Follower` follow `Control` through a new link object (the control
// holds it; the caller gets it uncounted for Detach). Null on failure.
CPipeFollowerControl* FollowControl(CUsbControl* Control, IControlFollower* Follower, PUNKNOWN Adapter, ULONG PoolTag,
                                    NTSTATUS* Status);
