// CCapturePipe: the capture side of the pipe engine. IN transfers of ten
// packets fill the capture ring at whatever rate the device sends; the
// capture stream reads the ring, and its position follows the frame clock as
// far as the data has arrived. One client (stream index 1).
//
// CCapturePipe drives a USB Audio Class 1.0 interface, CCapturePipeB a Class
// 2.0 one (eighty microframe packets on a high-speed device, the rate set on
// the clock source before the selection). Families derive their capture pipes
// from these and give the format rules and, where the device frame differs
// from the ring's, their own capture copy.
#pragma once
#include "driver/usb/isoch_pipe.h"

class CCapturePipe : public CIsochPipe {
 public:
  CCapturePipe(PUNKNOWN OuterUnknown, ULONG PoolTag, UCHAR InterfaceNumber);
  ~CCapturePipe() override;

  STDMETHODIMP_(NTSTATUS) Open(PWAVEFORMATEX Format, ULONG Client, UsbStreamCallback* Callback) override;
  STDMETHODIMP_(NTSTATUS) Close(ULONG Client) override;
  STDMETHODIMP_(NTSTATUS) ReadRing(ULONG Client, PUCHAR Destination, PUCHAR Ring, ULONG Frames,
                                   PUCHAR ShadowDestination, PUCHAR ShadowSource) override;
  STDMETHODIMP_(NTSTATUS) Start(ULONG Client) override;
  STDMETHODIMP_(NTSTATUS) Stop(ULONG Client) override;
  STDMETHODIMP_(ULONG) GetPosition(ULONG Client) override;
  STDMETHODIMP_(NTSTATUS) BuildUrb(IsochIrpRecord* Record) override;
  STDMETHODIMP_(NTSTATUS) StartInterface(ULONG Client) override;
  STDMETHODIMP_(NTSTATUS) CloseInterface() override;
  // The plain capture copy: every packet's bytes as they came, in order.
  STDMETHODIMP_(NTSTATUS) ProcessCompletion(IsochIrpRecord* Record) override;
  STDMETHODIMP_(NTSTATUS) ReselectInterface() override;
  // PrimeRing: the ring starts over as at a start.
  STDMETHODIMP_(NTSTATUS) Resync(ULONG Client) override;
  STDMETHODIMP_(void) Rearm(IsochIrpRecord* Record) override;
  bool RearmStreaming(IsochIrpRecord* Record, LONG State) override;
  void RearmDraining(IsochIrpRecord* Record) override;
  STDMETHODIMP_(NTSTATUS) ResetCaptureCounters() override;

  ULONGLONG GetCapturedBytes() const { return m_CapturedBytes; }

 protected:
  // The capture ApplyFormat that families R307, R307B, 9126, 9112 and 9145
  // share: a 4-byte ring frame, a 12000-byte ring, 200-byte packets.
  NTSTATUS ApplySharedCaptureFormat(PWAVEFORMATEX Format);
  // The capture copy's writer side: packet bytes into the ring at the write position.
  void AppendToRing(const UCHAR* Data, ULONG Bytes);

  BOOLEAN m_VariantB;
  BOOLEAN m_HighSpeed;
  UCHAR m_ClockId;
  volatile ULONGLONG m_CapturedBytes;
  ULONGLONG m_FrameTotal;
  ULONG m_LastFrame;
};

class CCapturePipeB : public CCapturePipe {
 public:
  CCapturePipeB(PUNKNOWN OuterUnknown, ULONG PoolTag, UCHAR InterfaceNumber);

  STDMETHODIMP_(NTSTATUS) Init(IEchoReferenceReader* StreamProcessor) override;
  STDMETHODIMP_(ULONG) GetPacketsPerUrb() override { return m_HighSpeed ? 80 : 10; }

  void SetClockEntity(UCHAR ClockId) { m_ClockId = ClockId; }
  BOOLEAN IsHighSpeed() const { return m_HighSpeed; }
};
