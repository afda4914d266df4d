// The capture pipe's follower interface.
#include "driver/usb/families/capture_follower.h"

// Every slot is absent and the behaviour is Raw, so this control holds no device value of its own;
// it only relays.
CCaptureFollower::CCaptureFollower(PUNKNOWN Adapter, ICaptureFollowerTarget* Target)
    : CUsbControl(Adapter, 0, {USB_CONTROL_ABSENT, USB_CONTROL_ABSENT, USB_CONTROL_ABSENT, USB_CONTROL_ABSENT, 0, 0, 1},
                  0, FALSE, nullptr, UsbControlBehaviour::Raw),
      m_pTarget(Target) {}

STDMETHODIMP_(NTSTATUS) CCaptureFollower::SetValues(PLONG Channel1, PLONG Channel2, ULONG NodeId) {
  // The pointer is read once so that a Detach cannot null it between the test and the call; once
  // detached, values are dropped with success.
  ICaptureFollowerTarget* target = m_pTarget;
  return target != nullptr ? target->FollowControl(Channel1, Channel2, NodeId) : STATUS_SUCCESS;
}
