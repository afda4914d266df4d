// The mixer-control kinds the chip families build on CUsbControl: the group
// level and its 5-bit gain members, the 1.5 dB stepped gain, the counted
// mutes (one that also drives the mute indicator, one that other driver parts
// reach through IMuteRequest), the input selector and the switch kept in a
// bit field of a chip register.
#pragma once
#include "driver/core/lock_object.h"
#include "driver/core/wave_miniport_components.h"
#include "driver/usb/families/chip_registers.h"
#include "driver/usb/usb_control.h"

// Counted mute requests of other driver parts (the microphone effects): every
// request on is matched by one off; the device mutes while any is on.
struct IMuteRequest : public IUnknown {
  STDMETHOD_(ULONG, IsCounted)() PURE;  // always 1
  STDMETHOD_(NTSTATUS, RequestMute)(BOOLEAN On) PURE;
  STDMETHOD_(NTSTATUS, Reserved5)() PURE;
};
typedef IMuteRequest* PMUTEREQUEST;

#define USB_GROUP_MAX_MEMBERS 4

class CGainStepControl;

// A level that only moves its members: each member adds it as an offset.
class CGroupLevelControl : public CUsbControl {
 public:
  using CUsbControl::CUsbControl;
  ~CGroupLevelControl() override;
  STDMETHODIMP_(NTSTATUS) SetValues(PLONG Channel1, PLONG Channel2, ULONG Flags) override;
  // Appends a member (referenced).
  NTSTATUS AddMember(CGainStepControl* Member);
  ULONG GetMemberCount() const { return m_MemberCount; }

 private:
  CGainStepControl* m_Members[USB_GROUP_MAX_MEMBERS] = {};
  ULONG m_MemberCount = 0;
};

// A level sent as a 5-bit gain step in the high byte (-34.5 dB .. +12 dB in
// 1.5 dB steps), with its group's level added.
class CGainStepControl : public CUsbControl {
 public:
  using CUsbControl::CUsbControl;
  STDMETHODIMP_(NTSTATUS) SetValues(PLONG Channel1, PLONG Channel2, ULONG Flags) override;
  // The group's level for one channel (0 or 1), then the member's own level sent again on that channel.
  NTSTATUS ApplyGroupLevel(ULONG Channel, LONG GroupLevel);
  LONG GetGroupOffset(ULONG Channel) const { return m_Offset[Channel & 1]; }
  // The device word for a level with a group offset.
  USHORT DeviceValue(LONG Level, LONG Offset) const;

 private:
  NTSTATUS SendLevels(const LONG* Channel1, const LONG* Channel2);
  LONG m_Offset[2] = {0, 0};
};

// A level sent in 0.5 dB units of whole 1.5 dB steps from 0 dB up (0x80 a step);
// silence is 0xF000. `Describe` sets word 1 to `DescribeWord1` when nonzero.
class CLevelStepControl : public CUsbControl {
 public:
  using CUsbControl::CUsbControl;
  STDMETHODIMP_(NTSTATUS) SetValues(PLONG Channel1, PLONG Channel2, ULONG Flags) override;
  NTSTATUS Describe(PVOID Buffer, ULONG Size) override;
  static USHORT DeviceValue(LONG Level);
  void SetDescribeWord1(ULONG Word) { m_DescribeWord1 = Word; }

 private:
  ULONG m_DescribeWord1 = 0;
};

// A mute with a reference count: the device mutes on the first request on and
// unmutes when the last is released. With `Indicator` each transition also
// goes to the model's SetMuteIndicator.
class CRefMuteControl : public CUsbControl {
 public:
  CRefMuteControl(PUNKNOWN Adapter, ULONG NodeId, const UsbClassRequest& Request, ULONG Kind, BOOLEAN Send,
                  BOOLEAN Indicator);
  STDMETHODIMP_(NTSTATUS) SetValues(PLONG Channel1, PLONG Channel2, ULONG Flags) override;
  // Adds (on) or drops (off) one reference and sends at the transitions. A
  // failed send takes the reference change back; a call without a transition succeeds.
  NTSTATUS Mute(BOOLEAN On);
  LONG GetMuteCount() const { return m_Count; }
  // The families whose mutes count under the control's own kernel-mutex lock
  // object instead of the fast mutex.
  void SerialiseWithKernelMutex();
  ILockObject* CountLock() const { return m_pLock; }

 protected:
  void Lock();
  void Unlock();
  FAST_MUTEX m_Mutex;
  CMutexLock m_KernelLock;
  ILockObject* m_pLock = nullptr;  // the lock object counting goes through, when the family chose one
  LONG m_Count;
  BOOLEAN m_Indicator;
};

// Node 13's mute: the control path and IMuteRequest share one count.
class CMuteRequestControl : public CRefMuteControl, public IMuteRequest {
 public:
  DECLARE_STD_UNKNOWN();
  CMuteRequestControl(PUNKNOWN Adapter, ULONG NodeId, const UsbClassRequest& Request, ULONG Kind, BOOLEAN Send);
  STDMETHODIMP_(NTSTATUS) SetValues(PLONG Channel1, PLONG Channel2, ULONG Flags) override;
  // IMuteRequest
  STDMETHODIMP_(ULONG) IsCounted() override { return 1; }
  STDMETHODIMP_(NTSTATUS) RequestMute(BOOLEAN On) override { return Mute(On); }
  STDMETHODIMP_(NTSTATUS) Reserved5() override { return STATUS_NOT_IMPLEMENTED; }
};

// A selector unit: the requested input is mapped to the unit's pin (1 -> 2,
// 4 -> 1, 7 -> 3, 8 and 9 -> 4); the stored value is the requested input.
class CInputSelectControl : public CUsbControl {
 public:
  using CUsbControl::CUsbControl;
  STDMETHODIMP_(NTSTATUS) SetValues(PLONG Channel1, PLONG Channel2, ULONG Flags) override;
  NTSTATUS Describe(PVOID Buffer, ULONG Size) override;
  // The stored input before the first request.
  void SetStoredInput(LONG Input) { m_Value1 = Input; }
};

enum class RegisterBitInversion {
  None,
  ForNode53,  // inverted when the request comes for node 53
  Always,
};

// A switch in a bit field of a chip register. It sends no class request.
class CRegisterBitControl : public CUsbControl {
 public:
  CRegisterBitControl(PUNKNOWN Adapter, ULONG NodeId, IChipRegisterWriter* Owner, ULONG Register, ULONG Position,
                      ULONG Count, RegisterBitInversion Inversion);
  STDMETHODIMP_(NTSTATUS) SetValues(PLONG Channel1, PLONG Channel2, ULONG Flags) override;
  NTSTATUS Describe(PVOID, ULONG) override { return STATUS_NOT_IMPLEMENTED; }
  NTSTATUS Restore() override { return STATUS_SUCCESS; }

 protected:
  IChipRegisterWriter* m_pOwner;  // the model that owns this control
  ULONG m_Register;
  ULONG m_Position;
  ULONG m_Count;
  RegisterBitInversion m_Inversion;
};
