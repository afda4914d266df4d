// The capture pipe's follower interface: a capture pipe of families R326 and
// R307B listens to the input selector (and R307B to the monitor level) to
// steer its echo-reference stream processor. Controls keep followers as
// CUsbControl objects, so the pipe's interface is this small control that
// forwards every SetValues, with the calling node's id, to its pipe.
#pragma once
#include "driver/usb/usb_control.h"

class ICaptureFollowerTarget {
 public:
  virtual NTSTATUS FollowControl(PLONG Channel1, PLONG Channel2, ULONG NodeId) = 0;

 protected:
  ~ICaptureFollowerTarget() = default;
};

class CCaptureFollower : public CUsbControl {
 public:
  // `Adapter` as for every control; `Target` is the pipe, not counted.
  CCaptureFollower(PUNKNOWN Adapter, ICaptureFollowerTarget* Target);
  STDMETHODIMP_(NTSTATUS) SetValues(PLONG Channel1, PLONG Channel2, ULONG NodeId) override;
  NTSTATUS Restore() override { return STATUS_SUCCESS; }
  // The pipe goes away before the controls that hold this object: it cuts the link first.
  void Detach() { InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&m_pTarget), nullptr); }

 private:
  ICaptureFollowerTarget* volatile m_pTarget;
};
