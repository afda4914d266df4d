// The capture pipe base of the families whose device takes its rate from an
// S/PDIF input (R307, R307B, 9112): 200-byte packets, the shared capture
// format, and the rate read back from the packet sizes, changed after two
// transfers in a row disagree with it.
#pragma once
#include "driver/usb/capture_pipe.h"

class CRateFollowingCapturePipe : public CCapturePipe {
 public:
  CRateFollowingCapturePipe(PUNKNOWN OuterUnknown, ULONG PoolTag, UCHAR InterfaceNumber);

  STDMETHODIMP_(NTSTATUS) ApplyFormat(PWAVEFORMATEX Format) override;

  ULONG GetRateChanges() const { return m_RateChanges; }

 protected:
  // One transfer's packets with data and their bytes: 44.1 kHz stereo packets
  // carry 176 or 180 bytes, 48 kHz 192.
  void FollowInputRate(ULONG Packets, ULONG Bytes);

 private:
  volatile LONG m_ChangeCountdown;
  volatile ULONG m_RateChanges;
};
