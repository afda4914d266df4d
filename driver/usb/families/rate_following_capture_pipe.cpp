// The S/PDIF-following capture pipe base.
#include "driver/usb/families/rate_following_capture_pipe.h"

CRateFollowingCapturePipe::CRateFollowingCapturePipe(PUNKNOWN OuterUnknown, ULONG PoolTag, UCHAR InterfaceNumber)
    : CCapturePipe(OuterUnknown, PoolTag, InterfaceNumber), m_ChangeCountdown(2), m_RateChanges(0) {
  // These sizes hold until a format is applied: a 200-byte packet, with ten of them to a URB.
  m_Configured.PacketBytes = 200;
  m_Configured.UrbBytes = 2000;
}

STDMETHODIMP_(NTSTATUS) CRateFollowingCapturePipe::ApplyFormat(PWAVEFORMATEX Format) {
  if (Format == nullptr) return STATUS_UNSUCCESSFUL;
  // The worker re-applies the pipe's own format after a rate change: copy it first.
  WAVEFORMATEX format = *Format;
  return ApplySharedCaptureFormat(&format);
}

void CRateFollowingCapturePipe::FollowInputRate(ULONG Packets, ULONG Bytes) {
  // 184 bytes lies between the 44.1 kHz sizes (176 or 180) and 192. For example, 10 packets of 180
  // give 1800 < 1840, which is 44.1 kHz, and 10 packets of 192 give 1920, which is 48 kHz.
  const ULONG rate = Bytes < 184 * Packets ? 44100 : 48000;
  // A transfer that agrees resets the countdown. From 2, the first disagreeing transfer leaves 1
  // and the second reaches 0, which switches the rate.
  if (rate == m_Format.nSamplesPerSec) {
    InterlockedExchange(&m_ChangeCountdown, 2);
  } else if (InterlockedDecrement(&m_ChangeCountdown) <= 0) {
    m_Format.nSamplesPerSec = rate;
    // The average byte rate follows at four bytes per frame.
    m_Format.nAvgBytesPerSec = rate * 4;
    InterlockedExchange(&m_ChangeCountdown, 2);
    InterlockedIncrement(reinterpret_cast<volatile LONG*>(&m_RateChanges));
    RequestFormatChange();
  }
}
